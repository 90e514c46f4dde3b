/*
 * Builds the folder tree of results, together with a treeIndex table that maps folder keys to tree
 * items. InsertFolderItem first looks the key up in treeIndex, so a key already present returns
 * its existing item. Otherwise it inserts the item under the given parent, or under a root item
 * created on demand, records the item id, and adds a FolderNode with the folder's details.
 * CopyFolderSubtree copies an item and its descendants, nodes included, into another tree.
 */
#include "fsrecovery/FolderTree.h"

#include <utility>
#include <vector>

#include "common/Text.h"

namespace vantorell {

TreeItemId InsertRootItem(ResultTree& tree) {
    const TreeItemId root = tree.insertItem(kNoTreeItem, kRootItemText);
    tree.setImage(root, 0);
    tree.setExpanded(root, true);
    tree.setCheckState(root, kUnchecked);
    return root;
}

TreeItemId EnsureRootItem(ResultTree& tree) {
    const TreeItemId first = tree.firstItem();
    // The root is recognised only by the first item's text. Otherwise a new root item is inserted,
    // even when the tree already holds other items.
    if (first != kNoTreeItem && tree.text(first) == kRootItemText) return first;
    return InsertRootItem(tree);
}

TreeItemId InsertFolderItem(RecoveryTable& treeIndex, ResultTree& tree, const FolderInsert& folder) {
    TreeItemId parent = folder.parent;
    // A missing or invalid parent, or an empty tree, puts the folder under the root item.
    if (parent == kNoTreeItem || tree.empty() || !tree.valid(parent)) parent = EnsureRootItem(tree);

    // A recovery log being loaded neither looks keys up nor adds rows.
    std::size_t row = 0;
    if (!folder.bypassLookup) {
        const std::string keyText = Format("%llu", static_cast<unsigned long long>(folder.key));
        // The first cell matching the key text wins. A repeated key returns its existing item and
        // inserts nothing, though setLastFolder is still updated.
        if (const auto found = treeIndex.findFirstCell(keyText)) {
            const auto item = static_cast<TreeItemId>(treeIndex.cellInt64(*found, tree_index_col::TreeItem));
            tree.setLastFolder(folder.key, item);
            return item;
        }
        // The row is appended first; its TreeItem cell is filled once insertItem has given the id.
        row = treeIndex.appendRow(keyText);
    }

    const TreeItemId item = tree.insertItem(parent, folder.name);
    if (!folder.bypassLookup)
        treeIndex.setCell(row, tree_index_col::TreeItem, Format("%llu", static_cast<unsigned long long>(item)));
    tree.setLastFolder(folder.key, item);

    // Image 0 goes only to the tree's first item when its name starts with the root text; every
    // other folder gets image 1.
    const bool isRoot = item == tree.firstItem() && folder.name.starts_with(kRootItemText);
    tree.setImage(item, isRoot ? 0 : 1);
    tree.setCheckState(item, kUnchecked);
    // The root is set back to unchecked each time a folder is added under it.
    tree.setCheckState(tree.firstItem(), kUnchecked);

    FolderNode node;
    node.name = folder.name;
    node.item = item;
    node.key = folder.key;
    node.parentKey = folder.parentKey;
    node.date = folder.date;
    node.time = folder.time;
    node.deleted = folder.deleted;
    node.cluster0Start = folder.cluster0Start;
    node.entrySector = folder.entrySector;
    node.entryOffset = folder.entryOffset;
    tree.addNode(std::move(node));
    return item;
}

TreeItemId CopyFolderSubtree(const ResultTree& from, TreeItemId item, ResultTree& to, TreeItemId parent) {
    TreeItemId top = kNoTreeItem;
    // An explicit stack replaces recursion, so deep trees do not grow the call stack.
    std::vector<std::pair<TreeItemId, TreeItemId>> pending{{item, parent}};  // (source, new parent)
    // seen makes each source item copied at most once, even if it is reached twice.
    std::vector<bool> seen(from.itemCount(), false);
    while (!pending.empty()) {
        const auto [source, newParent] = pending.back();
        pending.pop_back();
        if (!from.valid(source) || seen[static_cast<std::size_t>(source)]) continue;
        seen[static_cast<std::size_t>(source)] = true;
        const TreeItem entry = from.item(source);
        const TreeItemId copy = to.insertItem(newParent, entry.text);
        // The first copy made is that of `item` itself, which is the value returned.
        if (top == kNoTreeItem) top = copy;
        to.setImage(copy, entry.image);
        to.setCheckState(copy, entry.checkState);
        to.setExpanded(copy, entry.expanded);
        if (auto node = from.nodeOf(source)) {
            // The copied node is pointed at its new item in `to`.
            node->item = copy;
            to.addNode(std::move(*node));
        }
        to.setDeleted(copy, entry.deleted);
        // Children are pushed in reverse, so they are popped and copied in their original sibling
        // order.
        for (auto child = entry.children.rbegin(); child != entry.children.rend(); ++child)
            pending.emplace_back(*child, copy);
    }
    return top;
}

}  // namespace vantorell
