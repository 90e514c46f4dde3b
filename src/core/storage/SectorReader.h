#pragma once
// Whole-sector reads from the devices under recovery. Nothing here can write:
// every open is O_RDONLY | O_CLOEXEC.
#include <array>
#include <cstdint>
#include <mutex>
#include <string>

#include "storage/DeviceMap.h"

namespace vantorell {

class Prompt;

// 'N': the native device handle; 'F': the external sector library.
enum class SectorBackend : char { Native = 'N', External = 'F' };

// Chooses the back-end from the platform's family; only the Windows 95 family
// (platform id 1) used 'F', so Linux always gets 'N'.
SectorBackend ChooseSectorBackend(int platformId = 2);

// The lazily loaded external library "disk32.dll" with its "ReadDisk32".
class ExternalSectorLibrary {
public:
    using ReadDisk32Fn = int (*)(int drive, int, int, int, int count, void* buffer, int firstSector, int);
    // Loads on first use; a failed attempt is not remembered. The library name
    // can be changed for tests.
    ReadDisk32Fn function(Prompt* prompt);
    void setLibraryName(std::string name) { libraryName_ = std::move(name); }

private:
    std::mutex mutex_;
    std::string libraryName_ = "disk32.dll";
    void* handle_ = nullptr;
    ReadDisk32Fn function_ = nullptr;
};

// How the device paths of a run become readable devices: the back-end, the
// device map and the device the current scan reads.
struct SectorAccess {
    SectorAccess();
    SectorAccess(const SectorAccess&) = delete;
    SectorAccess& operator=(const SectorAccess&) = delete;

    SectorBackend backend = SectorBackend::Native;
    std::array<std::string, kMaxPhysicalDrives> physicalDrivePaths;
    DeviceMap deviceMap;
    ExternalSectorLibrary externalSectorLibrary;
    // Where the engines' own messages go (the 'F' back-end's two messages).
    Prompt* prompt = nullptr;
    std::string devicePath;
    std::string logicalDevicePath;
};

// Reads count sectors from firstSector of the device that devicePath names
// into buffer (at least count * 512 bytes). Opens and closes the device on
// every call. Returns nonzero on success, 0 on failure; a read that runs past
// the end of the device succeeds and leaves the rest of the buffer untouched.
int ReadSectors(SectorAccess& access, std::string devicePath, std::uint64_t firstSector, std::int32_t count,
                void* buffer);

// Back-end 'N' alone, over a device map.
int ReadSectorsNative(const DeviceMap& map, const std::string& devicePath, std::uint64_t firstSector,
                      std::int32_t count, void* buffer);

}  // namespace vantorell
