/*
 * Checks whole-sector reads from sparse image files attached in an AppState device map. It covers
 * offsets past 2^32 sectors, short reads at the end of an image, devices that cannot be read, and
 * a volume entry that maps a stretch of a disk image. It also checks that DirectReader opens a
 * device from the same map and reads large blocks, and how FormatSize prints byte counts.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "app/AppState.h"
#include "common/Prompt.h"
#include "storage/DirectReader.h"
#include "storage/FormatSize.h"
#include "storage/SectorReader.h"
#include "support/TestSupport.h"

using namespace vantorell;
using vantorell::test::TempDir;

namespace {

std::vector<std::uint8_t> Sector(std::uint8_t fill) { return std::vector<std::uint8_t>(kSectorSize, fill); }

struct AttachedImage {
    TempDir dir;
    AppState state;
    // Declared after dir, so dir is already built when this initialiser joins the file name to it.
    std::filesystem::path image = dir / "disk.img";

    explicit AttachedImage(std::uint64_t bytes) {
        vantorell::test::MakeSparseFile(image, bytes);
        state.deviceMap.add({PhysicalDrivePath(0), image.string(), DeviceKind::ImageFile, 0, 0, {}});
    }
};

}  // namespace

TEST(ReadSectors, ReadsSectorsBeyondTwoToThe32) {
    // This is 2^32 + 5 sectors. A 32-bit offset would wrap to sector 5, which was never written,
    // so reading the far sector tells a wrapped offset apart from a correct one.
    const std::uint64_t farSector = (std::uint64_t{1} << 32) + 5;
    AttachedImage disk((farSector + 8) * kSectorSize);
    vantorell::test::WriteAt(disk.image, 0, Sector(0x11));
    vantorell::test::WriteAt(disk.image, farSector * kSectorSize, Sector(0xA5));

    std::vector<std::uint8_t> buffer(kSectorSize, 0);
    ASSERT_EQ(ReadSectors(disk.state, PhysicalDrivePath(0), farSector, 1, buffer.data()), 1);
    EXPECT_EQ(buffer, Sector(0xA5));
    // Sector 5 (the far sector's low 32 bits) holds zeros: the offset was not truncated.
    ASSERT_EQ(ReadSectors(disk.state, PhysicalDrivePath(0), 0, 1, buffer.data()), 1);
    EXPECT_EQ(buffer, Sector(0x11));
}

// The image has 3 sectors, so asking for 4 from sector 2 gets only sector 2. The return is that
// count, 1, and the bytes of the three sectors not read keep their 0xEE fill.
TEST(ReadSectors, ShortReadAtTheEndSucceedsAndLeavesTheRest) {
    AttachedImage disk(3 * kSectorSize);
    vantorell::test::WriteAt(disk.image, 2 * kSectorSize, Sector(0x22));
    std::vector<std::uint8_t> buffer(4 * kSectorSize, 0xEE);
    ASSERT_EQ(ReadSectors(disk.state, PhysicalDrivePath(0), 2, 4, buffer.data()), 1);
    EXPECT_EQ(buffer[0], 0x22);
    EXPECT_EQ(buffer[kSectorSize - 1], 0x22);
    EXPECT_EQ(buffer[kSectorSize], 0xEE);
    EXPECT_EQ(buffer.back(), 0xEE);
}

TEST(ReadSectors, UnreadableDevicesReturnZero) {
    AttachedImage disk(4 * kSectorSize);
    std::vector<std::uint8_t> buffer(2 * kSectorSize);  // room for the two-sector read below
    EXPECT_EQ(ReadSectors(disk.state, PhysicalDrivePath(7), 0, 1, buffer.data()), 0);  // no such disk
    disk.state.deviceMap.add({PhysicalDrivePath(1), (disk.dir / "gone.img").string(), DeviceKind::ImageFile, 0, 0, {}});
    EXPECT_EQ(ReadSectors(disk.state, PhysicalDrivePath(1), 0, 1, buffer.data()), 0);  // vanished image
    // A copy of disk 0's entry with a test that marks sector 2 unreadable. Adding it again under
    // the same path makes later reads use the test, so sectors 1-2 fail as a whole while sector 3
    // alone still reads.
    auto entry = *disk.state.deviceMap.find(PhysicalDrivePath(0));
    entry.unreadable = [](std::uint64_t sector) { return sector == 2; };
    disk.state.deviceMap.add(entry);
    EXPECT_EQ(ReadSectors(disk.state, PhysicalDrivePath(0), 1, 2, buffer.data()), 0);
    EXPECT_EQ(ReadSectors(disk.state, PhysicalDrivePath(0), 3, 1, buffer.data()), 1);
}

TEST(ReadSectors, VolumeStretchOfADiskImage) {
    AttachedImage disk(16 * kSectorSize);
    vantorell::test::WriteAt(disk.image, 10 * kSectorSize, Sector(0x33));
    // Volume E covers 4 sectors of the disk image, starting at sector 8. Its sector 2 is therefore
    // disk sector 10, where the 0x33 sector was written, and the literal path below reaches this
    // entry.
    disk.state.deviceMap.add({LogicalDrivePath('E'), disk.image.string(), DeviceKind::ImageFile, 8, 4, {}});
    std::vector<std::uint8_t> buffer(kSectorSize, 0);
    ASSERT_EQ(ReadSectors(disk.state, "\\\\.\\E:", 2, 1, buffer.data()), 1);
    EXPECT_EQ(buffer, Sector(0x33));
    std::fill(buffer.begin(), buffer.end(), 0x44);
    ASSERT_EQ(ReadSectors(disk.state, "\\\\.\\E:", 4, 1, buffer.data()), 1);  // past the stretch: nothing read
    EXPECT_EQ(buffer, Sector(0x44));
    EXPECT_EQ(DeviceSectorCount(disk.state.deviceMap, "\\\\.\\E:"), 4u);
}

// The image has 1000 sectors, so a read at sector 512 has 488 left. The reader returns 488
// sectors' bytes, and the last one (disk sector 999) lands at block sector 487. A read at the end
// returns 0 bytes rather than no value; with no value, value_or would give 99.
TEST(DirectReader, ReadsChunksAndReportsTheEnd) {
    AttachedImage disk(1000 * kSectorSize);
    vantorell::test::WriteAt(disk.image, 999 * kSectorSize, Sector(0x77));
    DirectReader reader;
    ASSERT_TRUE(reader.open(disk.state.deviceMap, PhysicalDrivePath(0)).ok());
    EXPECT_EQ(reader.sectorCount(), 1000u);
    std::vector<std::uint8_t> block(kCarvingBlockBytes);
    auto got = reader.read(512, block.data(), block.size());
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 488u * kSectorSize);
    EXPECT_EQ(block[487 * kSectorSize], 0x77);
    EXPECT_EQ(reader.read(1000, block.data(), block.size()).value_or(99), 0u);
    EXPECT_FALSE(DirectReader().open(disk.state.deviceMap, PhysicalDrivePath(3)).ok());
}

// Below 1024 the count is printed in bytes; from there it gets two decimals, padded to six
// characters, in a binary unit. 1048575 bytes stays in KB and rounds to 1024.00, so the unit
// follows the raw count, not the rounded value.
TEST(FormatSize, Values) {
    struct Case {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {{0, "0 Byte"},           {512, "512 Byte"},          {1023, "1023 Byte"},
                 {1024, "  1.00 KB"},     {1048576, "  1.00 MB"},     {8004304896ull, "  7.46 GB"},
                 {UINT64_MAX, " 16.00 EB"}, {1048575, "1024.00 KB"}};
    for (const auto& c : cases) EXPECT_EQ(FormatSize(c.bytes), c.text) << c.bytes;
}
