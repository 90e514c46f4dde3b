/*
 * Checks that the sector readers read an image file without changing it and refuse sector numbers
 * whose byte offset cannot be represented. The first test builds a sparse 2,048-sector image with
 * sector 1000 filled with 0x5A, removes every write permission, and reads it through ReadSectors
 * and a DirectReader on both a physical path and a logical path. It then compares the file's
 * modification time and bytes with those taken before. The second test passes sector numbers whose
 * offset wraps past 2^64 and expects failure with the caller's buffer untouched.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "app/AppState.h"
#include "storage/DirectReader.h"
#include "storage/SectorReader.h"
#include "support/TestSupport.h"

using namespace vantorell;
using vantorell::test::TempDir;
namespace fs = std::filesystem;

// Both readers work on an image nobody may write to, and leave it as it was.
TEST(ReadOnlyAccess, ReadersWorkOnAWriteProtectedImage) {
    TempDir dir;
    const fs::path image = dir / "card.img";
    vantorell::test::MakeSparseFile(image, 2048 * kSectorSize);
    vantorell::test::WriteAt(image, 1000 * kSectorSize, std::vector<std::uint8_t>(kSectorSize, 0x5A));
    // Only read bits remain, so any attempt to open the image for writing fails; owner_all is put
    // back at the end of the test.
    fs::permissions(image, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    struct stat before {};
    ASSERT_EQ(::stat(image.c_str(), &before), 0);
    const auto bytesBefore = vantorell::test::ReadFileBytes(image);

    AppState state;
    state.deviceMap.add({PhysicalDrivePath(0), image.string(), DeviceKind::ImageFile, 0, 0, {}});
    // Drive D starts at image sector 999, so its sector 1 is image sector 1000, the 0x5A sector.
    state.deviceMap.add({LogicalDrivePath('D'), image.string(), DeviceKind::ImageFile, 999, 0, {}});
    std::vector<std::uint8_t> sector(kSectorSize);
    ASSERT_EQ(ReadSectors(state, PhysicalDrivePath(0), 1000, 1, sector.data()), 1);
    EXPECT_EQ(sector[0], 0x5A);
    ASSERT_EQ(ReadSectors(state, LogicalDrivePath('D'), 1, 1, sector.data()), 1);
    EXPECT_EQ(sector[511], 0x5A);

    for (const auto& path : {PhysicalDrivePath(0), LogicalDrivePath('D')}) {
        DirectReader reader;
        ASSERT_TRUE(reader.open(state.deviceMap, path).ok()) << path;
        std::vector<std::uint8_t> block(kDeepScanBlockBytes);
        std::uint64_t sectors = 0;
        // The loop advances by whole blocks, and the final read may be shorter. The summed count
        // must equal sectorCount exactly, so no sector is skipped or read twice.
        for (std::uint64_t at = 0; at < reader.sectorCount(); at += block.size() / kSectorSize) {
            const auto got = reader.read(at, block.data(), block.size());
            ASSERT_TRUE(got);
            sectors += *got / kSectorSize;
        }
        EXPECT_EQ(sectors, reader.sectorCount());
    }

    struct stat after {};
    ASSERT_EQ(::stat(image.c_str(), &after), 0);
    // The nanosecond part of the modification time is compared too.
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(vantorell::test::ReadFileBytes(image), bytesBefore);
    fs::permissions(image, fs::perms::owner_all);
}

// A sector whose byte offset does not fit 64 bits must not wrap round to a
// small sector and return its data.
TEST(ReadOnlyAccess, SectorNumbersBeyondTheFilePositionRangeFail) {
    TempDir dir;
    const fs::path image = dir / "disk.img";
    vantorell::test::MakeSparseFile(image, 16 * kSectorSize);
    vantorell::test::WriteAt(image, 0, std::vector<std::uint8_t>(kSectorSize, 0x11));
    AppState state;
    state.deviceMap.add({PhysicalDrivePath(0), image.string(), DeviceKind::ImageFile, 0, 0, {}});
    state.deviceMap.add({LogicalDrivePath('E'), image.string(), DeviceKind::ImageFile, 4, 0, {}});
    const std::uint64_t wraps = std::uint64_t{1} << 55;  // * 512 == 2^64, i.e. offset 0 when wrapped
    std::vector<std::uint8_t> buffer(kSectorSize, 0xEE);
    EXPECT_EQ(ReadSectors(state, PhysicalDrivePath(0), wraps, 1, buffer.data()), 0);
    // E starts at sector 4, so wraps - 4 maps back to image sector 2^55.
    EXPECT_EQ(ReadSectors(state, LogicalDrivePath('E'), wraps - 4, 1, buffer.data()), 0);
    EXPECT_EQ(ReadSectors(state, PhysicalDrivePath(0), UINT64_MAX, 1, buffer.data()), 0);
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(kSectorSize, 0xEE));
    DirectReader reader;
    ASSERT_TRUE(reader.open(state.deviceMap, PhysicalDrivePath(0)).ok());
    EXPECT_FALSE(reader.read(wraps, buffer.data(), buffer.size()));
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(kSectorSize, 0xEE));
    // A sector far past the end that still has a file position: success, nothing read.
    EXPECT_EQ(ReadSectors(state, PhysicalDrivePath(0), (std::uint64_t{1} << 53), 1, buffer.data()), 1);
    // The read succeeds but copies no bytes, so the 0xEE fill is left as it was.
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(kSectorSize, 0xEE));
}
