#pragma once
// Scan targets named on the command line. A Linux path names what it opens:
// a disk or card by its node ("/dev/sdb", "/dev/mmcblk0"), a partition by its
// node ("/dev/sdb1", "/dev/mmcblk0p1": partition 1 of its disk's table), a
// whole-disk image by its path ("card.img"), and "card.img/partition:K" the
// K-th partition of an image. A node or image that discovery left out is
// attached as the next disk. The drive tree's own names stay: "disk:N",
// "disk:N/partition:K" (K as in the label "Partition - K ( ... )"),
// "drive:E:" (a logical drive; "drive:E:/physical" scans its stretch of its
// physical disk instead) and "E:".
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "CliContext.h"
#include "storage/DriveTree.h"
#include "storage/ImageCheck.h"
#include "common/Result.h"

namespace vantorell::cli {

// How a command's --help names the targets it takes.
inline constexpr const char* kTargetHelp =
    "A device node (/dev/sdb, /dev/sdb1, /dev/mmcblk0p1), an image file, IMAGE/partition:K, "
    "or the drive tree's disk:N, disk:N/partition:K, drive:E:; none: the one image attached with --image";

struct ResolvedTarget {
    std::string devicePath;         // what the engines read
    std::string fsName;             // "FAT16", "FAT32", "NTFS" or "Unknown"
    std::uint64_t firstSector = 0;  // from sector 0 of devicePath
    std::uint64_t lastSector = 0;
    std::uint64_t itemStart = 0;
    std::uint64_t itemEnd = 0;
    bool logicalOnPhysical = false;
    int diskNumber = -1;            // -1 for a logical drive
    bool wholeDisk = false;         // the bare disk, from its sector 0
};

// The texts that name a disk, partition or logical-drive item of the tree
// ("disk:0", "disk:0/partition:1", "drive:D:"); empty for other items.
std::string TargetTextOf(const DriveTree& tree, TreeItemId id);
// Every target of the tree, in tree order.
std::vector<std::string> TargetTexts(const DriveTree& tree);

// The drive tree's name of a target ("disk:N", "disk:N/partition:K",
// "drive:E:") given by its Linux path or by that name; attaches an image
// or node not attached yet. Refuses a name that names nothing
// (ErrorCode::Invalid, with the reason).
[[nodiscard]] Result<std::string> CanonicalTargetName(CliContext& context, const std::string& givenName);

// Resolves a target name against the attached devices (building the drive
// tree where needed). For Basic and Deep Search a disk whose table holds one
// partition means that partition (said on standard error), one with several
// is refused with their list, unless --whole-disk asks for the bare disk.
// On success the state's devicePath, currentDisk and
// target fields are set for the given mode.
// A partition search it runs on a bare disk ends on `stop`.
[[nodiscard]] Result<ResolvedTarget> ResolveTarget(CliContext& context, const std::string& name, int mode,
                                                   std::stop_token stop = {});

// The file system named by the boot sector at the target's first sector
// ("FAT32", "FAT16", "NTFS" or "Unknown"), for targets the drive tree did not
// name.
std::string FileSystemAtTargetStart(AppState& state);

// A command given no target takes the one image that --image or --volume
// attached. Without that image (none or several attached) the refusal is
// printed and its exit code (2) returned.
[[nodiscard]] std::optional<int> TakeOnlyAttachedImage(CliContext& context, std::string& target);

// Prints a failed resolution and returns its exit code: 2 for a name that
// names nothing (the message lists the valid targets), 1 otherwise.
int ReportTargetError(CliContext& context, const Error& error);

// "no FAT, exFAT or NTFS file system found on TARGET".
std::string NoFileSystemMessage(const std::string& target);

}  // namespace vantorell::cli
