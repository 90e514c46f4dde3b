#pragma once
// Handles to the items of the toolkit-neutral tree models (the drive tree,
// the result tree) that the engines fill and the front ends show.

namespace vantorell {

// A handle to an item of a tree model; -1 is no item.
using TreeItemId = int;
constexpr TreeItemId kNoTreeItem = -1;

}  // namespace vantorell
