/*
 * Keeps the drive tree as a vector of items whose ids are their positions, with children listed by
 * id in each parent. Items are only added, and reset clears everything back to the three fixed
 * roots. One mutex guards the items, the selection and the observer. Every change except
 * setPartitionOf calls the observer with the changed id, or with kNoTreeItem after a reset.
 * Readers get copies, so no reference into the vector outlives the lock.
 */
#include "storage/DriveTree.h"

namespace vantorell {

// The constructor resets at once, so the computer item and both roots exist from the start.
DriveTree::DriveTree() { reset(); }

void DriveTree::reset() {
    {
        std::lock_guard lock(mutex_);
        items_.clear();
        selected_ = kNoTreeItem;
        auto add = [&](TreeItemId parent, DriveItemKind kind, const char* text) {
            DriveItem item;
            // The id is taken as the size before the push, which makes the computer item 0, the
            // physical root 1 and the logical root 2 after every reset.
            item.id = static_cast<TreeItemId>(items_.size());
            item.parent = parent;
            item.kind = kind;
            item.text = text;
            item.expanded = true;
            items_.push_back(item);
            if (parent != kNoTreeItem) items_[parent].children.push_back(item.id);
            return item.id;
        };
        computer_ = add(kNoTreeItem, DriveItemKind::Computer, kComputerText);
        physicalRoot_ = add(computer_, DriveItemKind::PhysicalRoot, kPhysicalRootText);
        logicalRoot_ = add(computer_, DriveItemKind::LogicalRoot, kLogicalRootText);
    }
    // notify takes mutex_ itself to copy the observer, so it is called only after the scoped lock
    // above has been released. The same pattern is used in each mutator.
    notify(kNoTreeItem);
}

TreeItemId DriveTree::insert(TreeItemId parent, DriveItemKind kind, std::string text) {
    TreeItemId id = kNoTreeItem;
    {
        std::lock_guard lock(mutex_);
        // An invalid parent returns kNoTreeItem without notifying anyone. A valid insert also
        // expands the parent so the new item is visible.
        if (parent < 0 || parent >= static_cast<TreeItemId>(items_.size())) return kNoTreeItem;
        DriveItem item;
        id = static_cast<TreeItemId>(items_.size());
        item.id = id;
        item.parent = parent;
        item.kind = kind;
        item.text = std::move(text);
        items_.push_back(std::move(item));
        items_[parent].children.push_back(id);
        items_[parent].expanded = true;
    }
    notify(id);
    return id;
}

std::optional<DriveItem> DriveTree::item(TreeItemId id) const {
    std::lock_guard lock(mutex_);
    if (id < 0 || id >= static_cast<TreeItemId>(items_.size())) return std::nullopt;
    // The item is returned by value because a later insert can reallocate items_ and invalidate
    // references into it.
    return items_[id];
}

std::vector<TreeItemId> DriveTree::children(TreeItemId id) const {
    std::lock_guard lock(mutex_);
    if (id < 0 || id >= static_cast<TreeItemId>(items_.size())) return {};
    return items_[id].children;
}

std::string DriveTree::text(TreeItemId id) const {
    std::lock_guard lock(mutex_);
    if (id < 0 || id >= static_cast<TreeItemId>(items_.size())) return {};
    return items_[id].text;
}

TreeItemId DriveTree::parent(TreeItemId id) const {
    std::lock_guard lock(mutex_);
    if (id < 0 || id >= static_cast<TreeItemId>(items_.size())) return kNoTreeItem;
    return items_[id].parent;
}

std::vector<DriveItem> DriveTree::snapshot() const {
    std::lock_guard lock(mutex_);
    std::vector<DriveItem> out;
    out.reserve(items_.size());
    // Depth first from the root, children in insertion order.
    std::vector<TreeItemId> stack;
    if (!items_.empty()) stack.push_back(computer_);
    while (!stack.empty()) {
        const TreeItemId id = stack.back();
        stack.pop_back();
        out.push_back(items_[id]);
        const auto& kids = items_[id].children;
        // Children are pushed in reverse so they pop in insertion order. Example: children {3, 4}
        // are pushed as 4, then 3, so 3 and its subtree come out before 4.
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
    }
    return out;
}

void DriveTree::setDetails(TreeItemId id, DriveItemDetails details) {
    {
        std::lock_guard lock(mutex_);
        if (id < 0 || id >= static_cast<TreeItemId>(items_.size())) return;
        items_[id].details = std::move(details);
    }
    notify(id);
}

void DriveTree::markFound(TreeItemId id) {
    {
        std::lock_guard lock(mutex_);
        if (id < 0 || id >= static_cast<TreeItemId>(items_.size())) return;
        items_[id].found = true;
    }
    notify(id);
}

void DriveTree::markBeyondEnd(TreeItemId id) {
    {
        std::lock_guard lock(mutex_);
        if (id < 0 || id >= static_cast<TreeItemId>(items_.size())) return;
        items_[id].beyondEnd = true;
    }
    notify(id);
}

void DriveTree::setExpanded(TreeItemId id, bool expanded) {
    {
        std::lock_guard lock(mutex_);
        if (id < 0 || id >= static_cast<TreeItemId>(items_.size())) return;
        items_[id].expanded = expanded;
    }
    notify(id);
}

// Unlike the other setters, this one does not notify, since the disk and partition numbers are not
// part of what is shown.
void DriveTree::setPartitionOf(TreeItemId id, int diskNumber, int partitionIndex) {
    std::lock_guard lock(mutex_);
    if (id < 0 || id >= static_cast<TreeItemId>(items_.size())) return;
    items_[id].diskNumber = diskNumber;
    items_[id].partitionIndex = partitionIndex;
}

void DriveTree::select(TreeItemId id) {
    {
        std::lock_guard lock(mutex_);
        // An out-of-range id clears the selection, but the observer is still called with the id as
        // it was given.
        selected_ = (id >= 0 && id < static_cast<TreeItemId>(items_.size())) ? id : kNoTreeItem;
    }
    notify(id);
}

TreeItemId DriveTree::selected() const {
    std::lock_guard lock(mutex_);
    return selected_;
}

void DriveTree::setObserver(std::function<void(TreeItemId)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

void DriveTree::notify(TreeItemId id) {
    // The observer is copied under the lock and called outside it, so a concurrent setObserver
    // cannot swap it mid-call and the callback can read the tree.
    std::function<void(TreeItemId)> observer;
    {
        std::lock_guard lock(mutex_);
        observer = observer_;
    }
    if (observer) observer(id);
}

}  // namespace vantorell
