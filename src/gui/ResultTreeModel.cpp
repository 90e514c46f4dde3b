/*
 * Serves a ResultTree to Qt views as a one-column item model. reload takes a snapshot of each item
 * id's parent, row and children into entries_. index, parent and rowCount answer only from that
 * snapshot and use the item id as the index's internal id. data reads the text, the check state
 * and the deleted flags from the live tree on every call. toggleCheck and refresh signal a layout
 * change rather than per-item changes, setOpenFolder repaints only the old and the new open
 * folder, and ids beyond the last snapshot count as unknown until the next reload.
 */
#include "ResultTreeModel.h"

#include <QApplication>
#include <QFont>
#include <QPainter>
#include <QPalette>
#include <QStyle>

#include "output/TreeChecks.h"

namespace vantorell::gui {

namespace {

// A folder icon with a red cross in its lower right corner.
QIcon DeletedVariant(const QIcon& icon) {
    // A source size that the icon cannot render is skipped, so the result may hold fewer than
    // three pixmaps.
    QIcon result;
    for (const int size : {16, 24, 32}) {
        QPixmap pixmap = icon.pixmap(size, size);
        if (pixmap.isNull()) continue;
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(QColor(200, 30, 30));
        // The pen width and the cross ends scale with the size: at 16 px the pen is 2 px wide and
        // the cross spans from 8.8 to 14.72 px, which puts it in the lower right.
        pen.setWidthF(size / 8.0);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        const qreal a = size * 0.55, b = size * 0.92;
        painter.drawLine(QPointF(a, a), QPointF(b, b));
        painter.drawLine(QPointF(a, b), QPointF(b, a));
        result.addPixmap(pixmap);
    }
    return result;
}

}  // namespace

ResultTreeModel::ResultTreeModel(ResultTree& tree, QObject* parent) : QAbstractItemModel(parent), tree_(tree) {
    QStyle* style = QApplication::style();
    computer_ = style->standardIcon(QStyle::SP_ComputerIcon);
    closed_ = style->standardIcon(QStyle::SP_DirClosedIcon);
    open_ = style->standardIcon(QStyle::SP_DirOpenIcon);
    // The deleted variants are drawn once here, not on each data() call.
    deletedClosed_ = DeletedVariant(closed_);
    deletedOpen_ = DeletedVariant(open_);
}

void ResultTreeModel::reload() {
    beginResetModel();
    // entries_ is sized to the item count when the snapshot starts, so ids added later fail
    // known() until the next reload.
    entries_.assign(tree_.itemCount(), Entry{});
    topLevel_ = tree_.topLevelItems();
    // Top-level items get their rows here; the loop below sets the rows of every child.
    for (std::size_t row = 0; row < topLevel_.size(); ++row)
        if (known(topLevel_[row])) entries_[static_cast<std::size_t>(topLevel_[row])].row = static_cast<int>(row);
    for (std::size_t id = 0; id < entries_.size(); ++id) {
        Entry& entry = entries_[id];
        const TreeItem item = tree_.item(static_cast<TreeItemId>(id));
        entry.parent = item.parent;
        // Only children that were in the tree when the snapshot began.
        for (const TreeItemId child : item.children)
            if (known(child)) entry.children.push_back(child);
        // Rows are numbered in the filtered child list, so they match what index() builds from
        // entry.children.
        for (std::size_t row = 0; row < entry.children.size(); ++row) {
            Entry& child = entries_[static_cast<std::size_t>(entry.children[row])];
            child.row = static_cast<int>(row);
        }
    }
    // An open folder that does not fit the new snapshot is dropped.
    if (!known(openFolder_)) openFolder_ = kNoTreeItem;
    endResetModel();
}

void ResultTreeModel::refresh() {
    // Emitting the pair with nothing in between makes views query every shown item again without
    // rebuilding the structure, so persistent indexes stay valid.
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}

void ResultTreeModel::setOpenFolder(TreeItemId item) {
    const TreeItemId previous = openFolder_;
    openFolder_ = item;
    // Both the old and the new open folder need their icon repainted; kNoTreeItem and unknown ids
    // give invalid indexes, which are skipped.
    for (const TreeItemId changed : {previous, item}) {
        const QModelIndex index = indexOf(changed);
        if (index.isValid()) emit dataChanged(index, index, {Qt::DecorationRole});
    }
}

TreeItemId ResultTreeModel::idOf(const QModelIndex& index) const {
    // Indexes from another model carry foreign internal ids and are rejected.
    if (!index.isValid() || index.model() != this) return kNoTreeItem;
    return static_cast<TreeItemId>(index.internalId());
}

QModelIndex ResultTreeModel::indexOf(TreeItemId item) const {
    if (!known(item)) return {};
    // The row comes from the snapshot, so this builds the same index that index() returns for the
    // item.
    return createIndex(entries_[static_cast<std::size_t>(item)].row, 0, static_cast<quintptr>(item));
}

void ResultTreeModel::toggleCheck(const QModelIndex& index) {
    const TreeItemId item = idOf(index);
    if (!known(item)) return;
    // ToggleCheck changes the check states in the engine tree, which is where the save code reads
    // them.
    ToggleCheck(tree_, item);
    // The whole subtree and every ancestor may have changed.
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}

QModelIndex ResultTreeModel::index(int row, int column, const QModelIndex& parent) const {
    // The model has only column 0.
    if (column != 0 || row < 0) return {};
    const std::vector<TreeItemId>* rows = &topLevel_;
    if (parent.isValid()) {
        const TreeItemId id = idOf(parent);
        if (!known(id)) return {};
        rows = &entries_[static_cast<std::size_t>(id)].children;
    }
    if (static_cast<std::size_t>(row) >= rows->size()) return {};
    return createIndex(row, 0, static_cast<quintptr>((*rows)[static_cast<std::size_t>(row)]));
}

QModelIndex ResultTreeModel::parent(const QModelIndex& child) const {
    const TreeItemId id = idOf(child);
    if (!known(id)) return {};
    // A top-level item's parent is kNoTreeItem, which indexOf turns into the invalid root index.
    return indexOf(entries_[static_cast<std::size_t>(id)].parent);
}

int ResultTreeModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return static_cast<int>(topLevel_.size());
    const TreeItemId id = idOf(parent);
    return known(id) ? static_cast<int>(entries_[static_cast<std::size_t>(id)].children.size()) : 0;
}

int ResultTreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant ResultTreeModel::data(const QModelIndex& index, int role) const {
    const TreeItemId id = idOf(index);
    if (!known(id)) return {};
    switch (role) {
        case Qt::DisplayRole:
            return QString::fromStdString(tree_.text(id));
        case Qt::CheckStateRole: {
            // kChecked maps to Checked and kPartlyChecked to PartiallyChecked; any other value
            // shows as Unchecked.
            const int state = tree_.checkState(id);
            return state == kChecked ? Qt::Checked : state == kPartlyChecked ? Qt::PartiallyChecked : Qt::Unchecked;
        }
        default:
            break;
    }
    const TreeItem item = tree_.item(id);
    const auto node = tree_.nodeOf(id);
    // A folder counts as deleted when either its tree item or its node says so; without a node
    // only the item's flag counts.
    const bool deleted = item.deleted || (node && node->deleted);
    switch (role) {
        case Qt::DecorationRole:
            // Image 0 gets the computer icon whether it is open or deleted.
            if (item.image == 0) return computer_;
            if (id == openFolder_) return deleted ? deletedOpen_ : open_;
            return deleted ? deletedClosed_ : closed_;
        case Qt::ToolTipRole:
            return deleted ? QString::fromStdString(item.text) + " (deleted folder)" : QString::fromStdString(item.text);
        case Qt::FontRole:
            if (deleted) {
                QFont font;
                font.setItalic(true);
                return font;
            }
            return {};
        case Qt::ForegroundRole:
            // Deleted folders use the palette's disabled text brush; other folders keep the view's
            // default colour.
            if (deleted) return QApplication::palette().brush(QPalette::Disabled, QPalette::Text);
            return {};
        default:
            return {};
    }
}

Qt::ItemFlags ResultTreeModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // Every valid item is enabled, selectable and checkable, but not editable.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

}  // namespace vantorell::gui
