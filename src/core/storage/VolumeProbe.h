#pragma once
// What libblkid says about a volume (label, file system, serial) and about a
// disk's partitions, and where a volume is mounted.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/DeviceMap.h"

namespace vantorell {

struct VolumeFacts {
    std::string label;
    std::string fsName;   // "FAT32", "FAT16", "NTFS", others as blkid reports, "Unknown" when none
    std::string serial;   // upper-case hexadecimal without separators
    bool found = false;   // a file system was recognised
};

// Probes the file system of a device entry (a stretch of a file or a whole
// device), reading only.
VolumeFacts ProbeVolume(const DeviceEntry& entry);
// The same through the file `map` holds open for the entry (one open of a
// medium per scan while a DeviceMap::Hold lives).
VolumeFacts ProbeVolume(const DeviceEntry& entry, const DeviceMap* map);

struct ProbedPartition {
    int number = 0;                // the table's own numbering
    std::uint64_t startSector = 0;
    std::uint64_t sectorCount = 0;
};

// The partitions (extended containers left out) of the table on a device;
// empty when it has no table.
std::vector<ProbedPartition> ProbePartitions(const DeviceEntry& entry);
std::vector<ProbedPartition> ProbePartitions(const DeviceEntry& entry, const DeviceMap* map);

// The file-system name as the system shows it, from blkid's TYPE and VERSION.
std::string DisplayFsName(const std::string& type, const std::string& version);
// "ABCD-1234" -> "ABCD1234".
std::string DisplaySerial(const std::string& uuid);

// The mount point of a device node in a mounts file, or nothing.
std::optional<std::string> FindMountPoint(const std::string& mountsFile, const std::string& devicePath);
// Free bytes of the file system mounted at a folder, or nothing.
std::optional<std::uint64_t> FreeBytesAt(const std::string& mountPoint);

}  // namespace vantorell
