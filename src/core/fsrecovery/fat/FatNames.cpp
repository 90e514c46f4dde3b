/*
 * Turns the raw bytes of FAT directory entries into names and timestamp text. Short names go from
 * code page 437 bytes to UTF-8, with the case bits applied. LongNameCollector takes the long-name
 * entries that sit in front of a short entry, in directory order, and checks their sequence
 * numbers and checksums. finish then joins them into UTF-16 units and resets the collector for the
 * next name. ReadEntryName ties these together: it walks back from the short entry, reaching
 * earlier sectors through a fetch callback, then combines the long name with the short one.
 */
#include "fsrecovery/fat/FatNames.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "fsrecovery/ScanContext.h"
#include "common/Text.h"
#include "fsrecovery/fat/FatRecords.h"
#include "common/FileTypes.h"
#include "storage/SectorReader.h"

namespace vantorell {
namespace {

// finish rejects a long name of more than this many UTF-16 units.
constexpr std::size_t kMaxLongNameUnits = 255;
constexpr std::size_t kMaxLongNameParts = 20;  // 20 x 13 units hold 255

// Code page 437, bytes 0x80-0xFF.
constexpr std::uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// NUL is not rejected here, because ShortEntryName treats it as the end of the text instead.
bool IsRejectedByte(std::uint8_t c) {
    if (c >= 0x01 && c <= 0x1F) return true;
    switch (c) {
    case '"': case '\\': case '/': case '?': case '*': case '<': case '>': case '|': case ':':
        return true;
    default:
        return false;
    }
}

// A byte that can stand first in a short name.
bool PlausibleFirstByte(std::uint8_t c) {
    // 0x05 is allowed because it stands for a stored first byte 0xE5.
    if (c < 0x20 && c != 0x05) return false;
    if (c == ' ' || c == '.' || c == kDeletedMark || IsRejectedByte(c)) return false;
    // Lower-case ASCII is refused because a stored short name keeps its letters as capitals; case
    // lives only in the case bits.
    return !(c >= 'a' && c <= 'z');
}

// The lower case of the capitals that code page 437 holds (ASCII, Latin-1,
// Greek), as the case bits ask for them.
std::uint32_t LowerCase(std::uint32_t code) {
    // Capitals and their small letters are 0x20 apart in all three ranges. 0xD7 (the
    // multiplication sign) and 0x3A2 (no capital there) are skipped.
    if (code >= 'A' && code <= 'Z') return code + 0x20;
    if (code >= 0xC0 && code <= 0xDE && code != 0xD7) return code + 0x20;
    if (code >= 0x391 && code <= 0x3A9 && code != 0x3A2) return code + 0x20;
    return code;
}

// Standard UTF-8 in 1 to 4 bytes chosen by range; for example, 0xE9 gives 0xC3 0xA9.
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

}  // namespace

// Called by finish and whenever a new name starts, so parts of one name never mix with the next.
void LongNameCollector::reset() {
    parts_.clear();
    deleted_ = false;
    broken_ = false;
}

// Parts must arrive in directory order. A live name starts with the part flagged 0x40, which
// carries the highest number, and counts down to 1.
void LongNameCollector::add(const LfnEntry& part) {
    const bool deleted = part.sequence == kDeletedMark;
    // The fields that are zero in every long-name entry.
    const bool wellFormed = part.type == 0 && part.cluster == 0;
    if (!deleted) {
        const unsigned number = part.sequence & 0x1F;
        const bool last = (part.sequence & 0x40) != 0;
        if (last) {
            reset();
            // A broken first part is still stored, so that finish rejects this name rather than a
            // later one.
            if (!wellFormed || number == 0 || number > kMaxLongNameParts || (part.sequence & 0xA0) != 0)
                broken_ = true;
            parts_.push_back(part);
            return;
        }
        // A middle part must follow its neighbour with the same checksum.
        if (parts_.empty() || deleted_ || broken_ || !wellFormed || part.checksum != parts_.front().checksum ||
            number != (parts_.back().sequence & 0x1F) - 1u) {
            reset();
            broken_ = true;
            return;
        }
        parts_.push_back(part);
        return;
    }
    // Deleted parts have lost their number: a change of checksum starts a
    // new name.
    if (parts_.empty() || !deleted_ || part.checksum != parts_.front().checksum) {
        reset();
        deleted_ = true;
    }
    if (!wellFormed || parts_.size() >= kMaxLongNameParts) broken_ = true;
    parts_.push_back(part);
}

// Gives the name's units, or nothing when the parts don't belong to shortEntry. The collector is
// reset either way.
std::optional<std::vector<std::uint16_t>> LongNameCollector::finish(std::span<const std::uint8_t> shortEntry) {
    std::optional<std::vector<std::uint16_t>> result;
    if (parts_.empty() || broken_ || shortEntry.size() < 11) {
        reset();
        return result;
    }
    const std::uint8_t checksum = parts_.front().checksum;
    const bool shortDeleted = shortEntry[0] == kDeletedMark;
    bool ok = false;
    if (!deleted_) {
        // Down to part 1, and the checksum of the short name as it stands.
        ok = !shortDeleted && (parts_.back().sequence & 0x1F) == 1 && (parts_.front().sequence & 0x1F) == parts_.size() &&
             ShortNameChecksum(shortEntry.first(11)) == checksum;
    } else {
        // The short name's first byte is gone: the checksum must be reachable
        // with a byte that can begin a short name.
        ok = shortDeleted && PlausibleFirstByte(FirstByteForChecksum(shortEntry.first(11), checksum));
    }
    if (ok) {
        std::vector<std::uint16_t> units;
        bool ended = false;
        // Directory order holds the last part first.
        for (auto it = parts_.rbegin(); it != parts_.rend() && ok; ++it) {
            const bool lastPart = std::next(it) == parts_.rend();
            for (std::uint16_t unit : it->units) {
                if (ended) {
                    // After the terminator only fill; a terminator before the
                    // last part means the parts are out of place.
                    if (unit != 0xFFFF && unit != 0x0000) ok = !deleted_ ? ok : false;
                    continue;
                }
                if (unit == 0x0000) {
                    ended = true;
                    if (!lastPart) ok = false;
                    continue;
                }
                units.push_back(unit);
            }
        }
        // An empty name, or one over 255 units, gives no long name.
        if (ok && !units.empty() && units.size() <= kMaxLongNameUnits) result = std::move(units);
    }
    reset();
    return result;
}

// Bytes below 0x80 are ASCII and keep their value.
std::uint32_t Cp437ToUnicode(std::uint8_t byte) { return byte < 0x80 ? byte : kCp437High[byte - 0x80]; }

std::string Utf16ToUtf8(std::span<const std::uint16_t> units) {
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const std::uint32_t unit = units[i];
        // A high surrogate followed by a low one makes one code point. For example, D83D DE00
        // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            // A lone surrogate becomes U+FFFD, so the output is always valid UTF-8.
            AppendUtf8(out, 0xFFFD);
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

// The 8 base bytes and the 3 extension bytes are taken with every space dropped. The dot is added
// only when the extension's first byte is not a space. For example, "README  TXT" with the
// lower-base bit set gives "readme.TXT".
std::optional<std::string> ShortEntryName(std::span<const std::uint8_t> entry) {
    if (entry.size() < kFatEntrySize) return std::nullopt;
    const std::uint8_t attributes = entry[11];
    // Labels carry no case; files and folders may have either part in lower case.
    const bool label = (attributes & kAttrVolumeLabel) != 0 && attributes != kAttrLongName;
    const bool lowerBase = !label && (entry[12] & kCaseLowerBase) != 0;
    const bool lowerExtension = !label && (entry[12] & kCaseLowerExtension) != 0;
    std::vector<std::uint8_t> bytes;  // the OEM bytes of the name, "." included
    std::vector<bool> lower;
    for (std::size_t i = 0; i < 8; ++i) {
        if (entry[i] == ' ') continue;
        bytes.push_back(entry[i]);
        lower.push_back(lowerBase);
    }
    if (entry[8] != ' ') {
        bytes.push_back('.');
        lower.push_back(false);
    }
    for (std::size_t i = 8; i < 11; ++i) {
        if (entry[i] == ' ') continue;
        bytes.push_back(entry[i]);
        lower.push_back(lowerExtension);
    }
    // A NUL ends the text.
    if (const auto nul = std::find(bytes.begin(), bytes.end(), 0); nul != bytes.end()) {
        lower.resize(static_cast<std::size_t>(nul - bytes.begin()));
        bytes.erase(nul, bytes.end());
    }
    std::string name;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::uint8_t c = bytes[i];
        // The real first byte of a deleted entry is lost, so "_" stands in its place.
        if (i == 0 && entry[0] == kDeletedMark) {
            name.push_back('_');
            continue;
        }
        if (i == 0 && c == 0x05) c = kDeletedMark;  // a first character 0xE5 is stored as 0x05
        else if (c == '/' && i > 0) {
            // A separator inside a name that is otherwise whole: the entry
            // is listed, under a name that stays one path component.
            name.push_back('_');
            continue;
        } else if (IsRejectedByte(c)) return std::nullopt;
        std::uint32_t code = Cp437ToUnicode(c);
        if (lower[i]) code = LowerCase(code);
        AppendUtf8(name, code);
    }
    return name;
}

// When the long name, trimmed, has no extension and the short name has one, the short name's
// extension (as PathExtension gives it) is appended.
std::string CombineNames(const std::string& shortName, const std::optional<std::vector<std::uint16_t>>& longName) {
    if (!longName || longName->empty()) return shortName;
    std::string name = Utf16ToUtf8(*longName);
    const std::string shortExtension = PathExtension(shortName);
    if (PathExtension(Trim(name)).empty() && !shortExtension.empty()) name += shortExtension;
    return name;
}

std::optional<EntryName> ReadEntryName(std::span<const std::uint8_t> sector, std::size_t offset,
                                       std::uint64_t sectorNumber, const SectorFetch& fetch,
                                       std::uint64_t firstAllowedSector) {
    const auto entry = DecodeFatDirEntry(sector, offset);
    // Dot entries and long-name entries get no name of their own.
    if (!entry || entry->isDotEntry() || entry->isLongName()) return std::nullopt;
    const auto shortName = ShortEntryName(sector.subspan(offset, kFatEntrySize));
    if (!shortName) return std::nullopt;

    // The long-name entries in front, walking back (at most as many as a
    // name can have, plus one to see where they begin).
    std::vector<LfnEntry> backwards;
    std::array<std::uint8_t, kSectorSize> previous{};
    std::span<const std::uint8_t> current = sector;
    std::uint64_t currentNumber = sectorNumber;
    long position = static_cast<long>(offset);
    while (backwards.size() <= kMaxLongNameParts) {
        position -= static_cast<long>(kFatEntrySize);
        // Crossing to an earlier sector happens only with a fetch callback and only above
        // firstAllowedSector. A failed fetch ends the walk.
        if (position < 0) {
            if (!fetch || currentNumber == 0 || currentNumber <= firstAllowedSector) break;
            --currentNumber;
            // The buffer is zeroed before each fetch, so a short read leaves zeros and not the
            // previous sector.
            previous.fill(0);
            if (!fetch(currentNumber, previous.data())) break;
            current = previous;
            // The walk resumes at the last entry slot of the earlier sector.
            position = static_cast<long>(kSectorSize - kFatEntrySize);
        }
        const auto before = DecodeFatDirEntry(current, static_cast<std::size_t>(position));
        // The first entry that is not a long-name entry marks where the name's parts begin.
        if (!before || !before->isLongName()) break;
        backwards.push_back(*DecodeLfnEntry(current, static_cast<std::size_t>(position)));
    }
    LongNameCollector collector;
    // The entries were gathered nearest-first, so they are reversed to give the collector
    // directory order.
    for (auto it = backwards.rbegin(); it != backwards.rend(); ++it) collector.add(*it);
    const auto longName = collector.finish(sector.subspan(offset, kFatEntrySize));

    EntryName result;
    result.deleted = entry->isDeleted();
    result.longName = longName.has_value();
    result.name = CombineNames(*shortName, longName);
    return result;
}

std::optional<EntryName> ReadEntryName(ScanContext& state, std::span<const std::uint8_t> sector,
                                       std::size_t offset, std::uint64_t sectorNumber) {
    // Reads one sector. A nonzero count from ReadSectors counts as success.
    const SectorFetch fetch = [&state](std::uint64_t number, std::uint8_t* buffer) {
        return ReadSectors(state, state.devicePath, number, 1, buffer) != 0;
    };
    // The scan target's start sector bounds the walk, so it never reads below the target.
    return ReadEntryName(sector, offset, sectorNumber, fetch, state.target.startSector);
}

// The day is in bits 0-4, the month in bits 5-8, and the year since 1980 in bits 9-15. A month of
// 0 or above 12 prints "ERR". The day and year are printed as they stand.
std::string FormatFatDate(std::uint16_t date) {
    static constexpr const char* kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                              "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    const unsigned day = date & 0x1F;
    const unsigned month = (date >> 5) & 0x0F;
    const unsigned year = 1980 + (date >> 9);
    const char* monthText = (month == 0 || month > 12) ? "ERR" : kMonths[month - 1];
    return Format("%02u-%s-%u", day, monthText, year);
}

// The hour is in bits 11-15 and the minute in bits 5-10. Seconds are stored in 2-second units, so
// a field of 29 prints 58 and odd seconds never appear. No field is range-checked.
std::string FormatFatTime(std::uint16_t time) {
    return Format("%02u:%02u:%02u", static_cast<unsigned>(time >> 11), static_cast<unsigned>((time >> 5) & 0x3F),
                  static_cast<unsigned>((time & 0x1F) * 2));
}

}  // namespace vantorell
