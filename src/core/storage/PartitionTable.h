#pragma once
// Walks a disk's partition table (the classic table with its chain of
// extended boot records, or the GUID table that a protective entry points
// to), names each partition from its first sector or its type code, records
// it in the disk's PartitionList row and adds it to the drive tree.
#include <cstdint>
#include <string>

#include "storage/DriveState.h"

namespace vantorell {

class DriveTree;

// Which device the walk reads: the current disk's physical path, or the
// logical device path of the state.
enum class TablePathKind { Physical, Logical };

// A primary entry whose first sector lies within this many sectors of the
// disk's end is passed over (the rest of the table is still walked); on
// disks under 64 MiB the margin does not apply. An entry that reaches past
// the disk's end is listed all the same, marked as such.
constexpr std::int64_t kEndOfDiskMargin = 0x6000;
constexpr std::uint64_t kSmallDiskSectors = 131072;  // 64 MiB
// The protective entry of a GUID-partitioned disk.
constexpr std::uint8_t kGptProtectiveType = 0xEE;
// Extended boot records read at most for one chain.
constexpr int kMaxExtendedRecords = 128;

// Walks the classic table at tableSector of the disk state.currentDisk.
void WalkPartitionTable(DriveState& state, DriveTree& tree, std::uint64_t tableSector, std::uint64_t diskTotalSectors,
                        TreeItemId parentItem, TablePathKind pathKind);
// Walks the GUID table from its header (sector 1, or the backup at the
// disk's last sector when the primary or its entries fail their checks).
// Every used entry is named: by its first sector's signature, else by its
// type GUID. With neither header sound, the fixed walk below is used.
void WalkGpt(DriveState& state, DriveTree& tree, std::uint64_t diskTotalSectors, TreeItemId parentItem,
             TablePathKind pathKind);
// Walks the GUID table's entries from firstEntrySector up to sector 33.
// Partitions end one past their last LBA (the last LBA is inclusive).
void WalkGptEntries(DriveState& state, DriveTree& tree, std::uint64_t firstEntrySector, TreeItemId parentItem,
                    TablePathKind pathKind, std::uint64_t diskTotalSectors = 0);

// Adds a named partition to the row of diskNumber and the tree (label
// "Partition - N ( fs )"), marked when it reaches past the disk's end. False
// when the row already holds 26 partitions.
bool AddNamedPartition(DriveState& state, DriveTree& tree, int diskNumber, const std::string& fsName,
                       std::uint64_t startSector, std::uint64_t endSector, TreeItemId parentItem,
                       bool beyondEnd = false);

}  // namespace vantorell
