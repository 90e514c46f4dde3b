#pragma once
// Scan targets named on the command line: "disk:N" (a whole disk),
// "disk:N/partition:K" (K as in the label "Partition - K ( ... )") and
// "drive:E:" (a logical drive; "drive:E:/physical" scans its stretch of its
// physical disk instead). "E:" names drive E:, and a Linux path names what it
// opens: an attached device or image ("/dev/sdb", "card.img"), a partition of
// an attached disk ("/dev/sdb1"); an image file not attached yet is attached
// as the next disk.
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "CliContext.h"
#include "storage/DriveTree.h"
#include "storage/ImageCheck.h"
#include "common/Result.h"

namespace vantorell::cli {

struct ResolvedTarget {
    std::string devicePath;         // what the engines read
    std::string fsName;             // "FAT16", "FAT32", "NTFS" or "Unknown"
    std::uint64_t firstSector = 0;  // from sector 0 of devicePath
    std::uint64_t lastSector = 0;
    std::uint64_t itemStart = 0;
    std::uint64_t itemEnd = 0;
    bool logicalOnPhysical = false;
    int diskNumber = -1;            // -1 for a logical drive
};

// The texts that name a disk, partition or logical-drive item of the tree
// ("disk:0", "disk:0/partition:1", "drive:D:"); empty for other items.
std::string TargetTextOf(const DriveTree& tree, TreeItemId id);
// Every target of the tree, in tree order.
std::vector<std::string> TargetTexts(const DriveTree& tree);

// Resolves a target name against the attached devices (building the drive
// tree where needed). On success the state's devicePath, currentDisk and
// target fields are set for the given mode.
// A partition search it runs on a bare disk ends on `stop`.
[[nodiscard]] Result<ResolvedTarget> ResolveTarget(CliContext& context, const std::string& name, int mode,
                                                   std::stop_token stop = {});

// The file system named by the boot sector at the target's first sector
// ("FAT32", "FAT16", "NTFS" or "Unknown"), for targets the drive tree did not
// name.
std::string FileSystemAtTargetStart(AppState& state);

// Prints a failed resolution and returns its exit code: 2 for a name that
// names nothing (the message lists the valid targets), 1 otherwise.
int ReportTargetError(CliContext& context, const Error& error);

// "no FAT, exFAT or NTFS file system found on TARGET".
std::string NoFileSystemMessage(const std::string& target);

}  // namespace vantorell::cli
