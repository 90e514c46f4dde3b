#pragma once
// What the drive picker, the partition search and the scan starters know of
// the selection: the selected disk or logical drive, the named partitions of
// every disk, the disks without partitions, and the range a scan works on.
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "common/RecoveryMode.h"
#include "common/TreeItem.h"
#include "storage/DeviceMap.h"
#include "storage/SectorReader.h"
#include "storage/FileSystemKind.h"

namespace vantorell {

constexpr int kMaxPartitionsPerDisk = 26;

struct PartitionRecord {
    TreeItemId treeItem = kNoTreeItem;
    std::uint64_t startSector = 0;  // from sector 0 of the disk
    std::uint64_t endSector = 0;    // one past the partition's last sector
    int index = 0;                  // 0-based naming index
    // The table gives the partition more sectors than the disk has (a cut
    // image, a card that reports less than it was partitioned with): it is
    // listed with its stated start and size, and only the part on the disk
    // is read.
    bool beyondEnd = false;
};

// The text that marks such a partition wherever it is shown.
constexpr const char* kBeyondEndText = "beyond the end of the disk";

// Where reading a partition stops: its end, or the disk's end when the
// partition reaches past it (diskTotalSectors 0: unknown, no limit).
inline std::uint64_t ReadableEnd(const PartitionRecord& part, std::uint64_t diskTotalSectors) {
    if (diskTotalSectors != 0 && part.endSector > diskTotalSectors) return diskTotalSectors;
    return part.endSector;
}

// The named partitions of one disk.
struct PartitionRow {
    int count = 0;
    std::array<std::string, kMaxPartitionsPerDisk> fsName;
    std::array<PartitionRecord, kMaxPartitionsPerDisk> part;
};

// A removable disk on which no partition was found, queued for the partition
// search of Basic and Deep Search.
struct BareDisk {
    int diskNumber = 0;
    std::uint64_t cylinders = 0;
    std::uint32_t tracksPerCylinder = 0;
    std::uint32_t sectorsPerTrack = 0;
    TreeItemId treeItem = kNoTreeItem;
    std::uint64_t totalSectors = 0;
};

// What a scan works on; set when a scan starts and saved in the recovery log.
struct ScanTarget {
    std::uint16_t disk = 0;
    std::string fsName;        // "FAT12", "FAT16", "FAT32", "exFAT", "NTFS" or "Unknown"
    std::string modeName;      // "Basic Search", ...
    std::uint64_t startSector = 0;
    std::uint64_t endSector = 0;
    std::uint32_t reserved = 0;
    std::uint64_t itemStart = 0;
    std::uint64_t itemEnd = 0;
    std::uint64_t endByte = 0;

    [[nodiscard]] FsKind kind() const { return FsKindOf(fsName); }
};

struct DriveState : SectorAccess {
    // Mode and selection.
    int mode = kModeNone;
    std::string selectionKind;  // "Physical Drives", "Hard Disk", "Logical", "part" or empty
    std::atomic<int> driveTreeBusy{0};
    std::uint16_t currentDisk = 0;
    std::uint64_t diskTotalSectors = 0;
    std::uint64_t diskStartSector = 0;
    std::array<PartitionRow, kMaxPhysicalDrives> partitionList;
    std::vector<BareDisk> bareDisks;
    std::vector<std::string> diskIdentities;
    std::vector<std::string> logicalIdentities;
    std::string diskModel;
    std::string diskIdentity;
    bool logicalOnPhysical = false;
    std::uint64_t diskSizeMiB = 0;
    // Where the selected logical drive lies on its physical disk.
    int extentDisk = 0;
    bool extentDynamic = false;
    std::uint64_t extentStart = 0;
    std::uint64_t extentEnd = 0;

    // Partition search.
    int partitionsFound = 0;
    std::atomic<int> partitionSearchActive{0};
    bool silentPartitionSearch = false;

    // The current scan.
    ScanTarget target;
};

}  // namespace vantorell
