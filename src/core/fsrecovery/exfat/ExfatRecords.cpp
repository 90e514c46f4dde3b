/*
 * Decodes exFAT directory entry sets and their timestamps. DecodeExfatEntrySet checks a File
 * entry's secondary count, Stream Extension, File Name entries and set checksum (ExfatSetChecksum)
 * before it keeps any field; the timestamp helpers pack the modified time into one integer for
 * folder records, unpack it, and render it as text or Unix seconds, sharing OffsetMinutes to read
 * the UTC offset byte.
 */
#include "fsrecovery/exfat/ExfatRecords.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "common/LittleEndianReader.h"
#include "common/Text.h"
#include "fsrecovery/fat/FatNames.h"

namespace vantorell {

std::uint16_t ExfatSetChecksum(std::span<const std::uint8_t> entries, bool inUse) {
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Bytes 2 and 3 of the File entry hold the checksum itself, so they are left out.
        if (i == 2 || i == 3) continue;
        std::uint8_t byte = entries[i];
        // Only each entry's type byte, its first, gets the in-use bit, so a deleted set can be
        // checked against the sum written while it was live.
        if (inUse && i % kExfatEntrySize == 0) byte |= kExfatInUse;
        // Rotate right by one bit, then add the byte: from sum 0x0001 and byte 0x10 the next sum
        // is 0x8000 + 0 + 0x10 = 0x8010.
        sum = static_cast<std::uint16_t>(((sum & 1) ? 0x8000u : 0u) + (sum >> 1) + byte);
    }
    return sum;
}

std::optional<ExfatEntrySet> DecodeExfatEntrySet(std::span<const std::uint8_t> entries, std::size_t& consumed) {
    consumed = 0;
    if (entries.size() < 3 * kExfatEntrySize) return std::nullopt;
    const std::uint8_t type = entries[0];
    // Masking off the in-use bit accepts the File type whether it is live or deleted.
    if ((type & 0x7F) != (kExfatFileEntry & 0x7F)) return std::nullopt;
    const bool deleted = (type & kExfatInUse) == 0;
    const std::size_t secondaries = entries[1];
    if (secondaries < 2 || secondaries > 18) return std::nullopt;
    const std::size_t bytes = (secondaries + 1) * kExfatEntrySize;
    if (bytes > entries.size()) return std::nullopt;
    const auto set = entries.first(bytes);
    // Every entry of the set in the same state, stream first, then names.
    const std::uint8_t inUseBit = deleted ? 0 : kExfatInUse;
    auto secondaryType = [&](std::size_t i) { return set[i * kExfatEntrySize]; };
    if (secondaryType(1) != ((kExfatStreamEntry & 0x7F) | inUseBit)) return std::nullopt;
    LittleEndianReader in(set);
    // A deleted set is summed as if its in-use bits were set again.
    if (in.u16(2) != ExfatSetChecksum(set, deleted)) return std::nullopt;

    ExfatEntrySet result;
    result.deleted = deleted;
    result.attributes = in.u16(4);
    result.created = in.u32(8);
    result.accessed = in.u32(16);
    result.modified = in.u32(12);
    result.modified10ms = in.u8(21);
    result.modifiedUtcOffset = in.u8(23);
    const std::size_t stream = kExfatEntrySize;
    result.noFatChain = (in.u8(stream + 1) & 0x02) != 0;
    const std::size_t nameLength = in.u8(stream + 3);
    result.validDataLength = in.u64(stream + 8);
    result.firstCluster = in.u32(stream + 20);
    result.dataLength = in.u64(stream + 24);
    // Each File Name entry holds 15 UTF-16 units, so this rounds up: a 20-unit name needs 2
    // entries, and they must fit in the secondaries that follow the stream entry.
    const std::size_t nameEntries = (nameLength + 14) / 15;
    if (nameLength == 0 || nameEntries > secondaries - 1) return std::nullopt;
    for (std::size_t e = 0; e < nameEntries; ++e) {
        const std::size_t at = (2 + e) * kExfatEntrySize;
        if (set[at] != ((kExfatNameEntry & 0x7F) | inUseBit)) return std::nullopt;
        for (std::size_t u = 0; u < 15 && result.name.size() < nameLength; ++u) result.name.push_back(in.u16(at + 2 + 2 * u));
    }
    // consumed counts 32-byte entries, not bytes, and stays 0 on every failure.
    consumed = secondaries + 1;
    return result;
}

std::uint16_t ExfatDateWord(std::uint32_t timestamp) { return static_cast<std::uint16_t>(timestamp >> 16); }
std::uint16_t ExfatTimeWord(std::uint32_t timestamp) { return static_cast<std::uint16_t>(timestamp & 0xFFFF); }

std::int64_t PackExfatTime(std::uint32_t timestamp, std::uint8_t tenMs, std::uint8_t utcOffset) {
    return static_cast<std::int64_t>(std::uint64_t{timestamp} | (std::uint64_t{tenMs} << 32) |
                                     (std::uint64_t{utcOffset} << 40));
}

ExfatTime UnpackExfatTime(std::int64_t packed) {
    const auto bits = static_cast<std::uint64_t>(packed);
    return {static_cast<std::uint32_t>(bits), static_cast<std::uint8_t>(bits >> 32), static_cast<std::uint8_t>(bits >> 40)};
}

namespace {
// The UTC offset in minutes, when recorded (bit 7; bits 0-6 signed quarters of an hour).
std::optional<int> OffsetMinutes(std::uint8_t utcOffset) {
    if ((utcOffset & 0x80) == 0) return std::nullopt;
    int quarters = utcOffset & 0x7F;
    // Bits 0-6 are a 7-bit two's complement count: 0x88 gives +8 quarters (+120 minutes), and 0xF8
    // gives 120 - 128 = -8 quarters (-120 minutes).
    if (quarters >= 64) quarters -= 128;
    return quarters * 15;
}
}  // namespace

std::string FormatExfatDate(const ExfatTime& time) { return FormatFatDate(ExfatDateWord(time.timestamp)); }

std::string FormatExfatTime(const ExfatTime& time) {
    const std::uint16_t word = ExfatTimeWord(time.timestamp);
    // Values above 199 count as 0, and whole hundreds roll into the seconds: seconds field 3 (6 s)
    // with tenMs 125 shows as 07.25.
    const unsigned tenMs = time.tenMs <= 199 ? time.tenMs : 0;
    const unsigned seconds = (word & 0x1F) * 2 + tenMs / 100;
    std::string text = Format("%02u:%02u:%02u.%02u", static_cast<unsigned>(word >> 11), static_cast<unsigned>((word >> 5) & 0x3F),
                              seconds, tenMs % 100);
    if (const auto minutes = OffsetMinutes(time.utcOffset)) {
        const int m = *minutes < 0 ? -*minutes : *minutes;
        text += Format(" %c%02d:%02d", *minutes < 0 ? '-' : '+', m / 60, m % 60);
    }
    return text;
}

std::optional<std::int64_t> ExfatToUnix(const ExfatTime& time) {
    const std::uint16_t date = ExfatDateWord(time.timestamp);
    const std::uint16_t word = ExfatTimeWord(time.timestamp);
    const int day = date & 31;
    const int month = (date >> 5) & 15;
    // The year needs no check, since bits 9-15 always give 1980-2107; day 0 or a month outside
    // 1-12 names no day.
    if (day < 1 || month < 1 || month > 12) return std::nullopt;
    std::tm fields{};
    fields.tm_year = 80 + (date >> 9);
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    // Out-of-range hour, minute and second fields are clamped rather than rejected.
    fields.tm_hour = std::min((word >> 11) & 31, 23);
    fields.tm_min = std::min((word >> 5) & 63, 59);
    fields.tm_sec = std::min((word & 31) * 2, 59);
    const std::int64_t extra = (time.tenMs <= 199 ? time.tenMs : 0) / 100;
    const auto minutes = OffsetMinutes(time.utcOffset);
    std::time_t when;
    if (minutes) {
        // The fields as UTC, less the offset the writer recorded.
        when = timegm(&fields);
        if (when == static_cast<std::time_t>(-1)) return std::nullopt;
        // The recorded offset is taken away: a +02:00 stamp (120 minutes) is 7200 seconds earlier
        // in UTC.
        return static_cast<std::int64_t>(when) - std::int64_t{*minutes} * 60 + extra;
    }
    // tm_isdst -1 lets mktime decide whether daylight saving applied at that local time.
    fields.tm_isdst = -1;
    when = std::mktime(&fields);
    if (when == static_cast<std::time_t>(-1)) return std::nullopt;
    return static_cast<std::int64_t>(when) + extra;
}

}  // namespace vantorell
