#pragma once
// The result tree of Basic and Deep Search as a Qt item model over the
// engine's ResultTree: one column, the folder texts, the tri-state check
// boxes kept in the engine tree (so the save code reads them there), the
// computer image for "Root", closed and open folders, and deleted folders
// drawn as such.
//
// The structure (parents and children) is taken as a snapshot by reload(),
// after a scan or a log load has built it; texts, checks and images are read
// live, and refresh() repaints them after a worker renamed folders.
#include <QAbstractItemModel>
#include <QIcon>
#include <vector>

#include "fsrecovery/ResultTree.h"

namespace vantorell::gui {

class ResultTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit ResultTreeModel(ResultTree& tree, QObject* parent = nullptr);

    ResultTree& tree() const { return tree_; }
    // Takes the tree's structure again (after a scan or a log load).
    void reload();
    // The texts, checks or images changed.
    void refresh();
    // The folder drawn open (the selected one); kNoTreeItem for none.
    void setOpenFolder(TreeItemId item);

    [[nodiscard]] TreeItemId idOf(const QModelIndex& index) const;
    [[nodiscard]] QModelIndex indexOf(TreeItemId item) const;
    // A click on the item's check box: the engine's tri-state propagation.
    void toggleCheck(const QModelIndex& index);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct Entry {
        TreeItemId parent = kNoTreeItem;
        int row = 0;
        std::vector<TreeItemId> children;
    };
    [[nodiscard]] bool known(TreeItemId item) const {
        return item >= 0 && static_cast<std::size_t>(item) < entries_.size();
    }

    ResultTree& tree_;
    std::vector<Entry> entries_;
    std::vector<TreeItemId> topLevel_;
    TreeItemId openFolder_ = kNoTreeItem;
    QIcon computer_, closed_, open_, deletedClosed_, deletedOpen_;
};

}  // namespace vantorell::gui
