#pragma once
// The on-disk records of exFAT: the boot sector with its checksum, and the
// directory entry sets (File 0x85, Stream Extension 0xC0, File Name 0xC1,
// with their set checksum; deleted sets 0x05, 0x40, 0x41).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vantorell {

constexpr std::size_t kExfatEntrySize = 32;
constexpr std::uint8_t kExfatBitmapEntry = 0x81;
constexpr std::uint8_t kExfatUpcaseEntry = 0x82;
constexpr std::uint8_t kExfatLabelEntry = 0x83;
constexpr std::uint8_t kExfatFileEntry = 0x85;
constexpr std::uint8_t kExfatStreamEntry = 0xC0;
constexpr std::uint8_t kExfatNameEntry = 0xC1;
constexpr std::uint8_t kExfatInUse = 0x80;
constexpr std::uint16_t kExfatAttrDirectory = 0x10;

struct ExfatBootSector {
    std::uint64_t volumeLength = 0;       // 72, in the volume's sectors
    std::uint32_t fatOffset = 0;          // 80
    std::uint32_t fatLength = 0;          // 84
    std::uint32_t clusterHeapOffset = 0;  // 88
    std::uint32_t clusterCount = 0;       // 92
    std::uint32_t rootCluster = 0;        // 96
    std::uint32_t serialNumber = 0;       // 100
    std::uint8_t bytesPerSectorShift = 0; // 108
    std::uint8_t sectorsPerClusterShift = 0;  // 109
    std::uint8_t numberOfFats = 0;        // 110
};

// True when the sector names itself "EXFAT   " at byte 3.
bool IsExfatBootSector(std::span<const std::uint8_t> sector);
// Decodes a boot sector that names itself exFAT, has its must-be-zero bytes
// (11-63) zero, the 0x55 0xAA signature and sane fields (sectors of 512 to
// 4,096 bytes, clusters up to 32 MiB, FAT and heap inside the volume).
std::optional<ExfatBootSector> DecodeExfatBootSector(std::span<const std::uint8_t> sector);
// The checksum of the first eleven sectors of a boot region (bytes 106, 107
// and 112 of the boot sector left out), as the twelfth sector repeats it.
std::uint32_t ExfatBootChecksum(std::span<const std::uint8_t> elevenSectors);

// One entry set, live or deleted.
struct ExfatEntrySet {
    bool deleted = false;
    std::uint16_t attributes = 0;
    std::uint32_t created = 0;            // FAT-style date << 16 | time
    std::uint32_t modified = 0;
    std::uint8_t modified10ms = 0;        // 0-199: hundredths of seconds to add
    std::uint8_t modifiedUtcOffset = 0;   // bit 7: valid; bits 0-6: signed quarters of an hour
    bool noFatChain = false;
    std::uint64_t validDataLength = 0;
    std::uint32_t firstCluster = 0;
    std::uint64_t dataLength = 0;
    std::vector<std::uint16_t> name;      // UTF-16, NameLength units

    [[nodiscard]] bool isDirectory() const { return (attributes & kExfatAttrDirectory) != 0; }
};

// The set checksum over (1 + secondary count) entries, bytes 2 and 3 of the
// first left out. inUse: compute as if every type byte had its in-use bit
// (a deleted set was summed before its bits were cleared).
std::uint16_t ExfatSetChecksum(std::span<const std::uint8_t> entries, bool inUse);

// Decodes the set that begins at `entries` (a File entry, live 0x85 or
// deleted 0x05): its secondary count, a Stream Extension, File Name entries
// enough for the name, all in the same state, and the checksum. nullopt when
// any of it does not hold. consumed: the entries the set takes.
std::optional<ExfatEntrySet> DecodeExfatEntrySet(std::span<const std::uint8_t> entries, std::size_t& consumed);

// Date and time words of a timestamp (as FAT's) and the seconds with the
// 10 ms part ("13:07:43").
std::uint16_t ExfatDateWord(std::uint32_t timestamp);
std::uint16_t ExfatTimeWord(std::uint32_t timestamp);

}  // namespace vantorell
