#pragma once
// The exFAT boot region: the boot sector ("EXFAT   " at byte 3, bytes 11-63
// zero), the eleven sectors that its checksum covers and the checksum sector
// that follows them; the backup region repeats all twelve sectors from the
// volume's sector 12.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace vantorell {

struct ExfatBootSector {
    std::uint64_t volumeLength = 0;          // 72, in the volume's sectors
    std::uint32_t fatOffset = 0;             // 80
    std::uint32_t fatLength = 0;             // 84
    std::uint32_t clusterHeapOffset = 0;     // 88
    std::uint32_t clusterCount = 0;          // 92
    std::uint32_t rootCluster = 0;           // 96
    std::uint32_t serialNumber = 0;          // 100
    std::uint16_t volumeFlags = 0;           // 106: bit 0 the active FAT
    std::uint8_t bytesPerSectorShift = 0;    // 108
    std::uint8_t sectorsPerClusterShift = 0; // 109
    std::uint8_t numberOfFats = 0;           // 110

    // 512-byte sectors per volume sector and per cluster.
    [[nodiscard]] std::uint64_t sectorScale() const { return std::uint64_t{1} << (bytesPerSectorShift - 9); }
    [[nodiscard]] std::uint64_t sectorsPerCluster() const { return sectorScale() << sectorsPerClusterShift; }
};

// True when the sector names itself "EXFAT   " at byte 3.
bool IsExfatBootSector(std::span<const std::uint8_t> sector);
// Decodes a boot sector that names itself exFAT, has its must-be-zero bytes
// (11-63) zero, the 0x55 0xAA signature and fields that fit together
// (sectors of 512 to 4,096 bytes, clusters up to 32 MiB, one or two FATs,
// FATs and cluster heap inside the volume, the root cluster in the heap).
std::optional<ExfatBootSector> DecodeExfatBootSector(std::span<const std::uint8_t> sector);
// The checksum of the first eleven sectors of a boot region, bytes 106, 107
// (volume flags) and 112 (percent in use) of the boot sector left out.
std::uint32_t ExfatBootChecksum(std::span<const std::uint8_t> elevenSectors);

// Reads `count` 512-byte sectors from `first` into `out`; false when it cannot.
using ExfatSectorRead = std::function<bool(std::uint64_t first, std::size_t count, std::uint8_t* out)>;

struct ExfatBootRegion {
    ExfatBootSector boot;
    bool backup = false;      // the main region was damaged; the one at sector 12 was taken
    bool checksumOk = false;  // the checksum sector matched
};

// The boot region of the volume that begins at volumeStart: the main region
// when its boot sector decodes and its checksum holds, else the backup region
// on the same terms, else whichever boot sector decodes (main first) with
// checksumOk false. nullopt when neither decodes.
std::optional<ExfatBootRegion> ReadExfatBootRegion(const ExfatSectorRead& read, std::uint64_t volumeStart);

}  // namespace vantorell
