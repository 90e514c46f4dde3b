#pragma once
// The check boxes of the result tree and the path text of a folder item.
#include <string>

#include "fsrecovery/ResultTree.h"

namespace vantorell {

// A click on an item's check box: a checked or partly checked item (or one
// without a state) is unchecked with its whole subtree, an unchecked one is
// checked with its whole subtree; then every ancestor becomes unchecked or
// checked when all its children agree, else partly checked.
void ToggleCheck(ResultTree& tree, TreeItemId item);

// The item's text preceded by the text of each ancestor below the tree's
// first item, each followed by "/" unless it ends with one:
// Camera under DCIM under Root gives "DCIM/Camera".
std::string ItemPath(const ResultTree& tree, TreeItemId item);

}  // namespace vantorell
