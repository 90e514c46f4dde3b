#pragma once
// Names of FAT directory entries (8.3 names, long names, deleted entries) and
// the display forms of FAT dates and times.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace vantorell {

struct AppState;

struct EntryName {
    std::string name;
    bool deleted = false;
};

// Reads one 512-byte sector of the device into buffer; false when it fails.
using SectorFetch = std::function<bool(std::uint64_t sector, std::uint8_t* buffer)>;

// The name of the entry at offset (a multiple of 32) of a 512-byte sector that
// was read from sectorNumber, or nullopt when the entry is to be ignored (a
// "." entry, a long-name entry, a rejected short name). Long-name entries
// before the entry are collected backwards, into the preceding sectors on the
// device when needed (through fetch), but never before firstAllowedSector.
std::optional<EntryName> ReadEntryName(std::span<const std::uint8_t> sector, std::size_t offset,
                                       std::uint64_t sectorNumber, const SectorFetch& fetch,
                                       std::uint64_t firstAllowedSector = 0);
// The same over the state's device (AppState::devicePath), stopping at the
// first sector of the scan target.
std::optional<EntryName> ReadEntryName(AppState& state, std::span<const std::uint8_t> sector,
                                       std::size_t offset, std::uint64_t sectorNumber);

// The 8.3 name of a 32-byte entry ("MYFILE.TXT", "_ELETED.JPG"); nullopt when
// it holds a rejected character.
std::optional<std::string> ShortEntryName(std::span<const std::uint8_t> entry);

// UTF-16 code units to UTF-8 (unpaired surrogates become U+FFFD).
std::string Utf16ToUtf8(std::span<const std::uint16_t> units);

// "05-MAR-2021" ("ERR" for a month 0 or above 12) and "13:07:42".
std::string FormatFatDate(std::uint16_t date);
std::string FormatFatTime(std::uint16_t time);

}  // namespace vantorell
