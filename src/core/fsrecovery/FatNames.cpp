/*
 * Turns FAT directory entries into display names and formats FAT dates and times. ReadEntryName
 * takes the 8.3 name from ShortEntryName, then CollectLongName walks backwards over the long-name
 * entries before it. When that run crosses a sector start, earlier sectors come through a
 * SectorFetch. The collected UTF-16 units are converted by Utf16ToUtf8. The AppState overload
 * supplies a fetch over the device path that stops at the scan target's first sector.
 */
#include "fsrecovery/FatNames.h"

#include <array>
#include <cstring>
#include <vector>

#include "app/AppState.h"
#include "common/Text.h"
#include "fsrecovery/FatRecords.h"
#include "output/FileTypes.h"
#include "storage/SectorReader.h"

namespace vantorell {
namespace {

// Once more units than this are collected, collection ends.
constexpr std::size_t kMaxLongNameUnits = 255;

// Rejects control bytes 0x01-0x1F, every byte with the high bit set, and the characters not
// allowed in Windows file names. NUL is not tested here because ShortEntryName cuts the name at
// the first NUL beforehand.
bool IsRejectedByte(std::uint8_t c) {
    if (c >= 0x01 && c <= 0x1F) return true;
    if (c >= 0x80) return true;
    switch (c) {
    case '"': case '\\': case '/': case '?': case '*': case '<': case '>': case '|': case ':':
        return true;
    default:
        return false;
    }
}

// Standard UTF-8 by range: 1 byte below 0x80, 2 below 0x800, 3 below 0x10000, else 4. For example,
// U+00E9 becomes 0xC3 0xA9.
void AppendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// Collects the long-name units of the entries before `offset`, walking back
// into earlier sectors through fetch. Every entry is decoded from a 512-byte
// buffer of its own, so nothing outside a buffer is read.
std::vector<std::uint16_t> CollectLongName(std::span<const std::uint8_t> sector, std::size_t offset,
                                           std::uint64_t sectorNumber, const SectorFetch& fetch,
                                           std::uint64_t firstAllowedSector) {
    std::vector<std::uint16_t> units;
    std::array<std::uint8_t, kSectorSize> previous{};
    std::span<const std::uint8_t> current = sector;
    std::uint64_t currentNumber = sectorNumber;
    // The position is signed so that stepping back from offset 0 goes negative and triggers the
    // move to the previous sector.
    long position = static_cast<long>(offset);
    while (units.size() <= kMaxLongNameUnits) {
        // The long-name entry just before the short entry holds the name's first part, and each
        // earlier one holds the next part. Walking backwards therefore appends units in reading
        // order.
        position -= static_cast<long>(kFatEntrySize);
        if (position < 0) {
            // Never reads sector 0's predecessor or any sector before firstAllowedSector, and
            // stops when no fetch is given.
            if (!fetch || currentNumber == 0 || currentNumber <= firstAllowedSector) break;
            --currentNumber;
            // The one buffer is reused for every earlier sector, so it is cleared before each
            // fetch.
            previous.fill(0);
            if (!fetch(currentNumber, previous.data())) break;
            current = previous;
            // The walk resumes at the last entry of the previous sector, offset 480 in a 512-byte
            // sector.
            position = static_cast<long>(kSectorSize - kFatEntrySize);
        }
        const auto entry = DecodeFatDirEntry(current, static_cast<std::size_t>(position));
        // The first entry that is not a long-name entry ends the run; that is how the name's start
        // is found.
        if (!entry || !entry->isLongName()) break;
        const auto lfn = DecodeLfnEntry(current, static_cast<std::size_t>(position));
        if (!lfn) break;
        bool ended = false;
        for (std::uint16_t unit : lfn->units) {
            // A 0x0000 unit ends the name; the units after it are padding.
            if (unit == 0x0000 || units.size() > kMaxLongNameUnits) {
                ended = true;
                break;
            }
            units.push_back(unit);
        }
        if (ended) break;
    }
    return units;
}

}  // namespace

std::string Utf16ToUtf8(std::span<const std::uint16_t> units) {
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const std::uint32_t unit = units[i];
        // A high surrogate (D800-DBFF) followed by a low one (DC00-DFFF) forms one code point. For
        // example, D83D DE00 gives 0x10000 + (0x3D<<10) + 0x200 = U+1F600.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            AppendUtf8(out, 0xFFFD);
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

std::optional<std::string> ShortEntryName(std::span<const std::uint8_t> entry) {
    if (entry.size() < kFatEntrySize) return std::nullopt;
    std::string name;
    // Spaces are dropped anywhere in the 8-byte base, not only at its end.
    for (std::size_t i = 0; i < 8; ++i) {
        if (entry[i] != ' ') name.push_back(static_cast<char>(entry[i]));
    }
    // The dot is added only when the extension's first byte is not a space.
    if (entry[8] != ' ') name.push_back('.');
    for (std::size_t i = 8; i < 11; ++i) {
        if (entry[i] != ' ') name.push_back(static_cast<char>(entry[i]));
    }
    // A deleted entry's first byte is the deleted mark, so it is shown as '_' and the name stays
    // readable.
    if (entry[0] == kDeletedMark && !name.empty()) name[0] = '_';
    // A NUL ends the text (the names are C strings further on).
    if (const auto nul = name.find('\0'); nul != std::string::npos) name.resize(nul);
    for (char c : name) {
        if (IsRejectedByte(static_cast<std::uint8_t>(c))) return std::nullopt;
    }
    return name;
}

std::optional<EntryName> ReadEntryName(std::span<const std::uint8_t> sector, std::size_t offset,
                                       std::uint64_t sectorNumber, const SectorFetch& fetch,
                                       std::uint64_t firstAllowedSector) {
    const auto entry = DecodeFatDirEntry(sector, offset);
    if (!entry || entry->isDotEntry() || entry->isLongName()) return std::nullopt;
    auto shortName = ShortEntryName(sector.subspan(offset, kFatEntrySize));
    if (!shortName) return std::nullopt;

    EntryName result;
    // Whether the entry is deleted is judged from the short entry alone, never from its long-name
    // entries.
    result.deleted = entry->isDeleted();
    const auto units = CollectLongName(sector, offset, sectorNumber, fetch, firstAllowedSector);
    if (units.empty()) {
        result.name = std::move(*shortName);
        return result;
    }
    result.name = Utf16ToUtf8(units);
    const std::string shortExtension = PathExtension(*shortName);
    // A long name without an extension, once trimmed, gets the short name's extension appended,
    // exactly as PathExtension returns it.
    if (PathExtension(Trim(result.name)).empty() && !shortExtension.empty()) result.name += shortExtension;
    return result;
}

std::optional<EntryName> ReadEntryName(AppState& state, std::span<const std::uint8_t> sector,
                                       std::size_t offset, std::uint64_t sectorNumber) {
    const SectorFetch fetch = [&state](std::uint64_t number, std::uint8_t* buffer) {
        return ReadSectors(state, state.devicePath, number, 1, buffer) != 0;
    };
    // The scan target's first sector bounds the backward walk, so long names are never gathered
    // from before the target.
    return ReadEntryName(sector, offset, sectorNumber, fetch, state.target.startSector);
}

std::string FormatFatDate(std::uint16_t date) {
    static constexpr const char* kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                              "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    // FAT date bits: day 0-4, month 5-8, years since 1980 in 9-15. For example, 0x5265 = 41*512 +
    // 3*32 + 5 gives "05-MAR-2021".
    const unsigned day = date & 0x1F;
    const unsigned month = (date >> 5) & 0x0F;
    const unsigned year = 1980 + (date >> 9);
    const char* monthText = (month == 0 || month > 12) ? "ERR" : kMonths[month - 1];
    return Format("%02u-%s-%u", day, monthText, year);
}

std::string FormatFatTime(std::uint16_t time) {
    // FAT time bits: hour 11-15, minute 5-10, two-second units 0-4. For example, 26869 gives
    // "13:07:42".
    return Format("%02u:%02u:%02u", static_cast<unsigned>(time >> 11), static_cast<unsigned>((time >> 5) & 0x3F),
                  static_cast<unsigned>((time & 0x1F) * 2));
}

}  // namespace vantorell
