#pragma once
// The directory entry sets of exFAT (File 0x85, Stream Extension 0xC0, File Name 0xC1,
// with their set checksum; deleted sets 0x05, 0x40, 0x41).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "storage/ExfatBoot.h"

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

// One entry set, live or deleted.
struct ExfatEntrySet {
    bool deleted = false;
    std::uint16_t attributes = 0;
    std::uint32_t created = 0;            // FAT-style date << 16 | time
    std::uint32_t modified = 0;
    std::uint32_t accessed = 0;           // FAT-style date << 16 | time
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

// Date and time words of a timestamp (as FAT's).
std::uint16_t ExfatDateWord(std::uint32_t timestamp);
std::uint16_t ExfatTimeWord(std::uint32_t timestamp);

// A timestamp with its 10 ms part and UTC offset byte, as one number (the
// form folder records keep): bits 0-31 the timestamp, 32-39 the 10 ms
// increment, 40-47 the UTC offset byte.
std::int64_t PackExfatTime(std::uint32_t timestamp, std::uint8_t tenMs, std::uint8_t utcOffset);
struct ExfatTime {
    std::uint32_t timestamp = 0;
    std::uint8_t tenMs = 0;
    std::uint8_t utcOffset = 0;
};
ExfatTime UnpackExfatTime(std::int64_t packed);
// "05-MAR-2021" as FAT dates are shown.
std::string FormatExfatDate(const ExfatTime& time);
// "14:52:07.25", with " +02:00" when the UTC offset is recorded.
std::string FormatExfatTime(const ExfatTime& time);
// Seconds since the epoch: exact with a recorded UTC offset, else the
// timestamp read as local time (as FAT's); empty for a date that names no day.
std::optional<std::int64_t> ExfatToUnix(const ExfatTime& time);

}  // namespace vantorell
