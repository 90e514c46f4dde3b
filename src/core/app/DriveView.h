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

// What Linux calls an item, shown beside the tree's own text: a disk's node,
// reader and size ("/dev/sdb · Generic SD/MMC · 64.00 MB", an attached image
// by its file name), a partition's node, label, file system and mount point
// (from the volume the kernel or the image shows there), a logical drive's
// likewise. Empty for the roots and for what nothing is known of.
std::string LinuxFactsText(const DriveState& state, const DriveTree& tree, TreeItemId id);

// The partition item under "Physical Drives" that a logical drive is: the
// same disk from the same first sector (the same bytes, whichever is read).
// kNoTreeItem for a volume image, a drive on a dynamic disk or a drive whose
// partition is not in the tree.
TreeItemId PartitionItemOfDrive(const DriveState& state, const DriveTree& tree, TreeItemId drive);
// The logical drive that a partition item is, or kNoTreeItem.
TreeItemId DriveItemOfPartition(const DriveState& state, const DriveTree& tree, TreeItemId partition);

// How a logical drive is scanned when the user is not asked to choose: a
// drive on a dynamic disk reads other bytes logically than physically, so
// the question is put (nothing here); a drive that lies on a disk of the
// tree is scanned there (1, "Perform Physical Scan", the same bytes as its
// partition); a drive on no disk of the tree (a volume image) is read
// through its own path (0, "Perform Logical Scan").
std::optional<int> LogicalChoiceWithoutQuestion(const DriveItemDetails& drive);

}  // namespace vantorell
