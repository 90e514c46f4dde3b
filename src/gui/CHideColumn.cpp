/*
 * Keeps a table whose hidden columns sit at width 0 at the front of the display order, with
 * states_ holding one visibility, width and position record per logical column. InsertColumn and
 * DeleteColumn keep states_ index-aligned with the table's columns. HideColumn parks a column in
 * the hidden block, and onSectionMoved pushes back any user drag that would mix hidden and visible
 * columns. The arranging_ flag marks moves the class makes itself, so onSectionMoved leaves those
 * alone.
 */
#include "CHideColumn.h"

#include <QHeaderView>
#include <QKeyEvent>

namespace vantorell::gui {

CHideColumn::CHideColumn(QWidget* parent) : QTableWidget(parent) {
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setShowGrid(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAttribute(Qt::WA_AlwaysShowToolTips, false);
    verticalHeader()->setVisible(false);
    QHeaderView* header = horizontalHeader();
    header->setSectionsMovable(true);
    // A minimum of 0 is what lets HideColumn resize a section down to nothing.
    header->setMinimumSectionSize(0);
    header->setStretchLastSection(false);
    // The header's own double-click sizing is replaced by ours, which knows
    // about hidden columns.
    disconnect(header, &QHeaderView::sectionHandleDoubleClicked, nullptr, nullptr);
    connect(header, &QHeaderView::sectionHandleDoubleClicked, this, &CHideColumn::onHandleDoubleClicked);
    connect(header, &QHeaderView::sectionMoved, this, &CHideColumn::onSectionMoved);
}

void CHideColumn::InsertColumn(int column, const QString& title, int width) {
    // An out-of-range index is pulled into range: with 5 columns, 9 becomes 5 (an append) and -1
    // becomes 0.
    column = std::clamp(column, 0, columnCount());
    insertColumn(column);
    setHorizontalHeaderItem(column, new QTableWidgetItem(title));
    // The state vector grows only while it is shorter than the column count, so each logical
    // column keeps one ColumnState at the same index.
    if (states_.size() < static_cast<std::size_t>(columnCount()))
        states_.insert(states_.begin() + column, ColumnState{});
    SetColumnWidth(column, width);
    // A new column never lands among the hidden ones.
    QHeaderView* header = horizontalHeader();
    const int hidden = HiddenCount();
    // Example: with 2 hidden columns at visual 0 and 1, a column inserted at visual 0 is moved to
    // visual 2, the first visible slot. arranging_ keeps onSectionMoved from reacting to that
    // move.
    if (!IsHidden(column) && header->visualIndex(column) < hidden) {
        arranging_ = true;
        header->moveSection(header->visualIndex(column), hidden);
        arranging_ = false;
    }
}

void CHideColumn::DeleteColumn(int column) {
    if (column < 0 || column >= columnCount()) return;
    removeColumn(column);
    // Erasing the matching state keeps the states of later columns aligned with their shifted
    // logical indexes.
    if (static_cast<std::size_t>(column) < states_.size()) states_.erase(states_.begin() + column);
}

bool CHideColumn::IsHidden(int column) const {
    return column >= 0 && static_cast<std::size_t>(column) < states_.size() && !states_[column].visible;
}

int CHideColumn::RememberedPosition(int column) const {
    if (column < 0 || static_cast<std::size_t>(column) >= states_.size()) return -1;
    return states_[column].position;
}

int CHideColumn::HiddenCount() const {
    int count = 0;
    for (const auto& state : states_)
        if (!state.visible) ++count;
    return count;
}

void CHideColumn::HideColumn(int column) {
    if (column < 0 || column >= columnCount() || IsHidden(column)) return;
    setUpdatesEnabled(false);
    QHeaderView* header = horizontalHeader();
    // The position is taken before the move to visual 0, because the move changes it.
    states_[column].position = header->visualIndex(column);
    arranging_ = true;
    header->moveSection(header->visualIndex(column), 0);
    arranging_ = false;
    // The width is read by logical index, which the move does not change, and before the resize to
    // 0 wipes it.
    states_[column].width = header->sectionSize(column);
    states_[column].visible = false;
    header->resizeSection(column, 0);
    // Fixed mode stops the user from dragging the zero-width section open again.
    header->setSectionResizeMode(column, QHeaderView::Fixed);
    setUpdatesEnabled(true);
    viewport()->update();
}

void CHideColumn::SetColumnWidth(int column, int width) {
    if (IsHidden(column)) return;
    setColumnWidth(column, width);
}

void CHideColumn::SizeAllToContent() {
    for (int column = 0; column < columnCount(); ++column)
        if (!IsHidden(column)) resizeColumnToContents(column);
}

void CHideColumn::onHandleDoubleClicked(int logical) {
    if (!IsHidden(logical)) resizeColumnToContents(logical);
}

void CHideColumn::onSectionMoved(int logical, int, int newVisual) {
    // Moves made by this class pass through untouched. The flag also stops the corrective
    // moveSection below from re-entering this handler.
    if (arranging_) return;
    const int hidden = HiddenCount();
    arranging_ = true;
    // A hidden column dragged to or past the end of the hidden block returns to the front. A
    // visible column dropped inside the block, say at visual 0 with 2 hidden, goes to visual 2.
    if (IsHidden(logical) && newVisual >= hidden)
        horizontalHeader()->moveSection(newVisual, 0);  // hidden columns stay in front
    else if (!IsHidden(logical) && newVisual < hidden)
        horizontalHeader()->moveSection(newVisual, hidden);
    arranging_ = false;
}

void CHideColumn::keyPressEvent(QKeyEvent* event) {
    // Ctrl with the keypad plus sizes every visible column to its content; any other key gets the
    // table's default handling.
    if (event->key() == Qt::Key_Plus && (event->modifiers() & Qt::ControlModifier) &&
        (event->modifiers() & Qt::KeypadModifier)) {
        SizeAllToContent();
        return;
    }
    QTableWidget::keyPressEvent(event);
}

void CHideColumn::focusInEvent(QFocusEvent* event) {
    QTableWidget::focusInEvent(event);
    // Runs after the base handler has taken focus. It does nothing when the option is off or the
    // table is empty.
    if (!selectMarkOnFocus_ || rowCount() == 0) return;
    int mark = currentRow();
    // A missing or stale current row falls back to row 0.
    if (mark < 0 || mark >= rowCount()) mark = 0;
    if (selectionModel()->isRowSelected(mark, QModelIndex())) return;
    // setCurrentCell with the Rows flag selects the whole row and makes it current, using column 0
    // when no column is current.
    setCurrentCell(mark, currentColumn() < 0 ? 0 : currentColumn(),
                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

}  // namespace vantorell::gui
