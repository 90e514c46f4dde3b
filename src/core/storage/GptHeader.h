#pragma once
// The GUID partition table's header (primary at sector 1, backup at the
// disk's last sector): where the entry array lies, how many entries of what
// size it holds, and the checksums of both.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vantorell {

struct Guid;

struct GptHeader {
    std::uint64_t currentLba = 0;   // 24
    std::uint64_t backupLba = 0;    // 32
    std::uint64_t entriesLba = 0;   // 72
    std::uint32_t entryCount = 0;   // 80
    std::uint32_t entrySize = 0;    // 84
    std::uint32_t entriesCrc = 0;   // 88

    [[nodiscard]] std::uint64_t entryArrayBytes() const { return std::uint64_t{entryCount} * entrySize; }
};

// The largest entry array taken (bytes); real tables hold 16 KiB.
constexpr std::uint64_t kMaxGptEntryArrayBytes = 4u << 20;

// Decodes a header sector: "EFI PART" at 0, a header size of 92 to 512
// bytes whose CRC (field at 16 taken as zero) matches, entries of at least
// 128 bytes (a multiple of 8) and an array no larger than the limit above.
// Nothing when any check fails.
std::optional<GptHeader> DecodeGptHeader(std::span<const std::uint8_t> sector);

// A readable name for a partition type GUID the walks do not scan
// ("Linux", "EFI System", ...); "Unknown" for the rest.
std::string GptTypeName(const Guid& type);

// The name of a file system that the scans do not read, from the first
// sector's signature ("exFAT") or the classic type code ("Linux", "FAT12",
// "Type 0x42"); empty for an empty entry.
std::string OtherFsName(std::uint8_t typeCode, std::span<const std::uint8_t> bootSector);

}  // namespace vantorell
