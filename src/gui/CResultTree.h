#pragma once
// The result tree control of Basic and Deep Search: a tree view over
// ResultTreeModel. A press on an item's check box selects the item (which
// lists it) and toggles the check with its tri-state propagation; there is no
// keyboard toggle.
#include <QTreeView>

#include "ResultTreeModel.h"

namespace vantorell::gui {

class CResultTree : public QTreeView {
    Q_OBJECT
public:
    explicit CResultTree(QWidget* parent = nullptr);

    void setResultModel(ResultTreeModel* model);
    [[nodiscard]] ResultTreeModel* resultModel() const { return model_; }
    [[nodiscard]] TreeItemId currentId() const;
    void selectId(TreeItemId item);
    // Where an item's check box is drawn, in viewport coordinates.
    [[nodiscard]] QRect checkBoxRect(TreeItemId item) const;

signals:
    // The selected item changed (kNoTreeItem: none).
    void itemSelected(TreeItemId item);
    void checkToggled(TreeItemId item);

private:
    friend class ResultCheckDelegate;
    void onCheckBoxPressed(const QModelIndex& index);

    ResultTreeModel* model_ = nullptr;
};

}  // namespace vantorell::gui
