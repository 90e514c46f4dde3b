/*
 * Tests UnreadableSectors, which keeps bad sectors as sorted, merged ranges of first sector and
 * count. Also tests ReadSplitting, which reads a block through a DirectReader and, where the block
 * fails, narrows down to the failing sectors.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "storage/DirectReader.h"
#include "storage/SplitRead.h"
#include "support/TestSupport.h"

namespace vantorell {
namespace {

TEST(UnreadableSectors, KeepsSortedMergedRanges) {
    UnreadableSectors bad;
    for (const std::uint64_t s : {10, 11, 12, 40}) bad.add(s);
    bad.add(5, 3);    // before, apart
    bad.add(8, 2);    // joins 5-7 to 10-12
    bad.add(41, 0);   // nothing
    bad.add(39, 5);   // swallows 40
    // The result is 5-12 (8 sectors) and 39-43 (5 sectors), 13 in all. The summary prints each
    // range with its last sector included and uses the singular for one sector.
    EXPECT_EQ(bad.ranges(), (std::vector<UnreadableRange>{{5, 8}, {39, 5}}));
    EXPECT_EQ(bad.sectorCount(), 13u);
    EXPECT_EQ(bad.summary(), "13 unreadable sectors were skipped (sectors 5-12, 39-43).");
    UnreadableSectors one;
    one.add(7);
    EXPECT_EQ(one.summary(), "1 unreadable sector was skipped (sector 7).");
}

// The block is read in halves down to the failing sectors: every other
// sector keeps its bytes, the failing ones are zeros and listed.
TEST(ReadSplitting, LosesOnlyTheUnreadableSectors) {
    test::TempDir dir;
    const auto image = dir / "disk.img";
    test::MakeSparseFile(image, 1000 * 512);
    std::vector<std::uint8_t> fill(1000 * 512);
    // Each sector's bytes are its number plus one, kept to a byte.
    for (std::size_t i = 0; i < fill.size(); ++i) fill[i] = static_cast<std::uint8_t>(i / 512 + 1);
    test::WriteAt(image, 0, fill);
    struct Case {
        const char* what;
        std::function<bool(std::uint64_t)> unreadable;
        std::uint64_t first;
        std::size_t bytes;
        std::vector<UnreadableRange> bad;
        std::size_t got;
    } cases[] = {
        {"all readable", {}, 0, 512 * 512, {}, 512 * 512},
        {"one sector", [](std::uint64_t s) { return s == 100; }, 0, 512 * 512, {{100, 1}}, 512 * 512},
        {"a stretch and one more", [](std::uint64_t s) { return (s >= 300 && s < 310) || s == 511; }, 0,
         512 * 512, {{300, 10}, {511, 1}}, 512 * 512},
        {"past the device end", [](std::uint64_t s) { return s == 990; }, 900, 512 * 512, {{990, 1}}, 100 * 512},
        {"a partial last sector", [](std::uint64_t s) { return s == 3; }, 0, 4 * 512 + 100, {{3, 1}}, 4 * 512 + 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceMap map;
        map.add({"disk", image.string(), DeviceKind::ImageFile, 0, 0, c.unreadable});
        DirectReader reader;
        ASSERT_TRUE(reader.open(map, "disk").ok());
        std::vector<std::uint8_t> buffer(c.bytes, 0xEE);
        UnreadableSectors bad;
        // From sector 900 only 100 of the 512 asked sectors exist, so 100 × 512 bytes come back. A
        // block ending in part of a sector still returns its full length.
        const auto got = ReadSplitting(reader, c.first, buffer.data(), buffer.size(), &bad);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->bytes, c.got);
        EXPECT_EQ(bad.ranges(), c.bad);
        for (std::size_t o = 0; o < got->bytes; o += 512) {
            const std::uint64_t sector = c.first + o / 512;
            // An empty std::function means no sector is unreadable, so its test is skipped rather
            // than called.
            const std::uint8_t expected = c.unreadable && c.unreadable(sector) ? 0 : fill[sector * 512];
            ASSERT_EQ(buffer[o], expected) << sector;
        }
    }
}

}  // namespace
}  // namespace vantorell
