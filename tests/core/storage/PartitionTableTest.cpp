#include <gtest/gtest.h>

#include "StorageFixtures.h"
#include <algorithm>
#include <cstring>
#include <functional>
#include <tuple>

#include "app/DriveView.h"
#include "common/Crc32.h"
#include "storage/BootSector.h"
#include "storage/GptHeader.h"
#include "storage/PartitionRecords.h"
#include "storage/PartitionTable.h"

using namespace vantorell;
using namespace vantorell::test;
using Strings = std::vector<std::string>;

namespace {

Strings Walk(TestDisk& disk) {
    WalkPartitionTable(disk.state, disk.tree, 0, disk.totalSectors, disk.item, TablePathKind::Physical);
    return disk.childTexts();
}

constexpr std::uint64_t kDisk = 4'000'000;  // sectors, about 1.9 GB

}  // namespace

TEST(BootSectorNames, ClassifiesNormalisesAndGuesses) {
    EXPECT_EQ(ClassifyBootSector(BootSectorBytes("FAT32", 1)), BootSectorKind::Fat32);
    EXPECT_EQ(ClassifyBootSector(BootSectorBytes("FAT16", 1)), BootSectorKind::Fat16);
    EXPECT_EQ(ClassifyBootSector(BootSectorBytes("NTFS", 1)), BootSectorKind::Ntfs);
    EXPECT_EQ(ClassifyBootSector(BootSectorBytes("EFI", 1)), BootSectorKind::Efi);
    EXPECT_EQ(ClassifyBootSector(std::vector<std::uint8_t>(512, 0)), BootSectorKind::None);
    EXPECT_EQ(ClassifyBootSector(std::vector<std::uint8_t>(40, 'F')), BootSectorKind::None);  // short buffer

    const std::pair<const char*, const char*> names[] = {
        {" FAT ", "FAT16"}, {"FAT16", "FAT16"}, {"xFAT32 ", "FAT32"}, {"NTFS", "NTFS"}, {"vfat", "Unknown"},
        {"", "Unknown"}, {"FAT12", "FAT12"}};
    for (auto [in, out] : names) EXPECT_EQ(NormaliseFsName(in), out) << in;

    EXPECT_EQ(GuessFsBySize(0, 2047), "Unknown");
    EXPECT_EQ(GuessFsBySize(0, 2048), "FAT32");
    EXPECT_EQ(GuessFsBySize(0, 35ULL * 2097152 - 1), "FAT32");
    EXPECT_EQ(GuessFsBySize(0, 35ULL * 2097152), "NTFS");
    EXPECT_EQ(GuessFsBySize(5000, 10), "Unknown");
}

TEST(PartitionTableWalk, NamesByBootSectorOrTypeCode) {
    TestDisk disk(kDisk);
    // FAT32 with its boot sector; NTFS entry whose first sector was wiped; a
    // Linux entry and a primary 0x01, named by their type codes.
    disk.write(0, TableSector({{0x0C, 2048, 100000}, {0x07, 200000, 50000}, {0x83, 300000, 1000}, {0x01, 400000, 5000}}));
    disk.write(2048, BootSectorBytes("FAT32", 100000));
    EXPECT_EQ(Walk(disk), (Strings{"Partition - 1 ( FAT32 )", "Partition - 2 ( NTFS )", "Partition - 3 ( Linux )",
                                   "Partition - 4 ( FAT12 )"}));
    const PartitionRow& row = disk.state.partitionList[0];
    ASSERT_EQ(row.count, 4);
    EXPECT_EQ(row.part[1].startSector, 200000u);
    EXPECT_EQ(row.part[1].endSector, 250000u);
    EXPECT_EQ(row.part[1].index, 1);
    EXPECT_EQ(row.fsName[1], "NTFS");
}

TEST(PartitionTableWalk, OneSignatureByteIsEnoughAndNoneIsNoTable) {
    struct Case {
        bool sig55, sigAA;
        std::size_t children;
    };
    for (Case c : {Case{true, false, 1}, Case{false, true, 1}, Case{false, false, 0}}) {
        TestDisk disk(kDisk);
        disk.write(0, TableSector({{0x0C, 2048, 1000}}, c.sig55, c.sigAA));
        EXPECT_EQ(Walk(disk).size(), c.children) << c.sig55 << c.sigAA;
    }
}

TEST(PartitionTableWalk, BootCodeOfAVolumeAtSectorZeroIsNoTable) {
    // A floppy-style volume at sector 0 whose boot messages run on over the
    // entries ("...media.\xff\r\nDisk error..."): the signature is there,
    // the entries are text. One boot flag that is neither 0x00 nor 0x80 is
    // enough to see it.
    struct Case {
        const char* what;
        std::uint8_t flags[4];
        std::size_t children;
    };
    const Case cases[] = {
        {"boot message over the entries", {'o', 'i', 's', 't'}, 0},
        {"one bad flag among empty entries", {0x00, 0x00, 0x00, 0x01}, 0},
        {"a table: flags 0x80 and 0x00", {0x80, 0x00, 0x00, 0x00}, 1},
    };
    for (const Case& c : cases) {
        TestDisk disk(kDisk);
        auto sector = BootSectorBytes("FAT16", 2880);
        const auto table = TableSector({{0x06, 2048, 1000}});
        std::copy(table.begin() + 446, table.end(), sector.begin() + 446);
        for (int i = 0; i < 4; ++i) sector[446 + 16 * i] = c.flags[i];
        disk.write(0, sector);
        disk.write(2048, BootSectorBytes("FAT16", 1000));
        EXPECT_EQ(Walk(disk).size(), c.children) << c.what;
    }
}

TEST(PartitionTableWalk, EntryNearTheEndOfTheDiskIsPassedOverAlone) {
    TestDisk disk(kDisk);
    // The second entry begins 10,000 sectors before the end: it alone is
    // passed over; the valid entry after it and the extended chain are named.
    disk.write(0, TableSector({{0x0B, 63, 1000}, {0x0B, kDisk - 10000, 5000}, {0x0B, 500000, 1000}, {0x05, 600000, 1000}}));
    disk.write(600000, TableSector({{0x06, 63, 100}}));
    EXPECT_EQ(Walk(disk), (Strings{"Partition - 1 ( FAT32 )", "Partition - 2 ( FAT32 )", "Partition - 3 ( FAT16 )"}));

    // One that begins past the end is listed all the same, marked.
    TestDisk beyond(kDisk);
    beyond.write(0, TableSector({{0x0B, kDisk + 5, 1000}, {0x0B, 63, 100}}));
    EXPECT_EQ(Walk(beyond), (Strings{"Partition - 1 ( FAT32 )", "Partition - 2 ( FAT32 )"}));
    EXPECT_TRUE(beyond.state.partitionList[0].part[0].beyondEnd);
    EXPECT_FALSE(beyond.state.partitionList[0].part[1].beyondEnd);

    // A 4 MiB card with its FAT16 partition at 2,048: under 64 MiB only the
    // disk's end counts.
    TestDisk card(8192);
    card.write(0, TableSector({{0x06, 2048, 6144}}));
    card.write(2048, BootSectorBytes("FAT16", 6144));
    EXPECT_EQ(Walk(card), (Strings{"Partition - 1 ( FAT16 )"}));
}

namespace {

// A GUID table with its headers: the entries at `entriesLba` (a copy at the
// end for the backup header), primary header at 1, backup at the last sector.
void WriteGpt(TestDisk& disk, const std::vector<std::tuple<Guid, std::uint64_t, std::uint64_t>>& partitions,
              std::uint64_t entriesLba) {
    const std::uint32_t count = 128;
    std::vector<std::uint8_t> entries(count * 128, 0);
    for (std::size_t i = 0; i < partitions.size(); ++i) {
        const auto& [type, first, last] = partitions[i];
        std::copy(type.bytes.begin(), type.bytes.end(), entries.begin() + i * 128);
        entries[i * 128 + 16] = static_cast<std::uint8_t>(i + 1);  // a partition GUID
        PutU64(entries, i * 128 + 32, first);
        PutU64(entries, i * 128 + 40, last);
    }
    const std::uint64_t last = disk.totalSectors - 1;
    const std::uint64_t backupEntries = last - 32;
    auto header = [&](std::uint64_t current, std::uint64_t backup, std::uint64_t at) {
        std::vector<std::uint8_t> h(512, 0);
        std::memcpy(h.data(), "EFI PART", 8);
        PutU32(h, 8, 0x00010000);
        PutU32(h, 12, 92);
        PutU64(h, 24, current);
        PutU64(h, 32, backup);
        PutU64(h, 72, at);
        PutU32(h, 80, count);
        PutU32(h, 84, 128);
        PutU32(h, 88, Crc32(entries));
        PutU32(h, 16, Crc32(std::span<const std::uint8_t>(h.data(), 92)));
        return h;
    };
    disk.write(entriesLba, entries);
    disk.write(backupEntries, entries);
    disk.write(1, header(1, last, entriesLba));
    disk.write(last, header(last, 1, backupEntries));
}

}  // namespace

TEST(PartitionTableWalk, GuidTableFromItsHeaderOrTheBackup) {
    const Guid basicData = Guid::fromText("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");
    const Guid linux = Guid::fromText("0FC63DAF-8483-4772-8E79-3D69D8477DE4");
    const Strings expected{"Partition - 1 ( FAT32 )", "Partition - 2 ( Linux )", "Partition - 3 ( NTFS )"};
    struct Case {
        const char* what;
        std::function<void(TestDisk&)> damage;
        Strings names;
    };
    const Case cases[] = {
        {"sound", [](TestDisk&) {}, expected},
        {"primary header zeroed", [](TestDisk& d) { d.write(1, std::vector<std::uint8_t>(512, 0)); }, expected},
        {"primary entries damaged", [](TestDisk& d) { d.write(100, std::vector<std::uint8_t>(512, 0x5A)); }, expected},
        {"primary header CRC wrong", [](TestDisk& d) { d.write(1, std::vector<std::uint8_t>{'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T', 0, 0, 1, 0, 92}); },
         expected},
        {"both headers zeroed",
         [](TestDisk& d) {
             d.write(1, std::vector<std::uint8_t>(512, 0));
             d.write(d.totalSectors - 1, std::vector<std::uint8_t>(512, 0));
         },
         {}},
    };
    for (const Case& c : cases) {
        TestDisk disk(kDisk);
        disk.write(0, TableSector({{0xEE, 1, kDisk - 1}}));
        // Entries away from sector 2, a free slot between used ones: only the header finds them.
        WriteGpt(disk, {{basicData, 32768, 100000}, {linux, 200000, 300000}, {}, {basicData, 400000, 500000}}, 100);
        disk.write(32768, BootSectorBytes("FAT32", 1));
        disk.write(400000, BootSectorBytes("NTFS", 1));
        c.damage(disk);
        EXPECT_EQ(Walk(disk), c.names) << c.what;
        if (c.names.size() == 3) {
            // One past the last LBA, which is the partition's own.
            EXPECT_EQ(disk.state.partitionList[0].part[1].endSector, 300001u) << c.what;
        }
    }
}

TEST(PartitionTableWalk, ExtendedChainOfTwoLogicalPartitionsFollowsThePrimaries) {
    TestDisk disk(kDisk);
    const std::uint32_t base = 1'000'000;
    disk.write(0, TableSector({{0x0C, 2048, 100000}, {0x0F, base, 500000}, {0x07, 200000, 1000}}));
    disk.write(2048, BootSectorBytes("FAT32", 100000));
    // First record: a logical 0x01 (FAT16 in a chain) and the link to the next.
    disk.write(base, TableSector({{0x01, 63, 1000}, {0x05, 100000, 2000}}));
    // Second record (base + 100000): an NTFS logical partition, no link.
    disk.write(base + 100000, TableSector({{0x07, 63, 1500}}));
    disk.write(base + 100063, BootSectorBytes("NTFS", 1500));
    EXPECT_EQ(Walk(disk), (Strings{"Partition - 1 ( FAT32 )", "Partition - 2 ( NTFS )", "Partition - 3 ( FAT16 )",
                                   "Partition - 4 ( NTFS )"}));
    const PartitionRow& row = disk.state.partitionList[0];
    EXPECT_EQ(row.part[2].startSector, base + 63u);
    EXPECT_EQ(row.part[2].endSector, base + 63u + 1000u);
    EXPECT_EQ(row.part[3].startSector, base + 100063u);
    EXPECT_EQ(row.part[3].endSector, base + 101563u);
}

TEST(PartitionTableWalk, LoopingChainEndsAndNamingStopsAt26) {
    TestDisk loop(kDisk);
    const std::uint32_t base = 1'000'000;
    loop.write(0, TableSector({{0x05, base, 500000}}));
    // Record 1 links to record 2, which links back to record 1.
    loop.write(base, TableSector({{0x06, 63, 100}, {0x05, 1000, 1000}}));
    loop.write(base + 1000, TableSector({{0x06, 63, 100}, {0x05, 0, 1000}}));
    EXPECT_EQ(Walk(loop), (Strings{"Partition - 1 ( FAT16 )", "Partition - 2 ( FAT16 )"}));

    // A chain of 40 records, each with one logical partition: 26 are named.
    TestDisk many(kDisk);
    many.write(0, TableSector({{0x05, base, 500000}}));
    for (std::uint32_t i = 0; i < 40; ++i)
        many.write(base + i * 1000, TableSector({{0x06, 63, 100}, {0x05, (i + 1) * 1000, 1000}}));
    const Strings names = Walk(many);
    ASSERT_EQ(names.size(), 26u);
    EXPECT_EQ(names.back(), "Partition - 26 ( FAT16 )");
    EXPECT_EQ(many.state.partitionList[0].count, 26);
}

TEST(PartitionTableWalk, ProtectiveEntrySwitchesToTheGuidTable) {
    TestDisk disk(kDisk);
    disk.write(0, TableSector({{0xEE, 1, kDisk - 1}}));
    disk.write(1, BootSectorBytes("EFI", 0));
    std::vector<std::uint8_t> entries(512 * 2, 0);
    auto putEntry = [&](std::size_t slot, const Guid& type, std::uint64_t first, std::uint64_t last) {
        std::copy(type.bytes.begin(), type.bytes.end(), entries.begin() + slot * 128);
        PutU64(entries, slot * 128 + 32, first);
        PutU64(entries, slot * 128 + 40, last);
    };
    const Guid basicData = Guid::fromText("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");
    putEntry(0, MicrosoftReservedGuid(), 34, 32767);  // reserved: skipped
    putEntry(1, basicData, 32768, 100000);             // FAT32
    putEntry(2, basicData, 200000, 300000);            // no signature: skipped
    putEntry(3, basicData, 400000, 500000);            // NTFS
    putEntry(4, basicData, 0, 0);                      // first empty entry ends the table
    putEntry(5, basicData, 600000, 700000);            // never looked at
    disk.write(2, entries);
    disk.write(32768, BootSectorBytes("FAT32", 1));
    disk.write(400000, BootSectorBytes("NTFS", 1));
    disk.write(600000, BootSectorBytes("NTFS", 1));
    EXPECT_EQ(Walk(disk), (Strings{"Partition - 1 ( FAT32 )", "Partition - 2 ( NTFS )"}));
    EXPECT_EQ(disk.state.partitionList[0].part[1].endSector, 500001u);  // last LBA 500000 included
    EXPECT_EQ(Guid::fromText("AF9B60A0-1431-4F62-BC68-3311714A69AD").text(), "AF9B60A0-1431-4F62-BC68-3311714A69AD");
}

TEST(PartitionTableWalk, RealTablesMadeBySfdisk) {
    VANTORELL_REQUIRE_TOOL("sfdisk");
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    TestDisk disk(200 * 2048);  // 200 MiB
    const std::string img = disk.image.string();
    ASSERT_EQ(Shell("printf 'start=2048,size=81920,type=c\\nstart=83968,size=204800,type=5\\n"
                    "start=86016,size=40960,type=6\\nstart=129024,size=40960,type=7\\n' | sfdisk -q " + img +
                    " >/dev/null 2>&1"),
              0);
    ASSERT_EQ(Shell("mkfs.fat -F 32 -S 512 --offset 2048 " + img + " 40960 >/dev/null 2>&1"), 0);
    EXPECT_EQ(Walk(disk), (Strings{"Partition - 1 ( FAT32 )", "Partition - 2 ( FAT16 )", "Partition - 3 ( NTFS )"}));
    EXPECT_EQ(disk.state.partitionList[0].part[1].startSector, 86016u);
    EXPECT_EQ(disk.state.partitionList[0].part[2].endSector, 129024u + 40960u);
}

TEST(PartitionTableWalk, SharedImageWithHandEditedChain) {
    const auto data = SharedTestData();
    if (data.empty() || !std::filesystem::exists(data / "dftt" / "1-extend-part.zip")) GTEST_SKIP() << "no shared data";
    VANTORELL_REQUIRE_TOOL("unzip");
    TempDir work;
    ASSERT_EQ(Shell("cd " + work.path().string() + " && unzip -q -o " + (data / "dftt" / "1-extend-part.zip").string()),
              0);
    std::filesystem::path dd;
    for (const auto& e : std::filesystem::recursive_directory_iterator(work.path()))
        if (e.path().extension() == ".dd") dd = e.path();
    ASSERT_FALSE(dd.empty());
    AppState state;
    DriveTree tree;
    state.deviceMap.add({PhysicalDrivePath(0), dd.string(), DeviceKind::ImageFile, 0, 0, {}});
    const TreeItemId item = tree.insert(tree.physicalRoot(), DriveItemKind::Disk,
                                        MakeDiskLabel("Removable Media", 0, 159989760));
    WalkPartitionTable(state, tree, 0, 159989760 / 512, item, TablePathKind::Physical);
    const PartitionRow& row = state.partitionList[0];
    const std::uint64_t starts[] = {63, 52416, 104832, 157311, 209727, 262143};
    ASSERT_EQ(row.count, 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(row.part[i].startSector, starts[i]) << i;
        EXPECT_EQ(row.fsName[i], "FAT16") << i;
    }
    EXPECT_EQ(row.part[5].endSector, 262143u + 50337u);
}

// Table stubs of real disks, walked with the size of the stub itself (as an
// image of a card that reports less than it was partitioned with): every
// partition is listed with its stated start and end, GUID partitions ending
// one past their last LBA, and those reaching past the stub are marked.
TEST(PartitionTableWalk, SharedTableStubsOfRealDisks) {
    const auto data = SharedTestData();
    if (data.empty() || !std::filesystem::exists(data / "dissect.volume" / "mbr.bin")) GTEST_SKIP() << "no shared data";
    struct Part {
        std::string name;
        std::uint64_t start, end;
        bool beyondEnd;
        bool operator==(const Part&) const = default;
    };
    struct Case {
        const char* file;
        std::uint64_t diskSectors;  // the size the disk claims; 0: the file's own
        std::vector<Part> parts;
    };
    const std::uint64_t big = 1026048ULL + 124801024ULL + 100000;
    const Case cases[] = {
        // Both NTFS entries lie on a disk of the size the table describes...
        {"dissect.volume/mbr.bin", big,
         {{"Partition - 1 ( NTFS )", 2048, 2048 + 1024000, false},
          {"Partition - 2 ( NTFS )", 1026048, 1026048 + 124801024, false}}},
        // ...and past the end of the one-sector stub: named by type code, marked.
        {"dissect.volume/mbr.bin", 0,
         {{"Partition - 1 ( NTFS )", 2048, 2048 + 1024000, true},
          {"Partition - 2 ( NTFS )", 1026048, 1026048 + 124801024, true}}},
        // GUID entries (the classic 0x07 entry beside the protective one is
        // not listed twice), named by their types.
        {"dissect.volume/gpt.bin", 0,
         {{"Partition - 1 ( EFI System )", 40, 409640, true},
          {"Partition - 2 ( Basic data )", 411648, 61437952, true}}},
        // A hybrid table: the GUID entries in table order, the mirrored
        // classic entries not again.
        {"dissect.volume/gpt_hybrid.bin", 0,
         {{"Partition - 1 ( Linux )", 2048, 3073, true},
          {"Partition - 2 ( Linux )", 34, 2048, true},
          {"Partition - 3 ( Linux )", 3073, 4063, true}}},
        // Slots 1, 5, 6, 7, 8 of the table; the last two of unknown types.
        {"dissect.volume/gpt_esxi.bin", 0,
         {{"Partition - 1 ( EFI System )", 64, 204864, true},
          {"Partition - 2 ( Basic data )", 208896, 8595456, true},
          {"Partition - 3 ( Basic data )", 8597504, 16984064, true},
          {"Partition - 4 ( Unknown )", 16986112, 268435456, true},
          {"Partition - 5 ( Unknown )", 268437504, 297795551, true}}},
        // A floppy-sized disk: a Linux primary and a Linux logical partition.
        {"dfvfs/tsk_volume_system.raw", 0,
         {{"Partition - 1 ( Linux )", 1, 1 + 350, false}, {"Partition - 2 ( Linux )", 352, 352 + 2528, false}}},
        // A 72-sector disk: partitions of 1 and 4 sectors (LBA 34-34 and 35-38).
        {"quyzi-gpt/gpt-disk.img", 0,
         {{"Partition - 1 ( Linux )", 34, 35, false}, {"Partition - 2 ( Linux )", 35, 39, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto file = data / c.file;
        if (!std::filesystem::exists(file)) continue;
        const std::uint64_t sectors = c.diskSectors ? c.diskSectors : std::filesystem::file_size(file) / 512;
        AppState state;
        DriveTree tree;
        state.deviceMap.add({PhysicalDrivePath(0), file.string(), DeviceKind::ImageFile, 0, 0, {}});
        const TreeItemId item =
            tree.insert(tree.physicalRoot(), DriveItemKind::Disk, MakeDiskLabel("Removable Media", 0, sectors * 512));
        WalkPartitionTable(state, tree, 0, sectors, item, TablePathKind::Physical);
        std::vector<Part> parts;
        const PartitionRow& row = state.partitionList[0];
        for (int i = 0; i < row.count; ++i) {
            parts.push_back({tree.text(row.part[i].treeItem), row.part[i].startSector, row.part[i].endSector,
                             row.part[i].beyondEnd});
            EXPECT_EQ(tree.item(row.part[i].treeItem)->beyondEnd, row.part[i].beyondEnd) << i;
        }
        EXPECT_EQ(parts.size(), c.parts.size());
        for (std::size_t i = 0; i < std::min(parts.size(), c.parts.size()); ++i) {
            EXPECT_EQ(parts[i].name, c.parts[i].name) << i;
            EXPECT_EQ(parts[i].start, c.parts[i].start) << i;
            EXPECT_EQ(parts[i].end, c.parts[i].end) << i;
            EXPECT_EQ(parts[i].beyondEnd, c.parts[i].beyondEnd) << i;
        }
    }
}

// An entry that reaches past the disk's end is listed and marked, whether
// it begins on the disk or after it; the mark shows in the tree's text, its
// colour and its details; entries inside the disk are not marked.
TEST(PartitionTableWalk, EntriesPastTheDiskEndAreListedAndMarked) {
    TestDisk disk(100000);
    disk.write(0, TableSector({{0x0C, 2048, 40000}, {0x0C, 60000, 80000}, {0x07, 200000, 5000}}));
    disk.write(2048, BootSectorBytes("FAT32", 40000));
    disk.write(60000, BootSectorBytes("FAT32", 80000));
    EXPECT_EQ(Walk(disk), (Strings{"Partition - 1 ( FAT32 )", "Partition - 2 ( FAT32 )", "Partition - 3 ( NTFS )"}));
    const PartitionRow& row = disk.state.partitionList[0];
    ASSERT_EQ(row.count, 3);
    EXPECT_FALSE(row.part[0].beyondEnd);
    EXPECT_TRUE(row.part[1].beyondEnd);
    EXPECT_TRUE(row.part[2].beyondEnd);
    EXPECT_EQ(row.part[1].endSector, 140000u);
    EXPECT_EQ(ReadableEnd(row.part[1], 100000), 100000u);
    EXPECT_EQ(ReadableEnd(row.part[0], 100000), 42048u);

    const auto inside = disk.tree.item(row.part[0].treeItem);
    const auto past = disk.tree.item(row.part[1].treeItem);
    EXPECT_EQ(DriveItemDisplayText(*inside), "Partition - 1 ( FAT32 )");
    EXPECT_EQ(DriveItemDisplayText(*past), "Partition - 2 ( FAT32 ) - beyond the end of the disk");
    EXPECT_FALSE(DriveItemColour(*inside));
    EXPECT_EQ(DriveItemColour(*past), kBeyondEndColour);
    const auto rows = DriveItemDetailsRows(disk.state, disk.tree, row.part[1].treeItem);
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows[6].value, "39.06 MB");  // the stated size, 80,000 sectors
    EXPECT_EQ(rows[7].value, "beyond the end of the disk");
    EXPECT_EQ(DriveItemDetailsRows(disk.state, disk.tree, row.part[0].treeItem).size(), 7u);
}

TEST(PartitionTableWalk, HostileChainsEnd) {
    const std::uint32_t base = 1'000'000;
    struct Case {
        const char* what;
        std::vector<TableEntry> firstRecord;
        std::size_t named;
    };
    const Case cases[] = {
        {"links to itself", {{0x06, 63, 100}, {0x05, 0, 1000}}, 1},
        {"links past the disk", {{0x06, 63, 100}, {0x0F, 0xFFFFFF00u, 1000}}, 1},
        {"logical partition past the disk (listed, marked)", {{0x06, 0xFFFFFF00u, 100}}, 1},
        {"link in the third slot", {{0x06, 63, 100}, {0x00, 0, 0}, {0x05, 2000, 1000}}, 2},
    };
    for (const auto& c : cases) {
        TestDisk disk(kDisk);
        disk.write(0, TableSector({{0x05, base, 500000}}));
        disk.write(base, TableSector(c.firstRecord));
        disk.write(base + 2000, TableSector({{0x0B, 63, 100}}));
        EXPECT_EQ(Walk(disk).size(), c.named) << c.what;
    }
}
