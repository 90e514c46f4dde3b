#include "storage/SectorReader.h"

#include <algorithm>
#include <span>

#include "storage/DeviceMap.h"
#include "storage/DirectReader.h"

namespace vantorell {

SectorAccess::SectorAccess() {
    for (int n = 0; n < kMaxPhysicalDrives; ++n) physicalDrivePaths[n] = PhysicalDrivePath(n);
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

int ReadSectors(const SectorAccess& access, const std::string& devicePath, std::uint64_t firstSector,
                std::int32_t count, void* buffer) {
    return ReadSectorsNative(access.deviceMap, devicePath, firstSector, count, buffer);
}

}  // namespace vantorell
