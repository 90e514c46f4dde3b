#pragma once
// The removable logical drives: the volumes on removable disks (lettered
// here, each time the tree is built) and the attached volume images, with
// their label, file system, serial, free space and where they lie on their
// physical disk.
#include <cstdint>
#include <string>
#include <vector>

#include "storage/DriveState.h"
#include "storage/PhysicalDisks.h"

namespace vantorell {

class DriveTree;

struct LogicalDriveInfo {
    std::string root;          // "E:\"
    std::string volumeLabel;
    std::string serial;
    std::string fsName;
    std::uint64_t totalBytes = 0;
    std::uint64_t totalSectors = 0;
    std::string sizeText;      // trimmed size, or "Unknown Size "
    std::string freeSpaceText; // trimmed size, or "Unknown" when not mounted
    std::string volumePath;    // "\\.\E:"
    std::string label;
    int extentDisk = 0;
    std::uint64_t extentStart = 0;
    std::uint64_t extentEnd = 0;
    bool dynamic = false;
};

// Gives a letter to every volume of the removable disks: each partition, or
// the whole disk when it holds a file system without a table. Letters that
// an earlier refresh gave are taken back first; attached volume images keep
// theirs.
void AttachRemovableVolumes(DriveState& state, const std::vector<PhysicalDiskInfo>& disks, const DiscoveryRoots& roots);

// Lists the lettered drives in letter order under "Logical Drives"; the
// filter "ALL" lists every drive, a letter ("E") that one only.
std::vector<LogicalDriveInfo> ListLogicalDrives(DriveState& state, DriveTree& tree, const DiscoveryRoots& roots,
                                                const std::string& filter);

// Where a lettered drive lies on a physical disk (extent fields), and whether
// that disk is dynamic. False when the drive maps onto no attached disk.
bool MapDiskExtents(DriveState& state, const DiscoveryRoots& roots, char letter, LogicalDriveInfo& info);

// Whether the disk's table (classic or GUID) holds a dynamic-disk entry.
bool DiskIsDynamic(DriveState& state, int diskNumber);

}  // namespace vantorell
