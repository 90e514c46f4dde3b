#pragma once
// The on-disk records of FAT16 and FAT32 that the reader uses, one struct and
// one decoder each: the boot sector, the 32-byte directory entry and the
// long-name entry.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vantorell {

constexpr std::size_t kFatEntrySize = 32;
constexpr std::size_t kEntriesPerSector = 16;
constexpr std::uint8_t kAttrLongName = 0x0F;
constexpr std::uint8_t kAttrVolumeLabel = 0x08;
constexpr std::uint8_t kAttrDirectory = 0x10;
constexpr std::uint8_t kDeletedMark = 0xE5;

struct FatBootSector {
    std::uint8_t sectorsPerCluster = 0;   // 13
    std::uint16_t reservedSectors = 0;    // 14
    std::uint16_t rootEntries = 0;        // 17
    std::uint16_t sectorsPerFat16 = 0;    // 22
    std::uint32_t sectorsPerFat32 = 0;    // 36
    std::uint32_t rootCluster = 0;        // 44
    bool hasSignature = false;            // 0x55, 0xAA at 510
};
// Decodes a 512-byte boot sector; nullopt when the span is too short.
std::optional<FatBootSector> DecodeFatBootSector(std::span<const std::uint8_t> sector);

struct FatDirEntry {
    std::array<std::uint8_t, 8> name{};
    std::array<std::uint8_t, 3> extension{};
    std::uint8_t attributes = 0;
    std::uint8_t caseFlags = 0;      // 12: 0x08 base in lower case, 0x10 extension in lower case
    std::uint16_t createdTime = 0;   // 14
    std::uint16_t createdDate = 0;   // 16
    std::uint16_t accessedDate = 0;  // 18
    std::uint16_t clusterHigh = 0;   // 20, FAT32 only
    std::uint16_t time = 0;          // 22
    std::uint16_t date = 0;          // 24
    std::uint16_t clusterLow = 0;    // 26
    std::uint32_t size = 0;          // 28

    [[nodiscard]] std::uint32_t firstCluster(bool fat32) const {
        return fat32 ? (static_cast<std::uint32_t>(clusterHigh) << 16) | clusterLow : clusterLow;
    }
    [[nodiscard]] bool isEnd() const { return name[0] == 0x00; }
    [[nodiscard]] bool isDeleted() const { return name[0] == kDeletedMark; }
    // The "." and ".." entries: "." first and a space fourth.
    [[nodiscard]] bool isDotEntry() const { return name[0] == '.' && name[3] == ' '; }
    [[nodiscard]] bool isLongName() const { return attributes == kAttrLongName; }
    [[nodiscard]] bool isDirectory() const { return (attributes & kAttrDirectory) != 0; }
};
// Decodes the entry at offset; nullopt when it does not fit in the span.
std::optional<FatDirEntry> DecodeFatDirEntry(std::span<const std::uint8_t> bytes, std::size_t offset);

constexpr std::uint8_t kCaseLowerBase = 0x08;
constexpr std::uint8_t kCaseLowerExtension = 0x10;

struct LfnEntry {
    std::uint8_t sequence = 0;       // 0: bits 0-4 the part number, 0x40 the last part; 0xE5 once deleted
    std::uint8_t type = 0;           // 12: always 0
    std::uint8_t checksum = 0;       // 13: checksum of the short name it belongs to
    std::uint16_t cluster = 0;       // 26: always 0
    std::array<std::uint16_t, 13> units{};
};
std::optional<LfnEntry> DecodeLfnEntry(std::span<const std::uint8_t> bytes, std::size_t offset);

// The checksum that long-name entries carry of their 11-byte short name.
std::uint8_t ShortNameChecksum(std::span<const std::uint8_t> name11);
// The first byte a short name must have had for its other ten bytes to give
// checksum: the way back to the first character of a deleted entry.
std::uint8_t FirstByteForChecksum(std::span<const std::uint8_t> name11, std::uint8_t checksum);

// A sector that begins a directory: a "." entry and a ".." entry.
bool IsDirectoryStart(std::span<const std::uint8_t> sector);

}  // namespace vantorell
