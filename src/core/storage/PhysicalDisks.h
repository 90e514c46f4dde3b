#pragma once
// Finds the removable physical disks: the block devices of the device map
// (numbered by their order by kernel name) and the attached disk images,
// described by udev, and enters each removable one in the drive tree with
// its partitions.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "storage/BlockDevices.h"
#include "storage/DriveState.h"
#include "storage/DeviceMap.h"

namespace vantorell {

class DriveTree;

// Where the prober looks; tests give devices and a mount table of their own.
struct DiscoveryRoots {
    std::shared_ptr<const BlockDevices> devices;  // the system's when empty
    std::string mountsFile = "/proc/self/mounts";
};

constexpr int kMediaRemovable = 11;
constexpr int kMediaFixed = 12;
// Disk numbers 0 to 24 are examined.
constexpr int kExaminedDisks = 25;

// Bus-type indexes used on Linux.
constexpr int kBusUnknown = 0;
constexpr int kBusScsi = 1;
constexpr int kBusUsb = 7;
constexpr int kBusSata = 11;
constexpr int kBusSd = 12;
constexpr int kBusNvme = 17;
// The text of a bus-type index ("USB", ...; empty from 13 on).
std::string BusTypeText(int index);

struct PhysicalDiskInfo {
    int number = 0;
    std::uint64_t cylinders = 0;
    int mediaType = 0;
    std::uint32_t tracksPerCylinder = 0;
    std::uint32_t sectorsPerTrack = 0;
    std::uint32_t bytesPerSector = 512;
    std::uint64_t sizeBytes = 0;
    std::uint64_t totalSectors = 0;
    std::string busText;
    std::string vendor, product, revision, serial;
    std::string model;
    std::string mediaText;
    std::string label;
    // Where it came from.
    DeviceEntry entry;
    std::string blockName;  // "sdb"; empty for an image
};

// Probes one entry of the device map; `facts` describe a block device's disk
// (nothing known of it when absent). Nothing when its size is unknown.
// `map`, when given, is the map the entry belongs to: its held file is read.
std::optional<PhysicalDiskInfo> ProbePhysicalDisk(const DeviceEntry& entry, int number,
                                                  const std::optional<BlockDiskFacts>& facts,
                                                  const DeviceMap* map = nullptr);
// model: vendor + " " + product (or product), + " " + bus + " Device".
std::string MakeDiskModel(const std::string& vendor, const std::string& product, const std::string& busText);
// "Removable Media", "External hard disk media", "Fixed hard disk media" or empty.
std::string MediaText(int mediaType, const std::string& busText);

// Probes disks 0 to 24 and enters the removable ones in the tree, walking
// their tables; returns the disks entered.
std::vector<PhysicalDiskInfo> EnumeratePhysicalDisks(DriveState& state, DriveTree& tree, const DiscoveryRoots& roots);

// The whole refresh: empties the tree and the lists, lists the disks, then
// the logical drives.
void RefreshDriveTree(DriveState& state, DriveTree& tree, const DiscoveryRoots& roots);

}  // namespace vantorell
