#pragma once
// Entries of one FAT (12-, 16- or 32-bit) read through a small sector cache.
// A FAT12 entry may straddle two sectors; both are read then.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "fsrecovery/VolumeParams.h"

namespace vantorell {

enum class FatWidth { Fat12, Fat16, Fat32, None };

// The width of the volume's FAT from its file-system name.
FatWidth FatWidthOf(const VolumeParams& params);

class FatTable {
public:
    // Reads one 512-byte sector; false when it cannot be read.
    using SectorRead = std::function<bool(std::uint64_t sector, std::uint8_t* buffer)>;

    FatTable(const VolumeParams& params, std::uint64_t fatStart, SectorRead read);

    // The entry of cluster c as stored (FAT32: all 32 bits, not masked);
    // nullopt when the FAT is unknown (start 0), the entry lies past the FAT's
    // sectors, or its sector cannot be read.
    std::optional<std::uint32_t> entry(std::uint64_t cluster);
    // The entry with the top four bits of a FAT32 entry dropped.
    std::optional<std::uint32_t> maskedEntry(std::uint64_t cluster);

    [[nodiscard]] FatWidth width() const { return width_; }
    // 0xFF8 / 0xFFF8 / 0x0FFFFFF8 and up (on the masked value) end a chain.
    [[nodiscard]] bool isEndMark(std::uint32_t masked) const;
    // 0xFF7 / 0xFFF7 / 0x0FFFFFF7.
    [[nodiscard]] bool isBadMark(std::uint32_t masked) const;

private:
    bool load(std::uint64_t index, std::size_t slot);

    FatWidth width_;
    std::uint64_t fatStart_;
    std::uint64_t fatSectors_;
    SectorRead read_;
    // Two cached sectors: FAT12 needs a pair, chains walk forward.
    std::array<std::uint64_t, 2> cachedIndex_{~std::uint64_t{0}, ~std::uint64_t{0}};
    std::array<std::array<std::uint8_t, 512>, 2> cache_{};
};

}  // namespace vantorell
