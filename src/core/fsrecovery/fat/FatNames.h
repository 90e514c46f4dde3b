#pragma once
// Names of FAT directory entries (8.3 names, long names, deleted entries) and
// the display forms of FAT dates and times.
//
// Names are UTF-8 throughout the program. Long names are UTF-16 on the medium
// (surrogate pairs joined, unpaired halves replaced by U+FFFD). Short names
// are bytes of the OEM code page that wrote them; they are read as code page
// 437, the code page of the Linux vfat driver, mtools' short names of ASCII
// names and US systems, so a byte 0x80-0xFF gives a letter, never a rejected
// entry.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fsrecovery/fat/FatRecords.h"

namespace vantorell {

struct ScanContext;

struct EntryName {
    std::string name;
    bool deleted = false;
    bool longName = false;   // the name came from checked long-name entries
};

// Reads one 512-byte sector of the device into buffer; false when it fails.
using SectorFetch = std::function<bool(std::uint64_t sector, std::uint8_t* buffer)>;

// Gathers the long-name entries in front of a short entry, in directory
// order, and hands out the name only when it checks: every part carries the
// short name's checksum, live parts count down from the part marked last to
// part 1, deleted parts (their first byte gone) match by checksum and by the
// place of the terminator. A name that fails is dropped whole.
class LongNameCollector {
public:
    void reset();
    // Takes a long-name entry (attribute 0x0F, live or deleted).
    void add(const LfnEntry& part);
    // The long name that belongs to the short entry (32 bytes) following the
    // parts gathered, or nullopt; the collector is empty afterwards.
    std::optional<std::vector<std::uint16_t>> finish(std::span<const std::uint8_t> shortEntry);
    [[nodiscard]] bool empty() const { return parts_.empty(); }

private:
    std::vector<LfnEntry> parts_;  // in directory order: the last part first
    bool deleted_ = false;
    bool broken_ = false;
};

// The name of the entry at offset (a multiple of 32) of a 512-byte sector that
// was read from sectorNumber, or nullopt when the entry is to be ignored (a
// "." entry, a long-name entry, a rejected short name). Long-name entries
// before the entry are collected backwards, into the preceding sectors on the
// device when needed (through fetch), but never before firstAllowedSector;
// they must pass the checks of LongNameCollector. Listing a folder reads its
// directory in its own order instead (FatDirectories.h).
std::optional<EntryName> ReadEntryName(std::span<const std::uint8_t> sector, std::size_t offset,
                                       std::uint64_t sectorNumber, const SectorFetch& fetch,
                                       std::uint64_t firstAllowedSector = 0);
// The same over the state's device (ScanContext::devicePath), stopping at the
// first sector of the scan target.
std::optional<EntryName> ReadEntryName(ScanContext& state, std::span<const std::uint8_t> sector,
                                       std::size_t offset, std::uint64_t sectorNumber);

// The name of a short entry with its long name (when one checked), after the
// rule that a long name without an extension takes the short name's.
std::string CombineNames(const std::string& shortName, const std::optional<std::vector<std::uint16_t>>& longName);

// The 8.3 name of a 32-byte entry ("MYFILE.TXT", "_ELETED.JPG", "notes.txt"
// with the case bits of byte 12) in UTF-8; nullopt when it holds a control
// byte or one of " \ / ? * < > | :.
std::optional<std::string> ShortEntryName(std::span<const std::uint8_t> entry);

// One byte of code page 437 as a Unicode code point.
std::uint32_t Cp437ToUnicode(std::uint8_t byte);

// UTF-16 code units to UTF-8 (unpaired surrogates become U+FFFD).
std::string Utf16ToUtf8(std::span<const std::uint16_t> units);

// "05-MAR-2021" ("ERR" for a month 0 or above 12) and "13:07:42".
std::string FormatFatDate(std::uint16_t date);
std::string FormatFatTime(std::uint16_t time);

}  // namespace vantorell
