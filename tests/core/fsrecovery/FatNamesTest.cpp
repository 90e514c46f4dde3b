/*
 * Builds 512-byte directory sectors by hand and checks how FAT entries decode: 8.3 names with case
 * bits and code page 437, long-name entries with their checksums and sequence numbers, UTF-16 to
 * UTF-8, long names that start in an earlier sector and are read through a fetch callback, a cap
 * on endless long-name runs, the high cluster word, and date and time strings. The Put helpers lay
 * entries out as on disk, with the long-name entries directly above the short entry, last part
 * first.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "fsrecovery/fat/FatNames.h"
#include "fsrecovery/fat/FatRecords.h"
#include <span>

namespace vantorell {
namespace {

using Sector = std::array<std::uint8_t, 512>;

// Name in bytes 0–10, attribute in 11 (0x20 by default), case bits in 12. Every other byte keeps
// what the sector held, which is zero for a fresh Sector.
void PutShort(Sector& s, std::size_t offset, const char* name11, std::uint8_t attr = 0x20, std::uint8_t caseBits = 0) {
    std::memcpy(s.data() + offset, name11, 11);
    s[offset + 11] = attr;
    s[offset + 12] = caseBits;
}

// Writes one long-name entry holding units (up to 13; 0xFFFF fill after).
void PutLfn(Sector& s, std::size_t offset, const std::vector<std::uint16_t>& units, std::uint8_t sequence,
            std::uint8_t checksum) {
    // These are the byte offsets of the 13 little-endian UTF-16 units. Five start at 1, six at 14
    // and two at 28, so they skip the sequence byte, the 0x0F attribute at 11, the checksum at 13
    // and the cluster word at 26.
    static constexpr std::size_t kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    s[offset] = sequence;
    s[offset + 11] = 0x0F;
    s[offset + 13] = checksum;
    for (std::size_t i = 0; i < 13; ++i) {
        // Units past the given ones are filled with 0xFFFF, so a part holding a terminator is
        // padded after it.
        const std::uint16_t unit = i < units.size() ? units[i] : 0xFFFF;
        s[offset + kOffsets[i]] = static_cast<std::uint8_t>(unit);
        s[offset + kOffsets[i] + 1] = static_cast<std::uint8_t>(unit >> 8);
    }
}

std::vector<std::uint16_t> Units(const std::string& text, bool terminate) {
    // Widens each byte to a unit as it stands, with no UTF-8 decoding, so callers pass ASCII.
    std::vector<std::uint16_t> units(text.begin(), text.end());
    if (terminate) units.push_back(0);
    return units;
}

std::uint8_t Checksum(const char* name11) {
    // The checksum covers the 11 bytes as stored, so a deleted entry's 0xE5 first byte changes it.
    return ShortNameChecksum(std::span(reinterpret_cast<const std::uint8_t*>(name11), 11));
}

// The 13-unit parts of a long name, terminated when it does not fill them.
std::vector<std::vector<std::uint16_t>> Parts(const std::vector<std::uint16_t>& name) {
    std::vector<std::uint16_t> all = name;
    // A terminator is added only when the last part has room. For example, 13 units give one part
    // and no terminator, 14 units give parts of 13 and 2, and 30 units give parts of 13, 13 and 5.
    if (all.size() % 13 != 0) all.push_back(0);
    std::vector<std::vector<std::uint16_t>> parts;
    for (std::size_t i = 0; i < all.size(); i += 13)
        parts.emplace_back(all.begin() + static_cast<long>(i), all.begin() + static_cast<long>(std::min(all.size(), i + 13)));
    return parts;
}

// Lays a long name over as many entries as it needs, ending just before
// shortOffset, the way the entries sit on disk (last part first). The
// checksum is that of checksumName (the short name before any deletion).
void PutLongName(Sector& s, std::size_t shortOffset, const std::vector<std::uint16_t>& name, const char* checksumName,
                 bool deleted = false) {
    const auto parts = Parts(name);
    for (std::size_t part = 0; part < parts.size(); ++part) {
        // Part 0 sits just above the short entry with sequence 1, and the farthest part gets the
        // 0x40 last mark. Three parts at shortOffset 96 therefore give 0x01 at 64, 0x02 at 32 and
        // 0x43 at 0. A deleted name puts 0xE5 on every part instead.
        std::uint8_t sequence = static_cast<std::uint8_t>(part + 1);
        if (part + 1 == parts.size()) sequence |= 0x40;
        if (deleted) sequence = 0xE5;
        // The caller must leave 32 bytes per part before shortOffset, or the offset wraps below
        // zero.
        PutLfn(s, shortOffset - 32 * (part + 1), parts[part], sequence, Checksum(checksumName));
    }
}

// Used by the cases whose entries all sit in the one sector, so no earlier sector has to be read.
const SectorFetch kNoFetch;

TEST(FatNames, ShortAndLongNameRules) {
    struct Case {
        const char* what;
        const char* shortName;  // 11 bytes as stored
        std::string longName;   // empty: none
        const char* expected;   // nullptr: ignored
        bool deleted;
        std::uint8_t caseBits = 0;
        const char* checksumName = nullptr;  // default: the short name itself
    };
    // Case bits 0x08 lower the base and 0x10 lower the extension. In the first deleted long-name
    // case the checksum is taken over the original first byte. In the second it is taken over
    // 0x01, so it fits no form of the deleted entry and the short name stands with '_' for 0xE5. A
    // leading 0x05 is read as the byte 0xE5 through code page 437, not as a deletion mark. An
    // invalid short-name byte drops the entry even when a long name is present.
    const Case cases[] = {
        {"plain 8.3", "README  TXT", "", "README.TXT", false},
        {"space inside the name dropped", "MY FILE TXT", "", "MYFILE.TXT", false},
        {"no extension: no dot", "MAKEFILE   ", "", "MAKEFILE", false},
        {"deleted short name", "\xE5" "ELETED JPG", "", "_ELETED.JPG", true},
        {"13 characters, no terminator", "THIRTE~1TXT", "thirteen_chr.", "thirteen_chr.", false},
        {"exactly 13 with extension", "ABCDEF~1TXT", "abcdefghi.txt", "abcdefghi.txt", false},
        {"14 characters: terminator then fill", "FOURTE~1TXT", "fourteen_c.txt", "fourteen_c.txt", false},
        {"long name without extension gets the short one", "NOTES   TXT", "notes", "notes.TXT", false},
        {"long name with its own extension kept", "PHOTO~1 JPG", "photo.jpeg", "photo.jpeg", false},
        {"deleted entry keeps its long name", "\xE5" "OLIDA~1   ", "Holiday Pictures", "Holiday Pictures", true, 0,
         "HOLIDA~1   "},
        {"deleted long name of another short name", "\xE5" "OLIDA~1   ", "Holiday Pictures", "_OLIDA~1", true, 0,
         "\x01OLIDA~1   "},
        {"long name with a wrong checksum: short name", "PHOTO~1 JPG", "photo.jpeg", "PHOTO~1.JPG", false, 0,
         "PHOTO~2 JPG"},
        {"lower-case base and extension", "NOTES   TXT", "", "notes.txt", false, 0x18},
        {"lower-case extension only", "README  MD ", "", "README.md", false, 0x10},
        {"first byte 0x05 stands for 0xE5", "\x05" "ABC    TXT", "", "\xCF\x83" "ABC.TXT", false},
        {"case bits lower code page 437 capitals too", "MA\xA5" "ANA  TXT", "", "ma\xC3\xB1" "ana.txt", false, 0x18},
        {"code page 437 letters", "M\x81LLER  TXT", "", "M\xC3\xBCLLER.TXT", false},
        {"code page 437, accented capital", "CAF\x90    TXT", "", "CAF\xC3\x89.TXT", false},
        {"rejected question mark", "WHAT?   TXT", "", nullptr, false},
        {"rejected control byte", "BAD\x01    TXT", "", nullptr, false},
        {"rejected colon even with a long name", "A:B     TXT", "fine.txt", nullptr, false},
        {"dot entry", ".          ", "", nullptr, false},
        {"dot-dot entry", "..         ", "", nullptr, false},
    };
    for (const Case& c : cases) {
        Sector s{};
        // Offset 128 leaves four free slots above the short entry, and the longest name here needs
        // two.
        const std::size_t offset = 128;
        PutShort(s, offset, c.shortName, 0x20, c.caseBits);
        if (!c.longName.empty())
            PutLongName(s, offset, Units(c.longName, false), c.checksumName ? c.checksumName : c.shortName, c.deleted);
        // 100 is taken as this sector's number; it only matters when the walk has to read the
        // sector before it.
        const auto name = ReadEntryName(s, offset, 100, kNoFetch);
        if (c.expected == nullptr) {
            EXPECT_FALSE(name.has_value()) << c.what;
            continue;
        }
        ASSERT_TRUE(name.has_value()) << c.what;
        EXPECT_EQ(name->name, c.expected) << c.what;
        // The deleted flag follows the short entry's first byte, with or without a long name.
        EXPECT_EQ(name->deleted, c.deleted) << c.what;
    }
}

TEST(FatNames, LongNamesAreCheckedWholeOrDropped) {
    const char* shortName = "LONGNA~1TXT";
    // 30 units plus a terminator make 31, split 13, 13 and 5; the terminator sits in part 2.
    const auto name = Units("a_long_name_of_three_parts.txt", false);  // 30 units: three parts
    const auto parts = Parts(name);
    const std::uint8_t sum = Checksum(shortName);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> sequences;  // of the entries in disk order
        std::vector<std::size_t> partOf;      // which part each entry holds
        bool whole;
    };
    // A whole name needs every part, sequences counting down to 1 at the short entry, and the 0x40
    // mark only on the farthest part, whose number must equal the count. Deleted parts have no
    // sequence numbers, so only the terminator's position is checked: it must be in the farthest
    // part.
    const Case cases[] = {
        {"in order", {0x43, 0x02, 0x01}, {2, 1, 0}, true},
        {"a part missing", {0x43, 0x01}, {2, 0}, false},
        {"parts swapped", {0x43, 0x01, 0x02}, {2, 0, 1}, false},
        {"first part without the last mark", {0x03, 0x02, 0x01}, {2, 1, 0}, false},
        {"count says four", {0x44, 0x02, 0x01}, {2, 1, 0}, false},
        {"deleted, in place", {0xE5, 0xE5, 0xE5}, {2, 1, 0}, true},
        {"deleted, terminator in a middle part", {0xE5, 0xE5, 0xE5}, {1, 2, 0}, false},
    };
    for (const Case& c : cases) {
        Sector s{};
        // The long entries fill the slots from offset 0, and the short entry comes right after
        // them.
        const std::size_t shortOffset = 32 * c.sequences.size();
        const bool deleted = c.sequences.front() == 0xE5;
        std::string stored = shortName;
        // Only the first stored byte changes on deletion; the checksum stays that of the live
        // name, and the fallback shows '_'.
        if (deleted) stored[0] = '\xE5';
        PutShort(s, shortOffset, stored.c_str());
        for (std::size_t i = 0; i < c.sequences.size(); ++i) PutLfn(s, 32 * i, parts[c.partOf[i]], c.sequences[i], sum);
        const auto got = ReadEntryName(s, shortOffset, 100, kNoFetch);
        ASSERT_TRUE(got.has_value()) << c.what;
        EXPECT_EQ(got->name, c.whole ? std::string("a_long_name_of_three_parts.txt")
                                     : std::string(deleted ? "_ONGNA~1.TXT" : "LONGNA~1.TXT"))
            << c.what;
    }
}

TEST(FatNames, Utf16NamesBecomeUtf8) {
    struct Case {
        const char* what;
        std::vector<std::uint16_t> units;
        const char* expected;
    };
    // A name without an extension takes ".TXT" from the short entry. An unpaired high surrogate
    // becomes U+FFFD (EF BF BD in UTF-8) and the rest of the name is kept.
    const Case cases[] = {
        {"German", {'M', 0xFC, 'l', 'l', 'e', 'r'}, "M\xC3\xBCller.TXT"},
        {"Russian", {0x0424, 0x043E, 0x0442, 0x043E}, "\xD0\xA4\xD0\xBE\xD1\x82\xD0\xBE.TXT"},
        {"Chinese", {0x7167, 0x7247}, "\xE7\x85\xA7\xE7\x89\x87.TXT"},
        {"emoji as a surrogate pair", {0xD83D, 0xDE00, '.', 'j', 'p', 'g'}, "\xF0\x9F\x98\x80.jpg"},
        {"unpaired surrogate replaced, entry kept", {'a', 0xD83D, 'b', '.', 't', 'x', 't'}, "a\xEF\xBF\xBD" "b.txt"},
    };
    for (const Case& c : cases) {
        Sector s{};
        PutShort(s, 64, "NAME~1  TXT");
        PutLongName(s, 64, c.units, "NAME~1  TXT");
        const auto name = ReadEntryName(s, 64, 100, kNoFetch);
        ASSERT_TRUE(name.has_value()) << c.what;
        EXPECT_EQ(name->name, c.expected) << c.what;
    }
}

TEST(FatNames, LongNameContinuesInThePrecedingSector) {
    Sector previous{};
    Sector current{};
    // "a_long_name_crossing_sectors.txt" is 32 units: three long-name entries.
    // Two sit at the end of the previous sector, one at the start of this one.
    const std::string longName = "a_long_name_crossing_sectors.txt";
    const char* shortName = "ALONG~1 TXT";
    // Part 0 goes at the start of this sector. Parts 1 and 2 go at the end of the previous one,
    // above an ordinary entry at 416.
    PutShort(current, 32, shortName);
    const auto parts = Parts(Units(longName, false));
    PutLfn(current, 0, parts[0], 0x01, Checksum(shortName));
    PutLfn(previous, 480, parts[1], 0x02, Checksum(shortName));
    PutLfn(previous, 448, parts[2], 0x43, Checksum(shortName));
    PutShort(previous, 416, "OTHER   TXT");
    std::vector<std::uint64_t> fetched;
    const SectorFetch fetch = [&](std::uint64_t number, std::uint8_t* buffer) {
        fetched.push_back(number);
        std::memcpy(buffer, previous.data(), 512);
        return true;
    };
    // Sector 77 here, so the only sector fetched is 76.
    const auto name = ReadEntryName(current, 32, 77, fetch);
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(name->name, longName);
    EXPECT_EQ(fetched, std::vector<std::uint64_t>{76});

    // The walk never goes before the first allowed sector; the part found
    // there is no whole name, so the short name stands.
    fetched.clear();
    // The fifth argument is the lowest sector the walk may read. With 77, the walk reads nothing
    // and finds only part 0 with sequence 1 and no last mark, which is not a whole name.
    const auto bounded = ReadEntryName(current, 32, 77, fetch, 77);
    ASSERT_TRUE(bounded.has_value());
    EXPECT_EQ(bounded->name, "ALONG~1.TXT");
    EXPECT_TRUE(fetched.empty());
}

TEST(FatNames, EndlessLongNameEntriesAreCapped) {
    // Every entry of every preceding sector claims to be a long-name entry.
    Sector lfnSector{};
    // Every slot claims to be a complete one-part name (0x41) whose checksum fits the short entry.
    for (std::size_t offset = 0; offset < 512; offset += 32)
        PutLfn(lfnSector, offset, Units("abcdefghijklm", false), 0x41, Checksum("LOOP    TXT"));
    Sector current = lfnSector;
    PutShort(current, 480, "LOOP    TXT");
    int reads = 0;
    const SectorFetch fetch = [&](std::uint64_t, std::uint8_t* buffer) {
        ++reads;
        std::memcpy(buffer, lfnSector.data(), 512);
        return true;
    };
    // A huge sector number leaves a very long way back, so only the decoder's own cap limits the
    // reads.
    const auto name = ReadEntryName(current, 480, 1000000, fetch);
    ASSERT_TRUE(name.has_value());
    // Each entry claims to be a whole one-part name: only the one next to
    // the short entry is its name.
    EXPECT_EQ(name->name, "abcdefghijklm.TXT");
    EXPECT_LE(reads, 2);
}

TEST(FatNames, Fat16IgnoresTheHighClusterWord) {
    Sector s{};
    PutShort(s, 0, "FILE    TXT");
    // The high cluster word sits at bytes 20–21 and the low word at 26–27.
    s[20] = 0x01;  // high word 0x0001
    s[26] = 0x05;  // low word 0x0005
    const auto entry = DecodeFatDirEntry(s, 0);
    ASSERT_TRUE(entry.has_value());
    // Only with the FAT32 flag are the words combined: 0x0001 << 16 | 0x0005 = 0x10005.
    EXPECT_EQ(entry->firstCluster(false), 5u);
    EXPECT_EQ(entry->firstCluster(true), 0x10005u);
    // A 32-byte entry at offset 500 would run past byte 512, so it is refused.
    EXPECT_FALSE(DecodeFatDirEntry(s, 500).has_value());
}

TEST(FatNames, DateAndTimeDisplayForms) {
    const struct {
        std::uint16_t word;
        const char* date;
        const char* time;
    } cases[] = {
        {static_cast<std::uint16_t>((41 << 9) | (3 << 5) | 5), "05-MAR-2021", "00:40:10"},
        {static_cast<std::uint16_t>((0 << 9) | (12 << 5) | 31), "31-DEC-1980", "00:06:62"},
        {static_cast<std::uint16_t>((10 << 9) | (0 << 5) | 1), "01-ERR-1990", "00:00:02"},
        {static_cast<std::uint16_t>((10 << 9) | (13 << 5) | 1), "01-ERR-1990", "00:06:42"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatFatDate(c.word), c.date) << c.word;
    // The time word holds hours in bits 15–11, minutes in bits 10–5 and seconds/2 in bits 4–0, so
    // 21 shows as 42 seconds.
    EXPECT_EQ(FormatFatTime(static_cast<std::uint16_t>((13 << 11) | (7 << 5) | 21)), "13:07:42");
    EXPECT_EQ(FormatFatTime(0), "00:00:00");
}

}  // namespace
}  // namespace vantorell
