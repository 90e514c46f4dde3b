#pragma once
// Walks a disk's partition table (the classic table with its chain of
// extended boot records, or the GUID table that a protective entry points
// to), names each partition from its first sector or its type code, records
// it in the disk's PartitionList row and adds it to the drive tree.
#include <cstdint>
#include <string>

#include "app/AppState.h"

namespace vantorell {

class DriveTree;

// Which device the walk reads: the current disk's physical path, or the
// logical device path of the state.
enum class TablePathKind { Physical, Logical };

// A primary entry whose first sector lies within this many sectors of the
// disk's end (or beyond it) ends the walk.
constexpr std::int64_t kEndOfDiskMargin = 0x6000;
// Extended boot records read at most for one chain.
constexpr int kMaxExtendedRecords = 128;

// Walks the classic table at tableSector of the disk state.currentDisk.
void WalkPartitionTable(AppState& state, DriveTree& tree, std::uint64_t tableSector, std::uint64_t diskTotalSectors,
                        TreeItemId parentItem, TablePathKind pathKind);
// Walks the GUID table's entries from firstEntrySector up to sector 33.
void WalkGptEntries(AppState& state, DriveTree& tree, std::uint64_t firstEntrySector, TreeItemId parentItem,
                    TablePathKind pathKind);

// Adds a named partition to the row of diskNumber and the tree (label
// "Partition - N ( fs )"). False when the row already holds 26 partitions.
bool AddNamedPartition(AppState& state, DriveTree& tree, int diskNumber, const std::string& fsName,
                       std::uint64_t startSector, std::uint64_t endSector, TreeItemId parentItem);

}  // namespace vantorell
