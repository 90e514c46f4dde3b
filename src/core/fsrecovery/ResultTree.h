#pragma once
// The result tree of Basic and Deep Search as a toolkit-neutral model: items
// with a text, child items, a check state and, for folder items, a FolderNode.
// The GUI mirrors it into its tree widget; the command line prints it.
//
// Items are addressed by TreeItemId (an index that stays valid until clear());
// folder nodes are kept in insertion order, the order in which tree assembly
// walks them breadth-first. The tree takes its own lock in every call, so the
// window thread may read it while a worker builds it.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "common/TreeItem.h"

namespace vantorell {

// Check states (state images of the tree's check boxes).
enum CheckState : int { kUnchecked = 1, kChecked = 2, kPartlyChecked = 3 };

// The record behind one folder item.
struct FolderNode {
    std::string name;
    TreeItemId item = kNoTreeItem;
    std::uint64_t key = 0;        // FAT: first cluster; NTFS: record number
    std::uint64_t parentKey = 0;
    std::int64_t date = 0;        // FAT: date word; NTFS: creation FILETIME
    std::int64_t time = 0;        // FAT: time word
    bool deleted = false;
    std::uint64_t cluster0Start = 0;  // Deep Search: the folder's volume
    bool expandedForNaming = false;
    // FAT: the directory entry that named the folder (sector, byte offset);
    // two entries at one first cluster give two folders. 0: not named by an
    // entry.
    std::uint64_t entrySector = 0;
    std::uint32_t entryOffset = 0;
};

struct TreeItem {
    std::string text;
    TreeItemId parent = kNoTreeItem;
    std::vector<TreeItemId> children;
    int checkState = kUnchecked;
    int image = 1;              // 0 for the "Root" item, 1 for folders
    bool expanded = false;
    bool deleted = false;       // shown as deleted
    int node = -1;              // index into the folder node list, -1: none
};

class ResultTree {
public:
    ResultTree() = default;
    ResultTree(const ResultTree&) = delete;
    ResultTree& operator=(const ResultTree&) = delete;

    // Removes every item and folder node and resets the folder count.
    void clear();
    // Appends an item as the last child of parent (kNoTreeItem: top level).
    TreeItemId insertItem(TreeItemId parent, const std::string& text);

    [[nodiscard]] bool empty() const;
    [[nodiscard]] std::size_t itemCount() const;
    // The first top-level item, or kNoTreeItem.
    [[nodiscard]] TreeItemId firstItem() const;
    [[nodiscard]] std::vector<TreeItemId> topLevelItems() const;
    [[nodiscard]] bool valid(TreeItemId item) const;
    // A copy of one item (default item when invalid).
    [[nodiscard]] TreeItem item(TreeItemId item) const;
    [[nodiscard]] std::string text(TreeItemId item) const;
    [[nodiscard]] std::vector<TreeItemId> children(TreeItemId item) const;
    [[nodiscard]] TreeItemId parent(TreeItemId item) const;
    void setText(TreeItemId item, const std::string& text);
    void setCheckState(TreeItemId item, int state);
    [[nodiscard]] int checkState(TreeItemId item) const;
    void setImage(TreeItemId item, int image);
    void setExpanded(TreeItemId item, bool expanded);
    void setDeleted(TreeItemId item, bool deleted);

    // Folder nodes, in insertion order.
    int addNode(FolderNode node);  // attaches it to node.item; returns its index
    [[nodiscard]] std::size_t nodeCount() const;
    [[nodiscard]] FolderNode node(std::size_t index) const;
    [[nodiscard]] std::vector<FolderNode> nodes() const;
    // The node behind an item (nullopt for items without one).
    [[nodiscard]] std::optional<FolderNode> nodeOf(TreeItemId item) const;
    [[nodiscard]] int nodeIndexOf(TreeItemId item) const;
    void setNodeName(std::size_t index, const std::string& name);
    void setNodeDeleted(std::size_t index, bool deleted);
    void setNodeExpandedForNaming(std::size_t index, bool expanded);
    void setNodeEntry(std::size_t index, std::uint64_t sector, std::uint32_t offset);
    void setNodeCluster0Start(std::size_t index, std::uint64_t cluster0Start);
    // Folder items inserted since the last clear().
    [[nodiscard]] std::uint64_t folderCount() const;

    // The last folder inserted or found by InsertFolderItem (a one-entry cache
    // of the NTFS walk).
    void setLastFolder(std::uint64_t key, TreeItemId item);
    [[nodiscard]] std::optional<std::pair<std::uint64_t, TreeItemId>> lastFolder() const;

    // The path of an item from the top: "Root/DCIM/Camera".
    [[nodiscard]] std::string path(TreeItemId item) const;

private:
    mutable std::mutex mutex_;
    std::vector<TreeItem> items_;
    std::vector<TreeItemId> topLevel_;
    std::vector<FolderNode> nodes_;
    std::uint64_t folderCount_ = 0;
    std::optional<std::pair<std::uint64_t, TreeItemId>> lastFolder_;
};

// One folder of a walk: the item, how deep below the walk's first items it
// lies, and its path as the walk builds it.
struct FolderStep {
    TreeItemId item = kNoTreeItem;
    std::size_t depth = 0;
    std::string path;
};

// The one walk of a folder tree: depth first, in tree order, from `starts`
// (each with its path), every item visited once, with a stack of its own (a
// damaged card may give a very deep chain of folders). `childPath` gives a
// child's path from its parent's (none: empty paths); `visit` returns false
// to leave the item's children out. A stop request ends the walk.
using ChildPath = std::function<std::string(const std::string& parentPath, TreeItemId child)>;
using FolderVisitor = std::function<bool(const FolderStep& step)>;
void WalkFolders(const ResultTree& tree, const std::vector<std::pair<TreeItemId, std::string>>& starts,
                 const ChildPath& childPath, const FolderVisitor& visit, std::stop_token stop = {});
// The same from the tree's top-level items, each with its own text as path.
void WalkFolders(const ResultTree& tree, const ChildPath& childPath, const FolderVisitor& visit,
                 std::stop_token stop = {});

}  // namespace vantorell
