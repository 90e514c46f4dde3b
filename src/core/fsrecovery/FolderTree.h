#pragma once
// How folders enter the result tree: the "Root" item, InsertFolderItem with
// its one-item-per-key rule (kept in TreeIndexTable), and the placeholder
// names "DIR_%d" of folders that have no name.
#include <cstdint>
#include <string>

#include "fsrecovery/PlaceholderNames.h"
#include "fsrecovery/RecoveryTables.h"
#include "fsrecovery/ResultTree.h"

namespace vantorell {

constexpr const char* kRootItemText = "Root";

// Inserts the "Root" item at the top level (expanded, image 0) and returns it.
TreeItemId InsertRootItem(ResultTree& tree);
// The first item when it is "Root"; otherwise inserts one.
TreeItemId EnsureRootItem(ResultTree& tree);

// Copies `item` of `from` with everything under it to the last child of
// `parent` in `to`: texts, check states, images, deleted marks and folder
// nodes, each node before the nodes below it. Returns the new item.
TreeItemId CopyFolderSubtree(const ResultTree& from, TreeItemId item, ResultTree& to, TreeItemId parent);

struct FolderInsert {
    TreeItemId parent = kNoTreeItem;  // kNoTreeItem: under "Root" (created when missing)
    std::string name;
    std::uint64_t key = 0;
    std::uint64_t parentKey = 0;
    std::int64_t date = 0;
    std::int64_t time = 0;
    bool deleted = false;
    std::uint64_t cluster0Start = 0;
    std::uint64_t entrySector = 0;   // the naming entry (FAT), see FolderNode
    std::uint32_t entryOffset = 0;
    // A recovery log being loaded inserts without the TreeIndexTable lookup.
    bool bypassLookup = false;
};

// The one way folders enter the tree. A key that TreeIndexTable already holds
// inserts nothing and returns the existing item.
TreeItemId InsertFolderItem(RecoveryTable& treeIndex, ResultTree& tree, const FolderInsert& folder);

}  // namespace vantorell
