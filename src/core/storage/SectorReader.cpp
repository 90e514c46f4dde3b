#include "storage/SectorReader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/Prompt.h"
#include "storage/DeviceMap.h"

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

bool SectorOffsetFits(std::uint64_t startSector, std::uint64_t sector) {
    constexpr std::uint64_t kLastSector = static_cast<std::uint64_t>(INT64_MAX) >> 9;
    return startSector <= kLastSector && sector <= kLastSector - startSector;
}

int ReadSectorsNative(const DeviceMap& map, const std::string& devicePath, std::uint64_t firstSector,
                      std::int32_t count, void* buffer) {
    if (count < 0 || !buffer) return 0;
    const auto entry = map.find(devicePath);
    if (!entry) return 0;
    if (entry->unreadable) {
        for (std::int32_t i = 0; i < count; ++i)
            if (entry->unreadable(firstSector + static_cast<std::uint64_t>(i))) return 0;
    }
    const int fd = ::open(entry->linuxPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    std::uint64_t bytes = static_cast<std::uint64_t>(count) * kSectorSize;
    // A stretch of a larger file ends where the stretch ends, like a device.
    if (entry->sectorCount) {
        const std::uint64_t left = firstSector < entry->sectorCount ? entry->sectorCount - firstSector : 0;
        bytes = std::min<std::uint64_t>(bytes, left * kSectorSize);
    }
    // A sector whose byte offset does not fit a 64-bit file position names
    // nothing; shifting it would wrap round to a small, wrong sector.
    if (!SectorOffsetFits(entry->startSector, firstSector)) {
        ::close(fd);
        return 0;
    }
    const std::uint64_t offset = (entry->startSector + firstSector) << 9;
    bool ok = true;
    auto* out = static_cast<unsigned char*>(buffer);
    std::uint64_t done = 0;
    while (ok && done < bytes) {
        const ssize_t got = ::pread(fd, out + done, bytes - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            ok = false;
        } else if (got == 0) {
            break;  // end of the device: the rest of the buffer stays as it was
        } else {
            done += static_cast<std::uint64_t>(got);
        }
    }
    ::close(fd);
    return ok ? 1 : 0;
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
