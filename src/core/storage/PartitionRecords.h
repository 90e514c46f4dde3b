#pragma once
// The on-disk records of the partition tables: a classic table (sector 0 or an
// extended boot record) with its four 16-byte entries, and the 128-byte
// entries of a GUID partition table.
#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace vantorell {

constexpr std::size_t kMbrEntryOffset = 446;  // 0x1BE
constexpr std::size_t kMbrEntrySize = 16;
constexpr std::size_t kGptEntrySize = 128;
constexpr std::size_t kGptEntriesPerSector = 4;
constexpr std::uint64_t kGptFirstEntrySector = 2;
constexpr std::uint64_t kGptLastEntrySector = 33;

struct MbrEntry {
    std::uint8_t bootFlag = 0;      // 0x00, or 0x80 for the partition started from
    std::uint8_t type = 0;
    std::uint32_t firstSector = 0;  // relative to the table's base
    std::uint32_t sectorCount = 0;
};

struct MbrSector {
    std::array<MbrEntry, 4> entries;
    bool signature55 = false;  // byte 510 is 0x55
    bool signatureAA = false;  // byte 511 is 0xAA
    // One of the two signature bytes is enough to take the sector as a table,
    // unless a boot flag other than 0x00 or 0x80 shows that the entries are
    // something else: the boot code of a volume that starts at sector 0 (a
    // card or floppy formatted without partitions) runs on over them.
    [[nodiscard]] bool looksLikeTable() const {
        for (const MbrEntry& entry : entries)
            if (entry.bootFlag != 0x00 && entry.bootFlag != 0x80) return false;
        return signature55 || signatureAA;
    }
};

// Decodes one entry of a classic table (16 bytes).
MbrEntry DecodeMbrEntry(std::span<const std::uint8_t> entry);
// Decodes a 512-byte table sector; a shorter span gives no signature.
MbrSector DecodeMbrSector(std::span<const std::uint8_t> sector);

// A GUID in its text form's byte order (first three groups little-endian on disk).
struct Guid {
    std::array<std::uint8_t, 16> bytes{};  // as stored on disk
    bool operator==(const Guid&) const = default;
    [[nodiscard]] bool isZero() const;
    // "AF9B60A0-1431-4F62-BC68-3311714A69AD"
    [[nodiscard]] std::string text() const;
    // Parses the text form; nothing valid gives the zero GUID.
    static Guid fromText(const std::string& text);
};

struct GptEntry {
    Guid typeGuid;
    std::uint64_t firstLba = 0;
    std::uint64_t lastLba = 0;
};

GptEntry DecodeGptEntry(std::span<const std::uint8_t> entry);

// Type GUIDs that the walks look for.
const Guid& MicrosoftReservedGuid();   // E3C9E316-0B5C-4DB8-817D-F92DF00215AE
const Guid& DynamicDiskDataGuid();     // AF9B60A0-1431-4F62-BC68-3311714A69AD

// A dynamic-disk entry: classic type 0x42, or the dynamic data partition GUID.
bool IsDynamicPartitionEntry(const MbrEntry& entry);
bool IsDynamicPartitionEntry(const GptEntry& entry);

}  // namespace vantorell
