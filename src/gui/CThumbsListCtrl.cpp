/*
 * An icon-mode list whose items carry the path of the saved picture and a fixed position chosen by
 * ThumbnailLayout. Every relayout of the view puts each item back at that position. AddThumbnail
 * refuses once kResultListLimit items are held. Reset clears items and layout together, and a
 * double click hands the item's path to the opener.
 */
#include "CThumbsListCtrl.h"

#include <QDesktopServices>
#include <QPixmap>
#include <QScrollBar>
#include <QUrl>

#include "CPicDataReader.h"

namespace vantorell::gui {

namespace {
// Custom item roles for the saved path and the fixed position, placed above Qt::UserRole so they
// stay clear of Qt's own roles.
constexpr int kPathRole = Qt::UserRole + 1;
constexpr int kPlaceRole = Qt::UserRole + 2;
}

CThumbsListCtrl::CThumbsListCtrl(QWidget* parent) : QListWidget(parent) {
    setObjectName("Thumbs List");
    setViewMode(QListView::IconMode);
    setIconSize(QSize(kThumbnailSide, kThumbnailSide));
    // Free movement is what lets every item have its own place; dragging stays off.
    setMovement(QListView::Free);
    setDragDropMode(QAbstractItemView::NoDragDrop);
    setDragEnabled(false);
    setResizeMode(QListView::Fixed);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setFrameShape(QFrame::StyledPanel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setTextElideMode(Qt::ElideMiddle);
    setSpacing(0);
    // The default opener, which setOpener can replace; the double-click handler ignores an empty
    // Opener and an item without a path.
    opener_ = [](const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
    (void)CPicDataReader::Placeholder();  // drawn once, here
    connect(this, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        const QString path = PathOf(item);
        if (!path.isEmpty() && opener_) opener_(path);
    });
}

QString CThumbsListCtrl::PathOf(const QListWidgetItem* item) {
    return item ? item->data(kPathRole).toString() : QString();
}

void CThumbsListCtrl::Reset() {
    clear();
    // The layout restarts with the item list, so the next thumbnail is placed as the first one
    // again.
    layout_.reset();
}

bool CThumbsListCtrl::AddThumbnail(const QImage& thumbnail, const QString& name, const QString& path) {
    const auto count = static_cast<std::size_t>(this->count());
    // At the limit, nothing is inserted and the layout is not asked for a place.
    if (count >= kResultListLimit) return false;
    // The place is taken from the item count before insertion, so the nth thumbnail added gets the
    // layout's nth place.
    const ThumbnailPlacement place = layout_.place(count);
    auto* item = new QListWidgetItem(QIcon(QPixmap::fromImage(thumbnail)), name);
    item->setData(kPathRole, path);
    // Kept on the item so that doItemsLayout can restore the position after Qt's own layout has
    // moved it.
    item->setData(kPlaceRole, QPoint(place.x, place.y));
    item->setToolTip(path);
    item->setSizeHint(QSize(130, 130));
    // Placed by the next layout of the view (doItemsLayout), which comes once
    // for all the items added meanwhile.
    insertItem(static_cast<int>(place.index), item);
    if (place.scrollToBottom) scrollToBottom();
    return true;
}

void CThumbsListCtrl::doItemsLayout() {
    QListWidget::doItemsLayout();
    for (int row = 0; row < count(); ++row) {
        const QVariant place = item(row)->data(kPlaceRole);
        if (!place.isValid()) continue;
        const QModelIndex index = indexFromItem(item(row));
        // Moves only items that are not already at their stored place. Items without a place keep
        // wherever the base layout put them.
        if (rectForIndex(index).topLeft() != place.toPoint()) setPositionForIndex(place.toPoint(), index);
    }
}

}  // namespace vantorell::gui
