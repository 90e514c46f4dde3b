#pragma once
// How the drive picker shows the drive tree: the image of each kind of item,
// the colour of the partitions that the partition search found, and the
// details rows of the selected item.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/DriveState.h"
#include "storage/DriveTree.h"

namespace vantorell {

// Indexes into the tree's image list.
constexpr int kImageComputer = 0;
constexpr int kImageLogicalRoot = 1;
constexpr int kImagePartition = 2;
constexpr int kImageDisk = 3;
constexpr int kImagePhysicalRoot = 3;
constexpr int kImageLogicalDrive = 0;  // the tree's default image
constexpr int kImageRecognised = 1;

// The colour of partitions found by the partition search (0x00RRGGBB).
constexpr std::uint32_t kFoundPartitionColour = 0x008000;
// The colour of partitions that reach past the disk's end (grey).
constexpr std::uint32_t kBeyondEndColour = 0x808080;

// The image of an item of this kind.
int DriveItemImage(DriveItemKind kind);
// The colour of an item's text, when it has one of its own.
std::optional<std::uint32_t> DriveItemColour(const DriveItem& item);
// The text an item is shown with: its label, and for a partition that
// reaches past the disk's end " - beyond the end of the disk" after it.
std::string DriveItemDisplayText(const DriveItem& item);

// One row of the details list ("Name", "Value").
struct DetailsRow {
    std::string name;
    std::string value;
};

// The details rows of an item: 13 for a disk, 7 for a partition (8 with the
// note of one that reaches past the disk's end), 9 for a logical drive, none
// for the roots.
std::vector<DetailsRow> DriveItemDetailsRows(const DriveState& state, const DriveTree& tree, TreeItemId id);

}  // namespace vantorell
