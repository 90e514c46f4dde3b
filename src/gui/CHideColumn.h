#pragma once
// The file lists: a table whose hidden columns carry data beside the visible
// ones. Hidden columns stand first in the display order at width 0; they
// cannot be widened, dragged to or sized to content.
#include <QTableWidget>
#include <vector>

namespace vantorell::gui {

class CHideColumn : public QTableWidget {
    Q_OBJECT
public:
    explicit CHideColumn(QWidget* parent = nullptr);

    void InsertColumn(int column, const QString& title, int width);
    void DeleteColumn(int column);
    void HideColumn(int column);
    void SetColumnWidth(int column, int width);
    void SizeAllToContent();
    [[nodiscard]] bool IsHidden(int column) const;
    // The display position the column had before it was hidden (-1: never).
    [[nodiscard]] int RememberedPosition(int column) const;
    [[nodiscard]] int HiddenCount() const;
    // File lists: taking the keyboard focus selects the row at the selection
    // mark, or row 0 (which becomes the mark) when there is none.
    void SetSelectMarkOnFocus(bool on) { selectMarkOnFocus_ = on; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    struct ColumnState {
        bool visible = true;
        int width = 0;
        int position = -1;
    };
    void onSectionMoved(int logical, int oldVisual, int newVisual);
    void onHandleDoubleClicked(int logical);

    std::vector<ColumnState> states_;
    bool arranging_ = false;
    bool selectMarkOnFocus_ = false;
};

}  // namespace vantorell::gui
