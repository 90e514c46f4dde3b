/*
 * Keeps the three-state check boxes of the result tree consistent, and builds slash-separated
 * paths for items. ToggleCheck sets an item's whole subtree through SetSubtree. It then climbs the
 * parent chain, nearest ancestor first, recomputing each ancestor from its children, so every
 * ancestor sees its already updated child.
 */
#include "output/TreeChecks.h"

#include <vector>

namespace vantorell {
namespace {

// Depth-first over the subtree. Children are pushed in reverse so they are popped and set in their
// own order.
void SetSubtree(ResultTree& tree, TreeItemId item, int state) {
    // Iterative, so a deep tree cannot exhaust the stack.
    std::vector<TreeItemId> pending{item};
    while (!pending.empty()) {
        const TreeItemId current = pending.back();
        pending.pop_back();
        tree.setCheckState(current, state);
        const auto children = tree.children(current);
        for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(*it);
    }
}

}  // namespace

void ToggleCheck(ResultTree& tree, TreeItemId item) {
    if (!tree.valid(item)) return;
    const int state = tree.checkState(item);
    // Any state other than kUnchecked, partly checked included, counts as on, so the click clears
    // it.
    const bool uncheck = state != kUnchecked;
    SetSubtree(tree, item, uncheck ? kUnchecked : kChecked);
    // Bounds the climb by the item count, so a parent chain that loops cannot run forever.
    std::size_t guard = tree.itemCount();
    for (TreeItemId ancestor = tree.parent(item); ancestor != kNoTreeItem && guard-- > 0;
         ancestor = tree.parent(ancestor)) {
        bool allAgree = true;
        for (TreeItemId child : tree.children(ancestor)) {
            const int childState = tree.checkState(child);
            // When unchecking, an ancestor stays unchecked only if no child is checked or partly
            // checked. When checking, an ancestor is checked only if every child is fully checked.
            if (uncheck ? childState != kUnchecked : (childState == kUnchecked || childState == kPartlyChecked))
                allAgree = false;
        }
        tree.setCheckState(ancestor, allAgree ? (uncheck ? kUnchecked : kChecked) : kPartlyChecked);
    }
}

std::string ItemPath(const ResultTree& tree, TreeItemId item) {
    if (!tree.valid(item)) return {};
    std::string path = tree.text(item);
    const TreeItemId first = tree.firstItem();
    std::size_t guard = tree.itemCount();
    // The tree's first item is left out of the path, and the climb is bounded by the item count as
    // in ToggleCheck.
    for (TreeItemId ancestor = tree.parent(item); ancestor != kNoTreeItem && ancestor != first && guard-- > 0;
         ancestor = tree.parent(ancestor)) {
        std::string text = tree.text(ancestor);
        if (text.empty() || text.back() != '/') text += "/";
        path = text + path;
    }
    return path;
}

}  // namespace vantorell
