#include "storage/SectorReader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>

#include "common/Prompt.h"
#include "storage/DeviceMap.h"
#include "storage/DirectReader.h"

namespace vantorell {

SectorAccess::SectorAccess() {
    for (int n = 0; n < kMaxPhysicalDrives; ++n) physicalDrivePaths[n] = PhysicalDrivePath(n);
}

SectorBackend ChooseSectorBackend(int platformId) {
    return platformId == 1 ? SectorBackend::External : SectorBackend::Native;
}

ExternalSectorLibrary::ReadDisk32Fn ExternalSectorLibrary::function(Prompt* prompt) {
    std::lock_guard lock(mutex_);
    if (function_) return function_;
    if (!handle_) handle_ = dlopen(libraryName_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        if (prompt) prompt->message("disk32.dll not found.");
        return nullptr;
    }
    function_ = reinterpret_cast<ReadDisk32Fn>(dlsym(handle_, "ReadDisk32"));
    if (!function_) {
        if (prompt) prompt->message("Readdisk32 function not found.");
        dlclose(handle_);
        handle_ = nullptr;
    }
    return function_;
}

int ReadSectorsNative(const DeviceMap& map, const std::string& devicePath, std::uint64_t firstSector,
                      std::int32_t count, void* buffer) {
    if (count < 0 || !buffer) return 0;
    // A damaged sector anywhere in the request fails it before the buffer is
    // touched.
    if (const auto entry = map.find(devicePath); entry && entry->unreadable) {
        for (std::int32_t i = 0; i < count; ++i)
            if (entry->unreadable(firstSector + static_cast<std::uint64_t>(i))) return 0;
    }
    auto source = OpenDeviceSource(map, devicePath);
    if (!source) return 0;
    // Only the sectors the device has are read: past its end the caller's
    // buffer keeps what it held.
    const std::uint64_t total = (*source)->sectorCount();
    const std::uint64_t sectors =
        firstSector < total ? std::min<std::uint64_t>(static_cast<std::uint64_t>(count), total - firstSector) : 0;
    if (sectors == 0) {
        const auto entry = map.find(devicePath);
        return entry && SectorOffsetFits(entry->startSector, firstSector) ? 1 : 0;
    }
    auto got = (*source)->read(firstSector, std::span(static_cast<std::uint8_t*>(buffer), sectors * kSectorSize));
    return got ? 1 : 0;
}

int ReadSectors(SectorAccess& access, std::string devicePath, std::uint64_t firstSector, std::int32_t count,
                void* buffer) {
    if (access.backend == SectorBackend::Native)
        return ReadSectorsNative(access.deviceMap, devicePath, firstSector, count, buffer);

    auto read = access.externalSectorLibrary.function(access.prompt);
    if (!read) return 0;
    // The disk digit of "\\.\PhysicalDrive%d" is at index 17; only disks 0 to 3
    // (BIOS drives 0x80 to 0x83) can be read this way.
    if (devicePath.size() < 18) return 0;
    const char digit = devicePath[17];
    if (digit < '0' || digit > '3' || devicePath.size() != 18) return 0;
    const int drive = 0x80 + (digit - '0');
    return read(drive, 0, 0, 1, count, buffer, static_cast<int>(static_cast<std::uint32_t>(firstSector)), 1);
}

}  // namespace vantorell
