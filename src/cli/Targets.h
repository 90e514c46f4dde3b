#pragma once
// Scan targets named on the command line: "disk:N" (a whole disk),
// "disk:N/partition:K" (K as in the label "Partition - K ( ... )") and
// "drive:E:" (a logical drive; "drive:E:/physical" scans its stretch of its
// physical disk instead).
#include <string>

#include "CliContext.h"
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

// Resolves a target name against the attached devices (building the drive
// tree where needed). On success the state's devicePath, currentDisk and
// target fields are set for the given mode.
[[nodiscard]] Result<ResolvedTarget> ResolveTarget(CliContext& context, const std::string& name, int mode);

// The file system named by the boot sector at the target's first sector
// ("FAT32", "FAT16", "NTFS" or "Unknown"), for targets the drive tree did not
// name.
std::string FileSystemAtTargetStart(AppState& state);

}  // namespace vantorell::cli
