#pragma once
// Whole-sector reads from the devices under recovery. Nothing here can write:
// every open is O_RDONLY | O_CLOEXEC.
#include <array>
#include <cstdint>
#include <string>

#include "storage/DeviceMap.h"

namespace vantorell {

class Prompt;

// How the device paths of a run become readable devices: the device map and
// the device the current scan reads.
struct SectorAccess {
    SectorAccess();
    SectorAccess(const SectorAccess&) = delete;
    SectorAccess& operator=(const SectorAccess&) = delete;

    std::array<std::string, kMaxPhysicalDrives> physicalDrivePaths;
    DeviceMap deviceMap;
    // Where the engines' own messages go.
    Prompt* prompt = nullptr;
    std::string devicePath;
    std::string logicalDevicePath;
};

// Reads count sectors from firstSector of the device that devicePath names
// into buffer (at least count * 512 bytes), through the device map: the file
// held open while a DeviceMap::Hold lives, else opened for this read.
// Returns nonzero on success, 0 on failure; a read that runs past the end of
// the device succeeds and leaves the rest of the buffer untouched.
int ReadSectors(const SectorAccess& access, const std::string& devicePath, std::uint64_t firstSector,
                std::int32_t count, void* buffer);

// The same over a device map alone.
int ReadSectorsNative(const DeviceMap& map, const std::string& devicePath, std::uint64_t firstSector,
                      std::int32_t count, void* buffer);

}  // namespace vantorell
