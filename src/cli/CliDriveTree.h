#pragma once
// The drive tree as the command line builds it: the same discovery as the
// windows, over the system's devices.
#include <string>

#include "CliContext.h"
#include "storage/DriveTree.h"
#include "storage/PhysicalDisks.h"

namespace vantorell::cli {

// Sets the mode and refreshes the tree (disks, their partitions, drives).
void BuildDriveTree(CliContext& context, DriveTree& tree, int mode);
// The item of a removable disk, or kNoTreeItem.
TreeItemId FindDiskItem(const DriveTree& tree, int diskNumber);
// The item of a lettered drive, or kNoTreeItem.
TreeItemId FindDriveItem(const DriveTree& tree, char letter);
// The tree, or one item and its children, as JSON (label, kind, image,
// colour, details rows, children).
nlohmann::json DriveItemJson(const AppState& state, const DriveTree& tree, TreeItemId id);
const char* DriveItemKindName(DriveItemKind kind);
// A details label as a JSON key: "1. Disk Number : " -> "diskNumber".
std::string PropertyKey(const std::string& label);

}  // namespace vantorell::cli
