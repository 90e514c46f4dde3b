#pragma once
// The sequential reader of the long scans: the device is opened once
// (read-only), read in large chunks, and closed when the scan ends.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "common/Result.h"
#include "storage/DeviceMap.h"

namespace vantorell {

// Chunk sizes of the scans.
constexpr std::size_t kCarvingBlockBytes = 262144;  // 512 sectors
constexpr std::size_t kDeepScanBlockBytes = 524288; // 1,024 sectors

class DirectReader {
public:
    DirectReader() = default;
    DirectReader(const DirectReader&) = delete;
    DirectReader& operator=(const DirectReader&) = delete;
    DirectReader(DirectReader&& other) noexcept = default;
    DirectReader& operator=(DirectReader&& other) noexcept = default;

    // Opens the device that systemPath names, always O_RDONLY | O_CLOEXEC.
    [[nodiscard]] Status open(const DeviceMap& map, const std::string& systemPath);
    [[nodiscard]] bool isOpen() const { return source_ != nullptr; }
    // Reads up to `bytes` bytes from sector `firstSector`. Returns the number of
    // bytes read (less than asked only at the end of the device, 0 past it), or
    // nothing when the read failed (an unreadable stretch, a vanished device).
    [[nodiscard]] std::optional<std::size_t> read(std::uint64_t firstSector, void* buffer, std::size_t bytes);
    // Size of the device in sectors (0 when unknown).
    [[nodiscard]] std::uint64_t sectorCount() const { return source_ ? source_->sectorCount() : 0; }
    void close();

private:
    std::shared_ptr<SectorSource> source_;
};

// Size in sectors of the device a system path names (0 when it cannot be opened).
std::uint64_t DeviceSectorCount(const DeviceMap& map, const std::string& systemPath);

}  // namespace vantorell
