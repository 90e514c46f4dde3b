/*
 * Tests the sector sources: a memory source, a file source, a slice of another source, and a
 * faulty source that fails chosen sectors or fails after a set number of reads. The first test
 * runs a table of reads and checks both the count returned and that every byte past it is zero.
 * The last test puts sources under a DeviceMap and reads them through ReadSectorsNative,
 * DirectReader and ReadSplitting.
 */
#include "storage/SectorSource.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "storage/DeviceMap.h"
#include "storage/DirectReader.h"
#include "storage/SectorReader.h"
#include "storage/SplitRead.h"
#include "support/TestSupport.h"

using namespace vantorell;

namespace {

// n sectors, each filled with its own number.
std::vector<std::uint8_t> Numbered(std::size_t n) {
    // Sector i holds the byte i + 1, so a buffer's first byte tells which sector landed there. For
    // fewer than 256 sectors no real sector holds 0, so zeroed bytes stand out.
    std::vector<std::uint8_t> bytes(n * kSectorSize);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(1 + i / kSectorSize);
    return bytes;
}

std::shared_ptr<SectorSource> Memory(std::size_t n) { return std::make_shared<MemorySectorSource>(Numbered(n)); }

}  // namespace

TEST(SectorSource, ReadsWholeSectorsAndNeverLeavesStaleBytes) {
    vantorell::test::TempDir dir;
    const auto file = dir / "eight.img";
    vantorell::test::MakeSparseFile(file, 8 * kSectorSize);
    vantorell::test::WriteAt(file, 0, Numbered(8));
    auto opened = FileSectorSource::Open(file.string());
    ASSERT_TRUE(opened.ok());
    std::shared_ptr<SectorSource> onFile = std::move(*opened);
    struct Case {
        const char* what;
        std::shared_ptr<SectorSource> source;
        std::uint64_t first;
        std::size_t asked;
        bool ok;
        std::size_t read;
        std::uint8_t firstByte;
    };
    // On 8 sectors, reading 4 from sector 6 gets sectors 6 and 7 (bytes 7 and 8). The slice starts
    // at sector 2 with 4 sectors, so its sector 3 is sector 5 (byte 6) and only that one remains.
    // A failed read still leaves zeros, which the loop checks from byte 0.
    const Case cases[] = {
        {"memory, inside", Memory(8), 2, 3, true, 3, 3},
        {"memory, over the end", Memory(8), 6, 4, true, 2, 7},
        {"memory, past the end", Memory(8), 9, 2, true, 0, 0},
        {"file, over the end", onFile, 7, 3, true, 1, 8},
        {"slice of sectors 2-5", std::make_shared<SliceSectorSource>(Memory(8), 2, 4), 3, 3, true, 1, 6},
        {"faulty sector 4", std::make_shared<FaultySectorSource>(Memory(8), std::vector{SectorRange{4, 4}}), 3, 2,
         false, 0, 0},
        {"faulty sector 4, read before it", std::make_shared<FaultySectorSource>(Memory(8), std::vector{SectorRange{4, 4}}),
         2, 2, true, 2, 3},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> buffer(c.asked * kSectorSize, 0xEE);
        auto got = c.source->read(c.first, buffer);
        ASSERT_EQ(got.ok(), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(*got, c.read) << c.what;
        }
        EXPECT_EQ(buffer[0], c.firstByte) << c.what;
        for (std::size_t i = c.read * kSectorSize; i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], 0) << c.what << ": byte " << i << " left as it was";
    }
    EXPECT_EQ(onFile->sectorCount(), 8u);
    // SectorRange holds a first and a last sector, both included. UpTo takes an end one past the
    // last, and end() gives that one-past value: 15 for 5 sectors from 10.
    EXPECT_EQ(SectorRange::UpTo(10, 20), (SectorRange{10, 19}));
    EXPECT_EQ(SectorRange::OfCount(10, 5).end(), 15u);
}

TEST(SectorSource, AVanishedDeviceFailsEveryReadAfterIt) {
    // The 2 lets two reads through. After them every read fails with a message saying the device
    // is gone, even for sectors read before.
    FaultySectorSource card(Memory(8), {}, 2);
    std::vector<std::uint8_t> buffer(kSectorSize);
    EXPECT_TRUE(card.read(0, buffer).ok());
    EXPECT_TRUE(card.read(1, buffer).ok());
    for (std::uint64_t sector : {0, 1, 5}) {
        auto got = card.read(sector, buffer);
        ASSERT_FALSE(got.ok());
        EXPECT_NE(got.error().message.find("gone"), std::string::npos);
    }
}

// The device map can put a memory or faulty source under the readers that
// the engines use: whole-sector reads, the scans' reader, and the reads that
// split a failing block down to its bad sectors.
TEST(SectorSource, EnginesReadersGoThroughTheDevicesSource) {
    DeviceMap map;
    DeviceEntry entry{PhysicalDrivePath(0), "", DeviceKind::ImageFile, 0, 0, {}};
    entry.source = std::make_shared<FaultySectorSource>(Memory(64), std::vector{SectorRange{10, 11}});
    map.add(entry);
    // The volume's 16 sectors start 8 sectors into its source, so its sector 0 is the source's
    // sector 8, which holds 9.
    DeviceEntry volume{LogicalDrivePath('E'), "", DeviceKind::ImageFile, 8, 16, {}};
    volume.source = Memory(64);
    map.add(volume);

    std::vector<std::uint8_t> sector(kSectorSize);
    ASSERT_EQ(ReadSectorsNative(map, PhysicalDrivePath(0), 3, 1, sector.data()), 1);
    EXPECT_EQ(sector[0], 4);
    EXPECT_EQ(ReadSectorsNative(map, PhysicalDrivePath(0), 10, 1, sector.data()), 0);
    ASSERT_EQ(ReadSectorsNative(map, LogicalDrivePath('E'), 0, 1, sector.data()), 1);
    EXPECT_EQ(sector[0], 9);
    EXPECT_EQ(DeviceSectorCount(map, LogicalDrivePath('E')), 16u);

    DirectReader reader;
    ASSERT_TRUE(reader.open(map, PhysicalDrivePath(0)).ok());
    EXPECT_EQ(reader.sectorCount(), 64u);
    std::vector<std::uint8_t> block(16 * kSectorSize, 0xEE);
    // The 16-sector block covers the faulty sectors 10-11, so one read of it fails outright.
    // ReadSplitting then reads it in parts, zeros sectors 10 and 11, and records them as one range
    // given as first sector and count.
    EXPECT_FALSE(reader.read(0, block.data(), block.size()).has_value());
    UnreadableSectors bad;
    auto split = ReadSplitting(reader, 0, block.data(), block.size(), &bad);
    ASSERT_TRUE(split.has_value());
    EXPECT_EQ(split->unreadable, 2u);
    EXPECT_EQ(bad.ranges(), (std::vector<UnreadableRange>{{10, 2}}));
    EXPECT_EQ(block[9 * kSectorSize], 10);
    EXPECT_EQ(block[10 * kSectorSize], 0);
    EXPECT_EQ(block[12 * kSectorSize], 13);
}
