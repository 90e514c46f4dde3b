/*
 * Holds the result tree as flat vectors: items indexed by TreeItemId, the list of top-level ids,
 * and folder nodes linked to items by index. Items are only appended, so an id equals its position
 * and stays valid until clear(). Every member call takes the one mutex, which makes each call
 * atomic but not a sequence of calls. WalkFolders reads the tree only through such calls.
 */
#include "fsrecovery/ResultTree.h"

namespace vantorell {

// This also drops the last-folder cache, because ids restart at 0 after clearing and a cached id
// would then name a different item.
void ResultTree::clear() {
    std::lock_guard lock(mutex_);
    items_.clear();
    topLevel_.clear();
    nodes_.clear();
    folderCount_ = 0;
    lastFolder_.reset();
}

TreeItemId ResultTree::insertItem(TreeItemId parent, const std::string& text) {
    std::lock_guard lock(mutex_);
    // The new id is the current size: with three items the next one gets id 3.
    const auto id = static_cast<TreeItemId>(items_.size());
    TreeItem item;
    item.text = text;
    // A parent outside the item range, kNoTreeItem included, makes the new item top-level instead
    // of failing.
    if (parent >= 0 && static_cast<std::size_t>(parent) < items_.size()) {
        item.parent = parent;
        items_[static_cast<std::size_t>(parent)].children.push_back(id);
    } else {
        topLevel_.push_back(id);
    }
    items_.push_back(std::move(item));
    return id;
}

bool ResultTree::empty() const {
    std::lock_guard lock(mutex_);
    return items_.empty();
}

std::size_t ResultTree::itemCount() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

TreeItemId ResultTree::firstItem() const {
    std::lock_guard lock(mutex_);
    return topLevel_.empty() ? kNoTreeItem : topLevel_.front();
}

std::vector<TreeItemId> ResultTree::topLevelItems() const {
    std::lock_guard lock(mutex_);
    return topLevel_;
}

bool ResultTree::valid(TreeItemId item) const {
    std::lock_guard lock(mutex_);
    return item >= 0 && static_cast<std::size_t>(item) < items_.size();
}

// This is the shared prologue of the per-item accessors. It locks, returns the fallback for an id
// outside items_, and otherwise binds entry by reference. An empty argument serves the void
// setters.
#define VANTORELL_TREE_ITEM_OR(fallback)                                                   \
    std::lock_guard lock(mutex_);                                                          \
    if (id < 0 || static_cast<std::size_t>(id) >= items_.size()) return fallback;          \
    auto& entry = items_[static_cast<std::size_t>(id)]

TreeItem ResultTree::item(TreeItemId id) const {
    VANTORELL_TREE_ITEM_OR(TreeItem{});
    return entry;
}

std::string ResultTree::text(TreeItemId id) const {
    VANTORELL_TREE_ITEM_OR(std::string{});
    return entry.text;
}

std::vector<TreeItemId> ResultTree::children(TreeItemId id) const {
    VANTORELL_TREE_ITEM_OR(std::vector<TreeItemId>{});
    return entry.children;
}

TreeItemId ResultTree::parent(TreeItemId id) const {
    VANTORELL_TREE_ITEM_OR(kNoTreeItem);
    return entry.parent;
}

void ResultTree::setText(TreeItemId id, const std::string& text) {
    VANTORELL_TREE_ITEM_OR();
    entry.text = text;
}

void ResultTree::setCheckState(TreeItemId id, int state) {
    VANTORELL_TREE_ITEM_OR();
    entry.checkState = state;
}

int ResultTree::checkState(TreeItemId id) const {
    VANTORELL_TREE_ITEM_OR(kUnchecked);
    return entry.checkState;
}

void ResultTree::setImage(TreeItemId id, int image) {
    VANTORELL_TREE_ITEM_OR();
    entry.image = image;
}

void ResultTree::setExpanded(TreeItemId id, bool expanded) {
    VANTORELL_TREE_ITEM_OR();
    entry.expanded = expanded;
}

void ResultTree::setDeleted(TreeItemId id, bool deleted) {
    VANTORELL_TREE_ITEM_OR();
    entry.deleted = deleted;
}

#undef VANTORELL_TREE_ITEM_OR

// The index is the node's position in nodes_. When node.item is a valid item, that item's node
// link and deleted mark are taken from the node. Otherwise the node is stored unattached but still
// counted.
int ResultTree::addNode(FolderNode node) {
    std::lock_guard lock(mutex_);
    const auto index = static_cast<int>(nodes_.size());
    if (node.item >= 0 && static_cast<std::size_t>(node.item) < items_.size()) {
        items_[static_cast<std::size_t>(node.item)].node = index;
        items_[static_cast<std::size_t>(node.item)].deleted = node.deleted;
    }
    nodes_.push_back(std::move(node));
    // Both this count and nodes_ grow only here and reset only in clear(), so the two stay equal.
    ++folderCount_;
    return index;
}

std::size_t ResultTree::nodeCount() const {
    std::lock_guard lock(mutex_);
    return nodes_.size();
}

FolderNode ResultTree::node(std::size_t index) const {
    std::lock_guard lock(mutex_);
    // An index past the end gives a default FolderNode rather than failing.
    return index < nodes_.size() ? nodes_[index] : FolderNode{};
}

std::vector<FolderNode> ResultTree::nodes() const {
    std::lock_guard lock(mutex_);
    return nodes_;
}

std::optional<FolderNode> ResultTree::nodeOf(TreeItemId id) const {
    std::lock_guard lock(mutex_);
    if (id < 0 || static_cast<std::size_t>(id) >= items_.size()) return std::nullopt;
    // An item's node is -1 until addNode links it, and addNode only links indexes that exist in
    // nodes_.
    const int index = items_[static_cast<std::size_t>(id)].node;
    if (index < 0) return std::nullopt;
    return nodes_[static_cast<std::size_t>(index)];
}

int ResultTree::nodeIndexOf(TreeItemId id) const {
    std::lock_guard lock(mutex_);
    if (id < 0 || static_cast<std::size_t>(id) >= items_.size()) return -1;
    return items_[static_cast<std::size_t>(id)].node;
}

void ResultTree::setNodeName(std::size_t index, const std::string& name) {
    std::lock_guard lock(mutex_);
    if (index < nodes_.size()) nodes_[index].name = name;
}

void ResultTree::setNodeDeleted(std::size_t index, bool deleted) {
    std::lock_guard lock(mutex_);
    if (index < nodes_.size()) nodes_[index].deleted = deleted;
}

void ResultTree::setNodeExpandedForNaming(std::size_t index, bool expanded) {
    std::lock_guard lock(mutex_);
    if (index < nodes_.size()) nodes_[index].expandedForNaming = expanded;
}

void ResultTree::setNodeEntry(std::size_t index, std::uint64_t sector, std::uint32_t offset) {
    std::lock_guard lock(mutex_);
    if (index >= nodes_.size()) return;
    nodes_[index].entrySector = sector;
    nodes_[index].entryOffset = offset;
}

void ResultTree::setNodeCluster0Start(std::size_t index, std::uint64_t cluster0Start) {
    std::lock_guard lock(mutex_);
    if (index < nodes_.size()) nodes_[index].cluster0Start = cluster0Start;
}

std::uint64_t ResultTree::folderCount() const {
    std::lock_guard lock(mutex_);
    return folderCount_;
}

void ResultTree::setLastFolder(std::uint64_t key, TreeItemId item) {
    std::lock_guard lock(mutex_);
    lastFolder_ = std::make_pair(key, item);
}

std::optional<std::pair<std::uint64_t, TreeItemId>> ResultTree::lastFolder() const {
    std::lock_guard lock(mutex_);
    return lastFolder_;
}

std::string ResultTree::path(TreeItemId id) const {
    std::lock_guard lock(mutex_);
    // The path is built from the item upward, prepending each parent's text.
    std::string result;
    // The parent links only point to earlier items, so this walk ends.
    while (id >= 0 && static_cast<std::size_t>(id) < items_.size()) {
        const auto& entry = items_[static_cast<std::size_t>(id)];
        result = result.empty() ? entry.text : entry.text + "/" + result;
        // This stops if a parent link does not point to an earlier item, which keeps a bad link
        // from looping. For Camera (id 5) under DCIM (id 2) under Root (id 0), the result grows
        // "Camera", then "DCIM/Camera", then "Root/DCIM/Camera".
        if (entry.parent >= id) break;
        id = entry.parent;
    }
    return result;
}

void WalkFolders(const ResultTree& tree, const std::vector<std::pair<TreeItemId, std::string>>& starts,
                 const ChildPath& childPath, const FolderVisitor& visit, std::stop_token stop) {
    std::vector<FolderStep> pending;
    // Starts are pushed in reverse so that the first start is popped first. Children are pushed
    // the same way, which gives tree order, depth first.
    for (auto it = starts.rbegin(); it != starts.rend(); ++it) pending.push_back({it->first, 0, it->second});
    // The size is taken once when the walk begins. Items inserted during the walk fall outside it
    // and are skipped.
    std::vector<bool> seen(tree.itemCount(), false);
    // The stop request is checked once per popped item, so a visit in progress always finishes.
    while (!pending.empty() && !stop.stop_requested()) {
        FolderStep step = std::move(pending.back());
        pending.pop_back();
        // An item reached twice, for example through a duplicate start, is visited only once. Ids
        // outside the tree are dropped.
        if (step.item < 0 || static_cast<std::size_t>(step.item) >= seen.size() || seen[step.item]) continue;
        seen[step.item] = true;
        // A false return still marks the item as seen but pushes none of its children.
        if (!visit(step)) continue;
        const auto children = tree.children(step.item);
        // A child's path is built when the child is pushed, not when it is visited. With no
        // childPath every child path is empty. Depth is the parent's plus one, so starts have
        // depth 0.
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            pending.push_back({*it, step.depth + 1, childPath ? childPath(step.path, *it) : std::string()});
    }
}

void WalkFolders(const ResultTree& tree, const ChildPath& childPath, const FolderVisitor& visit,
                 std::stop_token stop) {
    std::vector<std::pair<TreeItemId, std::string>> starts;
    // Each top-level item starts with its own text as its path, for example "Root".
    for (const TreeItemId top : tree.topLevelItems()) starts.emplace_back(top, tree.text(top));
    WalkFolders(tree, starts, childPath, visit, stop);
}

}  // namespace vantorell
