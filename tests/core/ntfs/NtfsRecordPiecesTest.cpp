// Boot-sector checks, update sequence, attribute walk, run lists, file names,
// sizes and FILETIME display over hand-made bytes.
#include <gtest/gtest.h>

#include "fsrecovery/ntfs/DataRuns.h"
#include "fsrecovery/fat/FatNames.h"
#include "fsrecovery/ntfs/FileNameAttribute.h"
#include "fsrecovery/ntfs/FileTimeText.h"
#include "fsrecovery/ntfs/MftRecord.h"
#include "fsrecovery/ntfs/NtfsBootSector.h"
#include "fsrecovery/ntfs/NtfsFileSize.h"
#include "support/NtfsImageBuilder.h"

using namespace vantorell;
using namespace vantorell::test;

namespace {

// Writes value little-endian, low byte at offset and high byte at offset + 1; the caller must keep
// offset + 1 inside bytes, as the header fields at 4, 6 and 20 used below do.
void Put16(Bytes& bytes, std::size_t offset, std::uint16_t value) {
    bytes[offset] = static_cast<std::uint8_t>(value);
    bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Returns the type of each attribute ForEachAttribute hands over, in walk order; the callback
// returns true every time, so a short list shows where the walk's own checks ended it.
std::vector<std::uint32_t> AttributeTypes(std::span<const std::uint8_t> record) {
    std::vector<std::uint32_t> types;
    ForEachAttribute(record, [&](const AttributeView& view) {
        types.push_back(view.header.type);
        return true;
    });
    return types;
}

}  // namespace

// The record field is read as a cluster count when small and as a negative byte exponent
// otherwise. For example, 0xF6 is -10 as a signed byte, so records are 2^10 = 1,024 bytes, or 2
// sectors of 512, whatever the cluster size. Field 1 with 4 sectors per cluster gives 4. The
// accepted cases span 2 to 8 sectors. Records of 0, 1, 16 and 128 sectors give nullopt, and so
// does a field with bits set above the sign extension (0x120F6).
TEST(NtfsBootSector, SectorsPerRecordFromClusterCountOrByteExponent) {
    struct Case {
        std::uint8_t sectorsPerCluster;
        std::uint32_t field;
        std::optional<std::uint32_t> sectors;
    };
    const Case cases[] = {
        {8, 0xF6, 2},        // 2^10 bytes whatever the cluster size
        {1, 0xF6, 2},
        {4, 1, 4},           // one cluster of 4 sectors
        {2, 1, 2},
        {1, 0xF4, 8},        // 4,096-byte records
        {8, 1, 8},           // one 4,096-byte cluster
        {1, 0xFFFFFFF6, 2},  // the exponent written as a 32-bit value
        {8, 2, std::nullopt},     // 16 sectors
        {1, 1, std::nullopt},     // 1 sector
        {8, 0, std::nullopt},
        {1, 0xF0, std::nullopt},  // 64 KiB records
        {1, 0x120F6, std::nullopt},
        {0xF4, 0xF6, 2},          // 2 MiB clusters: the cluster byte is an exponent too
        {0xF4, 1, std::nullopt},
    };
    // Every case must still carry the boot signature, so a nullopt comes from the record size
    // alone and not from a rejected sector.
    for (const Case& c : cases) {
        const Bytes sector = NtfsBootSectorBytes(c.sectorsPerCluster, 4, 2, c.field, 0xF4, 1000);
        const NtfsBootSector boot = DecodeNtfsBootSector(sector);
        EXPECT_TRUE(boot.hasSignature);
        EXPECT_EQ(SectorsPerMftRecord(boot), c.sectors) << "spc " << int(c.sectorsPerCluster) << " field " << c.field;
    }
    // The fifth builder argument feeds the index record size: 0xF4 gives 2^12 = 4,096 bytes = 8
    // sectors, and a count of 1 with 4 sectors per cluster gives 4.
    EXPECT_EQ(SectorsPerIndexRecord(DecodeNtfsBootSector(NtfsBootSectorBytes(8, 4, 2, 0xF6, 0xF4, 1000))), 8u);
    EXPECT_EQ(SectorsPerIndexRecord(DecodeNtfsBootSector(NtfsBootSectorBytes(4, 4, 2, 0xF6, 1, 1000))), 4u);
    // By these cases only powers of two from 1 to 4,096 pass; 0, the non-powers 3, 6 and 255, and
    // 8,192 fail.
    for (std::uint32_t spc : {0u, 3u, 6u, 255u, 8192u}) EXPECT_FALSE(IsValidSectorsPerCluster(spc)) << spc;
    for (std::uint32_t spc : {1u, 2u, 64u, 128u, 4096u}) EXPECT_TRUE(IsValidSectorsPerCluster(spc)) << spc;
    struct ClusterByte {
        std::uint8_t byte;
        std::uint32_t sectors;
    };
    // Bytes up to 128 come back as counts; 0xF8 and 0xF4 decode as exponents, 2^8 = 256 and 2^12 =
    // 4,096 sectors, while 0x81 and 0xF3 come back as their raw values.
    for (const ClusterByte c : {ClusterByte{8, 8}, {128, 128}, {0xF8, 256}, {0xF4, 4096}, {0x81, 0x81}, {0xF3, 0xF3}})
        EXPECT_EQ(DecodeNtfsBootSector(NtfsBootSectorBytes(c.byte, 4, 2, 0xF6, 0xF4, 1000)).sectorsPerCluster, c.sectors)
            << int(c.byte);
    // A zero-filled buffer shorter than a sector yields no signature.
    EXPECT_FALSE(DecodeNtfsBootSector(Bytes(100, 0)).hasSignature);
}

// Offsets are signed and relative to the previous run's start, so 1000 then -600 lands at 400. A
// sparse run reports start 0 and leaves the base alone, so the following +50 lands at 150. In the
// 0x8000 case, header 0x31 means a 1-byte length and a 3-byte offset 00 80 00; with only two bytes
// the top bit would make it negative. Damage keeps the runs decoded before it: -11 after 10 would
// reach cluster -1, so only the first run survives, with BadCluster.
TEST(DataRuns, DecodesSignedOffsetsSparseRunsAndStopsOnDamage) {
    struct Case {
        const char* what;
        Bytes bytes;
        std::vector<DataRun> runs;
        RunListEnd end;
    };
    const Case cases[] = {
        {"two runs, the second before the first",
         RunList({{16, 1000}, {8, -600}}), {{1000, 16, false}, {400, 8, false}}, RunListEnd::EndMarker},
        {"sparse run keeps the base", RunList({{4, 100}, {10, kSparse}, {2, 50}}),
         {{100, 4, false}, {0, 10, true}, {150, 2, false}}, RunListEnd::EndMarker},
        {"0x8000 needs a third byte to stay positive", Bytes{0x31, 0x02, 0x00, 0x80, 0x00, 0x11, 0x01, 0x01, 0x00},
         {{0x8000, 2, false}, {0x8001, 1, false}}, RunListEnd::EndMarker},
        {"no end marker", Bytes{0x11, 0x04, 0x10}, {{0x10, 4, false}}, RunListEnd::OutOfBytes},
        {"field cut by the end", Bytes{0x11, 0x04, 0x10, 0x31, 0x01}, {{0x10, 4, false}}, RunListEnd::OutOfBytes},
        {"length field of 0 bytes", Bytes{0x10, 0x05, 0x00}, {}, RunListEnd::BadHeader},
        {"length field of 9 bytes", Bytes{0x19, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}, RunListEnd::BadHeader},
        {"a run before cluster 0", RunList({{1, 10}, {1, -11}}), {{10, 1, false}}, RunListEnd::BadCluster},
        {"empty", Bytes{}, {}, RunListEnd::OutOfBytes},
    };
    for (const Case& c : cases) {
        const DecodedRuns decoded = DecodeDataRuns(c.bytes);
        EXPECT_EQ(decoded.end, c.end) << c.what;
        // ASSERT rather than EXPECT, so the loop below never indexes past a short result.
        ASSERT_EQ(decoded.runs.size(), c.runs.size()) << c.what;
        for (std::size_t i = 0; i < c.runs.size(); ++i) {
            EXPECT_EQ(decoded.runs[i].startCluster, c.runs[i].startCluster) << c.what << " run " << i;
            EXPECT_EQ(decoded.runs[i].length, c.runs[i].length) << c.what << " run " << i;
            EXPECT_EQ(decoded.runs[i].sparse, c.runs[i].sparse) << c.what << " run " << i;
        }
    }
    // A run list that never ends within its bytes cannot grow past the cap.
    Bytes endless;
    // 1,000 copies of header 0x11 with length 1 and offset +1 and no end marker: 3,000 bytes that
    // would give 1,000 runs.
    for (int i = 0; i < 1000; ++i) endless.insert(endless.end(), {0x11, 0x01, 0x01});
    // The second argument caps the run count: decoding stops at exactly 100 runs and reports
    // TooManyRuns instead of OutOfBytes.
    const DecodedRuns capped = DecodeDataRuns(endless, 100);
    EXPECT_EQ(capped.runs.size(), 100u);
    EXPECT_EQ(capped.end, RunListEnd::TooManyRuns);
}

TEST(MftRecord, UpdateSequenceRestoresSectorEndsAndRejectsDamagedArrays) {
    // A name that runs across the first sector's end survives the fixups.
    const std::string longName(220, 'n');
    // 300 data bytes and a 220-character name, 440 bytes of UTF-16, push the name across bytes
    // 510-511. Those are the last two bytes of the first 512-byte sector.
    Bytes record = MftRecord(1, {ResidentDataAttribute(Bytes(300, 'x')), FileNameAttr(5, 0, Utf16(longName))});
    EXPECT_EQ(record[510], 7);  // the sequence number sits in the sector end on disk
    Bytes fixed = record;
    // The fixups run on a copy, so record keeps the on-disk form for the damage cases below.
    ASSERT_TRUE(ApplyUpdateSequence(fixed));
    EXPECT_NE(fixed[510], 7);
    // Reading the name back whole proves the saved bytes went back into the sector end.
    const auto name = FindFileNameInOrder(fixed);
    ASSERT_TRUE(name);
    EXPECT_EQ(Utf16ToUtf8(name->name), longName);

    struct Damage {
        const char* what;
        std::uint16_t offset;
        std::uint16_t count;
    };
    // Bytes 4 and 6 of the header hold the array's offset and count; count 3 is the sequence
    // number plus one entry per sector of a 1,024-byte record. Each case breaks one rule. 1020 + 3
    // × 2 runs past byte 1,024, and 600 entries need 1,200 bytes. A count of 0 and an odd offset
    // are refused. Offset 2 overlaps the header, and 508 + 6 = 514 crosses the sector end at 510.
    const Damage damages[] = {
        {"array past the record", 1020, 3},
        {"count past the record", 48, 600},
        {"count of 0", 48, 0},
        {"odd offset", 49, 3},
        {"offset inside the header", 2, 3},
        {"array over the first sector end", 508, 3},
    };
    for (const Damage& d : damages) {
        Bytes damaged = record;
        Put16(damaged, 4, d.offset);
        Put16(damaged, 6, d.count);
        const Bytes before = damaged;
        EXPECT_FALSE(ApplyUpdateSequence(damaged)) << d.what;
        // Rejection must happen before any sector end is rewritten, so a failed call leaves no
        // half-restored record.
        EXPECT_EQ(damaged, before) << d.what << ": the record must stay untouched";
    }
    Bytes noSignature = record;
    // Changing only the first signature byte is enough for the call to fail.
    noSignature[0] = 'B';
    EXPECT_FALSE(ApplyUpdateSequence(noSignature));

    // A 4,096-byte record read into a 1,024-byte buffer: the two sectors present are restored.
    Bytes big = MftRecord(1, {FileNameAttr(5, 0, Utf16(longName))}, 4096);
    Bytes firstPart(big.begin(), big.begin() + 1024);
    ASSERT_TRUE(ApplyUpdateSequence(firstPart));
    EXPECT_EQ(Utf16ToUtf8(FindFileNameInOrder(firstPart)->name), longName);
}

TEST(MftRecord, AttributeWalkStopsAtDamagedLengthsAndOffsets) {
    Bytes record = MftRecord(1, {FileNameAttr(5, 0, Utf16("a.txt")), ResidentDataAttribute(Bytes(10, 1)),
                                 ResidentDataAttribute(Bytes(10, 2), "ads")});
    // The walk is tested on the restored record, since the sector-end bytes would otherwise hold
    // the sequence number.
    ASSERT_TRUE(ApplyUpdateSequence(record));
    // Built from one file-name attribute and two data attributes, the second named, the walk
    // yields their types in record order.
    EXPECT_EQ(AttributeTypes(record), (std::vector<std::uint32_t>{0x30, 0x80, 0x80}));
    // Bytes 20-21 hold the offset of the first attribute; adding the low 16 bits of its length
    // field at +4 gives the start of the second.
    const std::size_t first = record[20] | (record[21] << 8);
    const std::size_t second = first + (record[first + 4] | (record[first + 5] << 8));

    struct Case {
        const char* what;
        std::size_t offset;
        std::uint32_t value;
        std::vector<std::uint32_t> types;
    };
    // Each case overwrites one field and lists the types still expected. Damage at the second
    // attribute keeps the first; damage at the first, or at the header's offset, keeps none. A
    // length of 0xFFFFFFF8 would wrap a 32-bit sum to 8 bytes before the first attribute. Offset
    // 1023 leaves one byte, too little for a header.
    const Case cases[] = {
        {"second length 0", second + 4, 0, {0x30}},
        {"second length past the buffer", second + 4, 4000, {0x30}},
        {"second length below a header", second + 4, 8, {0x30}},
        {"first length runs to 2^32 - 8", first + 4, 0xFFFFFFF8u, {}},
        {"end marker first", first, 0xFFFFFFFFu, {}},
        {"type 0 second", second, 0, {0x30}},
        {"first attribute offset beyond the record", 20, 1030, {}},
        {"first attribute offset at the last byte", 20, 1023, {}},
    };
    for (const Case& c : cases) {
        Bytes damaged = record;
        // Byte 20 is the 16-bit header field; every other offset points at a 32-bit attribute
        // field, written little-endian byte by byte.
        if (c.offset == 20) {
            Put16(damaged, 20, static_cast<std::uint16_t>(c.value));
        } else {
            for (int i = 0; i < 4; ++i) damaged[c.offset + i] = static_cast<std::uint8_t>(c.value >> (8 * i));
        }
        EXPECT_EQ(AttributeTypes(damaged), c.types) << c.what;
    }
    // A resident value or a name that claims more than its attribute holds is not read.
    Bytes badValue = record;
    // Bytes 16-17 of a resident attribute hold its value length; 0x03FF = 1,023 bytes overruns the
    // attribute, so no file name is returned.
    badValue[first + 16] = 0xFF;  // value length 255 + ... past the attribute
    badValue[first + 17] = 0x03;
    EXPECT_FALSE(FindFileNameInOrder(badValue));
    Bytes badName = record;
    // The value offset sits at +20; byte 64 of a file-name value holds the name length in
    // characters.
    const std::size_t valueOffset = first + (badName[first + 20] | (badName[first + 21] << 8));
    badName[valueOffset + 64] = 200;  // 200 characters in a 5-character value
    EXPECT_FALSE(FindFileNameInOrder(badName));
}

// The namespace argument is 0 POSIX, 1 Win32, 2 DOS, 3 Win32 and DOS, as the case names show.
// Win32 and Win32-and-DOS names beat a DOS name whichever comes first. A DOS name beats a POSIX
// name, and a POSIX name is used when it is the only one. An attribute given a name of its own,
// via the sixth argument, is passed over.
TEST(FileNames, NamespaceOrderAndListingNames) {
    struct Case {
        const char* what;
        std::vector<Bytes> attributes;
        std::string expected;
    };
    const Case cases[] = {
        {"DOS only", {FileNameAttr(5, 0, Utf16("PROGRA~1.TXT"), 2)}, "PROGRA~1.TXT"},
        {"Win32 after DOS", {FileNameAttr(5, 0, Utf16("LONGNA~1.TXT"), 2), FileNameAttr(5, 0, Utf16("Long name.txt"), 1)},
         "Long name.txt"},
        {"Win32 and DOS before DOS", {FileNameAttr(5, 0, Utf16("SHORT.TXT"), 2), FileNameAttr(5, 0, Utf16("short.txt"), 3)},
         "short.txt"},
        {"POSIX last", {FileNameAttr(5, 0, Utf16("posix"), 0), FileNameAttr(5, 0, Utf16("DOSNAME"), 2)}, "DOSNAME"},
        {"POSIX only", {FileNameAttr(5, 0, Utf16("a:b"), 0)}, "ab"},
        {"named file-name attribute skipped", {FileNameAttr(5, 0, Utf16("hidden"), 1, 3), FileNameAttr(5, 0, Utf16("seen"), 3)},
         "seen"},
    };
    for (const Case& c : cases) {
        Bytes record = MftRecord(1, c.attributes);
        ASSERT_TRUE(ApplyUpdateSequence(record));
        const auto found = FindFileNameInOrder(record);
        ASSERT_TRUE(found) << c.what;
        EXPECT_EQ(CleanNtfsName(found->name), c.expected) << c.what;
    }

    struct Clean {
        std::vector<std::uint16_t> units;
        std::string expected;
    };
    const Clean cleans[] = {
        {Utf16("report:2004.doc"), "report2004.doc"},
        {Utf16("  a\"b\\c/d?e*f<g>h|i  "), "abcdefghi"},
        {{'a', 0x01, 'b', 0x1F}, "a b"},
        {{0x00E9, 't', 0x00E9}, "\xC3\xA9t\xC3\xA9"},
        {{0x4E2D, 0x6587}, "\xE4\xB8\xAD\xE6\x96\x87"},
        {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
        {{'x', 0xD800}, "x\xEF\xBF\xBD"},
    };
    for (const Clean& c : cleans) EXPECT_EQ(CleanNtfsName(c.units), c.expected);
}

// The size is that of the first unnamed data attribute. For a resident one it is the value's
// length. For a non-resident one it is the stated 3,801, not the 4 clusters its run covers. A
// named stream ahead of it is skipped, and with only a stream or no data attribute the size is 0.
TEST(FileSizes, FirstUnnamedDataAttribute) {
    struct Case {
        const char* what;
        std::vector<Bytes> attributes;
        std::uint64_t size;
    };
    const Case cases[] = {
        {"resident", {FileNameAttr(5, 0, Utf16("a")), ResidentDataAttribute(Bytes(101, 1))}, 101},
        {"non-resident", {FileNameAttr(5, 0, Utf16("a")), NonResidentDataAttribute(RunList({{4, 4079}}), 3801)}, 3801},
        {"stream before the data", {ResidentDataAttribute(Bytes(50, 1), "ADS"), ResidentDataAttribute(Bytes(7, 1))}, 7},
        {"only a stream", {ResidentDataAttribute(Bytes(50, 1), "ADS")}, 0},
        {"no data", {FileNameAttr(5, 0, Utf16("a"))}, 0},
    };
    for (const Case& c : cases) {
        Bytes record = MftRecord(1, c.attributes);
        ASSERT_TRUE(ApplyUpdateSequence(record));
        EXPECT_EQ(NtfsFileSize(record), c.size) << c.what;
    }
}

TEST(FileTimeText, UtcDayMonthYearAndTime) {
    struct Case {
        std::int64_t fileTime;
        const char* date;
        const char* time;
    };
    // FILETIME counts 100-nanosecond ticks, so one second is 10^7 ticks.
    const std::int64_t second = 10'000'000;
    // The 9,999,999-tick fraction shows times are cut, not rounded, to the second.
    // 116444736000000000 is the tick count of the Unix epoch, and one second less steps back
    // across a day, month and year boundary. A negative value gives the fixed error text.
    const Case cases[] = {
        {NtfsVolumeBuilder::kCreationTime, "29-FEB-2004", "00:00:00"},
        {NtfsVolumeBuilder::kCreationTime + (13 * 3600 + 5 * 60 + 9) * second + 9'999'999, "29-FEB-2004", "13:05:09"},
        {0, "01-JAN-1601", "00:00:00"},
        {116444736000000000, "01-JAN-1970", "00:00:00"},
        {116444736000000000 - second, "31-DEC-1969", "23:59:59"},
        {133801632000000000, "01-JAN-2025", "00:00:00"},
        {-1, "00-ERR-0", "00:00:00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatFileTimeDate(c.fileTime), c.date) << c.fileTime;
        EXPECT_EQ(FormatFileTimeTime(c.fileTime), c.time) << c.fileTime;
    }
    // The largest FILETIME converts without overflow.
    EXPECT_EQ(FileTimeToCalendar(INT64_MAX).year, 30828);
}
