#pragma once
// The tree control of the drive trees and result trees: per-item colours,
// check boxes with the three states propagated through the subtree and up
// the ancestors, and the item path used for folder names.
#include <QColor>
#include <QHash>
#include <QTreeWidget>

namespace vantorell::gui {

// Check-box states as the save code reads them.
enum CheckState : int { kNoCheck = 0, kUnchecked = 1, kChecked = 2, kPartlyChecked = 3 };

class CTreeClass : public QTreeWidget {
    Q_OBJECT
public:
    explicit CTreeClass(QWidget* parent = nullptr);

    static constexpr QRgb kFoundPartitionColour = 0x008000;

    // colour 0 stands for the window-text colour of the moment.
    void SetItemColor(QTreeWidgetItem* item, QRgb colour);
    [[nodiscard]] bool HasItemColor(QTreeWidgetItem* item) const { return colours_.contains(item); }

    // Gives the item a check box in state 1 (result-tree items).
    static void AddCheckBox(QTreeWidgetItem* item);
    static int State(const QTreeWidgetItem* item);
    void ToggleCheck(QTreeWidgetItem* item);

    // The item's text after its ancestors below the top level, each followed
    // by "/" unless it ends with one: "DCIM/Camera".
    static QString ItemPath(const QTreeWidgetItem* item);

    [[nodiscard]] QTreeWidgetItem* lastCheckClicked() const { return lastCheckClicked_; }
    // Where the check box of an item is drawn, in viewport coordinates.
    [[nodiscard]] QRect checkBoxRect(QTreeWidgetItem* item) const;

    void clearTree();

signals:
    void checkToggled(QTreeWidgetItem* item);

private:
    void onCheckBoxPressed(const QModelIndex& index);
    static void SetState(QTreeWidgetItem* item, int state);
    static void SetSubtree(QTreeWidgetItem* item, int state);

    QHash<QTreeWidgetItem*, QRgb> colours_;
    QTreeWidgetItem* lastCheckClicked_ = nullptr;
    friend class CheckBoxDelegate;
};

}  // namespace vantorell::gui
