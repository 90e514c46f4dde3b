#pragma once
// Partition recognition inside a logical drive (Deep Search's "Search More
// Partitions" on a drive item): every sector of the drive is read, and every
// NTFS, FAT16 or FAT32 boot sector found becomes a row of the window's
// RecognisedTable and a "Recognised%d - <size> - <file system>" item under
// the drive in the drive tree.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "storage/DriveState.h"
#include "common/RecoveryTable.h"

namespace vantorell {

class DriveTree;
class ProgressSink;
class Prompt;

// RecognisedTable columns, in order.
namespace recognised_col {
enum : std::size_t {
    SNo, FoundFileSystem, FileSystemName, StartSector, EndSector, Size, Spf, Spc, RootSec, RootStartSec,
    ReserveSecStart, Cluster0Start, FirstFat, SecondFat, TotalSectors, PartType
};
}

// A new, empty RecognisedTable.
RecoveryTable MakeRecognisedTable();

// "Log|" + the drive's device path + "|": the key of the rows of one drive.
std::string RecognitionSourceKey(const std::string& devicePath);

struct RecognisedPartition {
    std::size_t row = 0;
    TreeItemId item = kNoTreeItem;
    std::string itemText;  // "Recognised1 - 16.00 MB - NTFS"
    std::string fsName;    // "NTFS", "FAT16" or "FAT32"
    std::uint64_t startSector = 0;
    std::uint64_t endSector = 0;
};

struct RecognitionResult {
    std::vector<RecognisedPartition> added;
    bool opened = false;
    bool stopped = false;
    std::string message;  // the closing message, also shown through the prompt
};

// Reads sectors 0 to `endSector` of the drive item's device in blocks of
// 1,024 sectors and adds what it recognises (a partition already in the
// table for this drive, same file system, start and end, adds nothing). The
// items go under `driveItem`; the last one added is selected.
RecognitionResult RecognisePartitions(DriveState& state, DriveTree& tree, TreeItemId driveItem,
                                      RecoveryTable& recognised, ProgressSink& progress, Prompt& prompt,
                                      std::stop_token stop = {});

// The row behind a recognised item of a drive: matched by the drive's key
// and the item's text up to " - ".
std::optional<std::size_t> FindRecognisedRow(const RecoveryTable& recognised, const std::string& driveDevicePath,
                                             const std::string& itemText);

}  // namespace vantorell
