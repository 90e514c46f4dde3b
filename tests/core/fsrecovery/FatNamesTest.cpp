#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "fsrecovery/FatNames.h"
#include "fsrecovery/FatRecords.h"

namespace vantorell {
namespace {

using Sector = std::array<std::uint8_t, 512>;

void PutShort(Sector& s, std::size_t offset, const char* name11, std::uint8_t attr = 0x20) {
    std::memcpy(s.data() + offset, name11, 11);
    s[offset + 11] = attr;
}

// Writes a long-name entry holding units (up to 13; the rest as given).
void PutLfn(Sector& s, std::size_t offset, const std::vector<std::uint16_t>& units) {
    static constexpr std::size_t kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    s[offset] = 0x41;
    s[offset + 11] = 0x0F;
    for (std::size_t i = 0; i < 13; ++i) {
        const std::uint16_t unit = i < units.size() ? units[i] : 0xFFFF;
        s[offset + kOffsets[i]] = static_cast<std::uint8_t>(unit);
        s[offset + kOffsets[i] + 1] = static_cast<std::uint8_t>(unit >> 8);
    }
}

std::vector<std::uint16_t> Units(const std::string& text, bool terminate) {
    std::vector<std::uint16_t> units(text.begin(), text.end());
    if (terminate) units.push_back(0);
    return units;
}

// Lays a long name over as many entries as it needs, ending just before
// shortOffset, the way the entries sit on disk (last part first).
void PutLongName(Sector& s, std::size_t shortOffset, const std::string& name) {
    std::vector<std::uint16_t> all(name.begin(), name.end());
    if (all.size() % 13 != 0) all.push_back(0);
    const std::size_t parts = (all.size() + 12) / 13;
    for (std::size_t part = 0; part < parts; ++part) {
        std::vector<std::uint16_t> chunk(all.begin() + static_cast<long>(part * 13),
                                         all.begin() + static_cast<long>(std::min(all.size(), part * 13 + 13)));
        PutLfn(s, shortOffset - 32 * (part + 1), chunk);
    }
}

const SectorFetch kNoFetch;

TEST(FatNames, ShortAndLongNameRules) {
    struct Case {
        const char* what;
        const char* shortName;  // 11 bytes
        std::string longName;   // empty: none
        const char* expected;   // nullptr: ignored
        bool deleted;
    };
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
        {"deleted entry keeps its long name", "\xE5" "OLIDA~1   ", "Holiday Pictures", "Holiday Pictures", true},
        {"rejected question mark", "WHAT?   TXT", "", nullptr, false},
        {"rejected control byte", "BAD\x01    TXT", "", nullptr, false},
        {"rejected high byte", "CAF\xC9    TXT", "", nullptr, false},
        {"rejected colon even with a long name", "A:B     TXT", "fine.txt", nullptr, false},
        {"dot entry", ".          ", "", nullptr, false},
        {"dot-dot entry", "..         ", "", nullptr, false},
    };
    for (const Case& c : cases) {
        Sector s{};
        const std::size_t offset = 128;
        PutShort(s, offset, c.shortName);
        if (!c.longName.empty()) PutLongName(s, offset, c.longName);
        const auto name = ReadEntryName(s, offset, 100, kNoFetch);
        if (c.expected == nullptr) {
            EXPECT_FALSE(name.has_value()) << c.what;
            continue;
        }
        ASSERT_TRUE(name.has_value()) << c.what;
        EXPECT_EQ(name->name, c.expected) << c.what;
        EXPECT_EQ(name->deleted, c.deleted) << c.what;
    }
}

TEST(FatNames, LongNameContinuesInThePrecedingSector) {
    Sector previous{};
    Sector current{};
    // "a_long_name_crossing_sectors.txt" is 32 units: three long-name entries.
    // Two sit at the end of the previous sector, one at the start of this one.
    const std::string longName = "a_long_name_crossing_sectors.txt";
    PutShort(current, 32, "ALONG~1 TXT");
    std::vector<std::uint16_t> all(longName.begin(), longName.end());
    all.push_back(0);
    auto chunk = [&](std::size_t part) {
        return std::vector<std::uint16_t>(all.begin() + static_cast<long>(part * 13),
                                          all.begin() + static_cast<long>(std::min(all.size(), part * 13 + 13)));
    };
    PutLfn(current, 0, chunk(0));
    PutLfn(previous, 480, chunk(1));
    PutLfn(previous, 448, chunk(2));
    PutShort(previous, 416, "OTHER   TXT");
    std::vector<std::uint64_t> fetched;
    const SectorFetch fetch = [&](std::uint64_t number, std::uint8_t* buffer) {
        fetched.push_back(number);
        std::memcpy(buffer, previous.data(), 512);
        return true;
    };
    const auto name = ReadEntryName(current, 32, 77, fetch);
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(name->name, longName);
    EXPECT_EQ(fetched, std::vector<std::uint64_t>{76});

    // The walk never goes before the first allowed sector, and a failed read
    // leaves the part found so far.
    fetched.clear();
    const auto bounded = ReadEntryName(current, 32, 77, fetch, 77);
    ASSERT_TRUE(bounded.has_value());
    EXPECT_EQ(bounded->name, "a_long_name_c.TXT");
    EXPECT_TRUE(fetched.empty());
}

TEST(FatNames, EndlessLongNameEntriesAreCapped) {
    // Every entry of every preceding sector claims to be a long-name entry.
    Sector lfnSector{};
    for (std::size_t offset = 0; offset < 512; offset += 32) PutLfn(lfnSector, offset, Units("abcdefghijklm", false));
    Sector current = lfnSector;
    PutShort(current, 480, "LOOP    TXT");
    int reads = 0;
    const SectorFetch fetch = [&](std::uint64_t, std::uint8_t* buffer) {
        ++reads;
        std::memcpy(buffer, lfnSector.data(), 512);
        return true;
    };
    const auto name = ReadEntryName(current, 480, 1000000, fetch);
    ASSERT_TRUE(name.has_value());
    EXPECT_LE(name->name.size(), 256u + 4u);
    EXPECT_GE(name->name.size(), 255u);
    EXPECT_LE(reads, 2);
}

TEST(FatNames, Fat16IgnoresTheHighClusterWord) {
    Sector s{};
    PutShort(s, 0, "FILE    TXT");
    s[20] = 0x01;  // high word 0x0001
    s[26] = 0x05;  // low word 0x0005
    const auto entry = DecodeFatDirEntry(s, 0);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->firstCluster(false), 5u);
    EXPECT_EQ(entry->firstCluster(true), 0x10005u);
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
    EXPECT_EQ(FormatFatTime(static_cast<std::uint16_t>((13 << 11) | (7 << 5) | 21)), "13:07:42");
    EXPECT_EQ(FormatFatTime(0), "00:00:00");
}

}  // namespace
}  // namespace vantorell
