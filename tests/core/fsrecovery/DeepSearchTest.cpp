// Deep Search over cards whose partition table or boot sectors are gone, two
// volumes on one image, hostile boot sectors and directories, NTFS records
// found anywhere, and Stop.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <stop_token>

#include "FatFixture.h"
#include "app/AppState.h"
#include "common/Progress.h"
#include "common/Prompt.h"
#include "common/Text.h"
#include "fsrecovery/BasicSearch.h"
#include "fsrecovery/fat/FatDirectories.h"
#include "fsrecovery/RecoveryTables.h"
#include "fsrecovery/deep/DeepSearch.h"
#include "fsrecovery/deep/DeepVolumes.h"
#include "fsrecovery/ntfs/NtfsFolderListing.h"
#include "output/DeepVolumeSwitcher.h"
#include "support/NtfsImageBuilder.h"
#include "support/TestSupport.h"

namespace vantorell {
namespace {

using test::Mtools;
using test::Quote;

constexpr std::uint64_t kVolumeStart = 2048;

void Put(const std::filesystem::path& image, const std::string& text, const std::string& path,
         const test::TempDir& dir) {
    const auto local = dir / "payload";
    std::ofstream(local, std::ios::binary) << text;
    ASSERT_EQ(Mtools("mcopy -i " + Quote(image.string()) + " " + Quote(local.string()) + " " + Quote("::" + path)), 0)
        << path;
}

void Mkdir(const std::filesystem::path& image, const std::string& path) {
    ASSERT_EQ(Mtools("mmd -i " + Quote(image.string()) + " " + Quote("::" + path)), 0) << path;
}

// A volume with nested folders, long names, a file of several clusters, and
// files and folders deleted.
void FillSample(const test::TempDir& dir, const std::filesystem::path& volume) {
    Mkdir(volume, "/Photos");
    Mkdir(volume, "/Photos/Holiday Pictures");
    Mkdir(volume, "/Docs");
    Mkdir(volume, "/Trash");
    Mkdir(volume, "/Trash/Inner Folder");
    Put(volume, "hello", "/Photos/Holiday Pictures/a long file name.txt", dir);
    Put(volume, std::string(30000, 'x'), "/Photos/Holiday Pictures/IMG_0001.JPG", dir);
    Put(volume, "readme!", "/Docs/README.TXT", dir);
    Put(volume, "bin", "/Trash/Inner Folder/Gone Forever.jpg", dir);
    Put(volume, "root", "/RootFile.txt", dir);
    Put(volume, "delete", "/DeleteMe.txt", dir);
    ASSERT_EQ(Mtools("mdel -i " + Quote(volume.string()) + " ::/DeleteMe.txt"), 0);
    ASSERT_EQ(Mtools("mdeltree -i " + Quote(volume.string()) + " ::/Trash"), 0);
}

// Copies a volume image into a disk image at a sector.
void PlaceVolume(const std::filesystem::path& volume, const std::filesystem::path& disk, std::uint64_t sector) {
    ASSERT_EQ(test::Shell("dd if=" + Quote(volume.string()) + " of=" + Quote(disk.string()) + " bs=512 seek=" +
                          std::to_string(sector) + " conv=notrunc status=none"),
              0);
}

void ZeroSector(const std::filesystem::path& disk, std::uint64_t sector) {
    test::WriteAt(disk, sector * 512, std::vector<std::uint8_t>(512, 0));
}

// Every folder path and every file ("path/name size [deleted]") that the tree
// shows, each FAT folder listed with its own volume's parameters.
std::set<std::string> Listing(AppState& state, const ResultTree& tree, VolumeSwitcher* volumes) {
    std::set<std::string> lines;
    for (const auto& [path, item] : test::FolderPaths(tree)) {
        lines.insert(path + "/");
        const auto node = tree.nodeOf(item);
        auto list = [&](std::uint64_t key) {
            for (const FatFileEntry& file : ListFatFolderFiles(state, key))
                lines.insert(path + "/" + file.name + " " + std::to_string(file.size) + (file.deleted ? " deleted" : ""));
        };
        if (!node) {
            if (volumes == nullptr) {
                list(0);
            } else {
                for (std::size_t row = 0; row < volumes->volumeCount(); ++row) {
                    volumes->loadVolumeRow(row);
                    list(0);
                }
            }
            continue;
        }
        if (node->key == kMiscFolderKey) continue;
        if (volumes != nullptr) volumes->loadVolumeWithCluster0Start(node->cluster0Start);
        list(node->key);
    }
    if (volumes != nullptr) volumes->loadVolumeRow(0);
    return lines;
}

DeepSearchOutcome Deep(AppState& state, ResultTree& tree, const std::string& fsName, std::stop_token stop = {},
                       ProgressSink* sink = nullptr) {
    NullProgress none;
    ScriptedPrompt prompt;
    state.target.fsName = fsName;
    return RunDeepSearch(state, tree, sink ? *sink : none, prompt, stop);
}

// The Cluster0Start that the boot sector at `sector` of `image` gives.
std::uint64_t Cluster0StartOf(const std::filesystem::path& image, std::uint64_t offset, std::uint64_t sector) {
    const auto bytes = test::ReadFileBytes(image);
    const std::uint8_t* b = bytes.data() + offset * 512;
    const std::uint64_t r = b[14] | (b[15] << 8);
    const std::uint64_t c = b[13];
    if (b[85] == '3') {
        const std::uint64_t f = b[36] | (b[37] << 8) | (b[38] << 16) | (static_cast<std::uint64_t>(b[39]) << 24);
        return sector + r + 2 * f - 2 * c;
    }
    const std::uint64_t f = b[22] | (b[23] << 8);
    const std::uint64_t e = (b[17] | (b[18] << 8)) / 16;
    return sector + r + 2 * f + e - 2 * c;
}

class DeepFatCard : public ::testing::TestWithParam<int> {};

// The partition table and the volume's boot sector are zeroed (FAT32 keeps
// its backup copy): Deep Search over the whole disk lists what Basic Search
// lists on the intact volume, and the folders carry the old volume's
// Cluster0Start.
TEST_P(DeepFatCard, ZeroedTableAndBootSectorListsWhatBasicSearchLists) {
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    VANTORELL_REQUIRE_TOOL("mcopy");
    const int bits = GetParam();
    test::TempDir dir;
    const auto volume = dir / "volume.img";
    ASSERT_TRUE(test::MakeFatImage(volume, bits, bits == 16 ? 32 : 40));
    FillSample(dir, volume);
    const std::uint64_t cluster0Start = Cluster0StartOf(volume, 0, kVolumeStart);

    std::set<std::string> basic;
    {
        AppState state;
        test::AttachVolume(state, volume, bits == 16 ? "FAT16" : "FAT32");
        ResultTree tree;
        ScriptedPrompt prompt;
        NullProgress progress;
        RunBasicSearch(state, tree, progress, prompt, {});
        basic = Listing(state, tree, nullptr);
    }
    ASSERT_TRUE(basic.contains("Root/Photos/Holiday Pictures/IMG_0001.JPG 30000"));

    const auto disk = dir / "disk.img";
    test::MakeSparseFile(disk, std::filesystem::file_size(volume) + (kVolumeStart + 2048) * 512);
    PlaceVolume(volume, disk, kVolumeStart);
    ZeroSector(disk, 0);
    ZeroSector(disk, kVolumeStart);

    AppState state;
    test::AttachVolume(state, disk, "");
    ResultTree tree;
    const DeepSearchOutcome outcome = Deep(state, tree, bits == 16 ? "FAT16" : "FAT32");
    EXPECT_EQ(outcome.volumes, 1u);
    DeepVolumeSwitcher volumes(state);
    EXPECT_EQ(Listing(state, tree, &volumes), basic);
    for (const FolderNode& node : tree.nodes()) {
        if (node.key != kMiscFolderKey) {
            EXPECT_EQ(node.cluster0Start, cluster0Start) << node.name;
        }
    }
    // FAT32: the backup boot sector stands for the volume; FAT16: the volume
    // is rebuilt from its directories.
    EXPECT_EQ(ParseUint64(state.tables.volume.cell(0, boot_col::Sector)), bits == 32 ? kVolumeStart : 0u);
    EXPECT_EQ(state.currentParams.cluster0Start, cluster0Start);
    EXPECT_EQ(state.tables.folder.rowCount(), 0u);
    EXPECT_EQ(state.tables.foundDir.rowCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Bits, DeepFatCard, ::testing::Values(16, 32));

// The card's partition table was rewritten and a new volume made further on;
// the old FAT32 boot sector is still in its place: the old folders are found
// with the old volume's Cluster0Start.
TEST(DeepSearch, RewrittenPartitionTableKeepsTheOldVolume) {
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    VANTORELL_REQUIRE_TOOL("mcopy");
    VANTORELL_REQUIRE_TOOL("sfdisk");
    test::TempDir dir;
    const auto volume = dir / "volume.img";
    ASSERT_TRUE(test::MakeFatImage(volume, 32, 40));
    FillSample(dir, volume);
    const std::uint64_t oldCluster0Start = Cluster0StartOf(volume, 0, kVolumeStart);
    const auto disk = dir / "disk.img";
    test::MakeSparseFile(disk, 64ull << 20);
    PlaceVolume(volume, disk, kVolumeStart);
    const std::uint64_t newStart = 100000;
    ASSERT_EQ(test::Shell("echo 'start=" + std::to_string(newStart) + ", type=e' | sfdisk -q " + Quote(disk.string()) +
                          " >/dev/null 2>&1"),
              0);
    ASSERT_EQ(test::Shell("mkfs.fat -F 16 --offset=" + std::to_string(newStart) + " " + Quote(disk.string()) +
                          " 16384 >/dev/null 2>&1"),
              0);

    AppState state;
    test::AttachVolume(state, disk, "");
    ResultTree tree;
    Deep(state, tree, "FAT32");
    ASSERT_GE(state.tables.volume.rowCount(), 1u);
    EXPECT_EQ(ReadVolumeRow(state.tables.volume, 0).sector, kVolumeStart);
    const auto paths = test::FolderPaths(tree);
    ASSERT_TRUE(paths.contains("Root/Photos/Holiday Pictures"));
    for (const FolderNode& node : tree.nodes()) {
        if (node.key != kMiscFolderKey) {
            EXPECT_EQ(node.cluster0Start, oldCluster0Start) << node.name;
        }
    }
    DeepVolumeSwitcher volumes(state);
    EXPECT_TRUE(Listing(state, tree, &volumes).contains("Root/Photos/Holiday Pictures/IMG_0001.JPG 30000"));
}

// Both FAT32 boot sectors gone: the volume is rebuilt from a pair of
// directories, with its cluster size and Cluster0Start, and its FATs found.
TEST(DeepSearch, VolumeWithoutBootSectorIsRebuiltFromDirectoryPair) {
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    VANTORELL_REQUIRE_TOOL("mcopy");
    test::TempDir dir;
    const auto volume = dir / "volume.img";
    ASSERT_TRUE(test::MakeFatImage(volume, 32, 80, "-s 2"));
    FillSample(dir, volume);
    const std::uint64_t cluster0Start = Cluster0StartOf(volume, 0, kVolumeStart);
    const auto disk = dir / "disk.img";
    test::MakeSparseFile(disk, std::filesystem::file_size(volume) + kVolumeStart * 512);
    PlaceVolume(volume, disk, kVolumeStart);
    ZeroSector(disk, kVolumeStart);
    ZeroSector(disk, kVolumeStart + 6);

    AppState state;
    test::AttachVolume(state, disk, "");
    ResultTree tree;
    Deep(state, tree, "FAT32");
    ASSERT_EQ(state.tables.volume.rowCount(), 1u);
    const VolumeRow row = ReadVolumeRow(state.tables.volume, 0);
    EXPECT_EQ(row.sector, 0u);
    EXPECT_EQ(row.spc, 2u);
    EXPECT_EQ(row.cluster0Start, cluster0Start);
    EXPECT_EQ(row.firstFat, kVolumeStart + 32);  // mkfs.fat reserves 32 sectors
    EXPECT_EQ(row.secondFat - row.firstFat, row.spf);
    DeepVolumeSwitcher volumes(state);
    const auto listing = Listing(state, tree, &volumes);
    EXPECT_TRUE(listing.contains("Root/RootFile.txt 4"));
    EXPECT_TRUE(listing.contains("Root/Photos/Holiday Pictures/a long file name.txt 5"));
    EXPECT_TRUE(listing.contains("Root/Trash/Inner Folder/Gone Forever.jpg 3 deleted"));
}

// A FAT32 and a FAT16 volume on one disk, both with their first folders at
// cluster 3: two volumes, one tree with the folders of both, and each
// folder's files read with its own volume's parameters.
TEST(DeepSearch, TwoVolumesGiveOneTreeWithTheFoldersOfBoth) {
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    VANTORELL_REQUIRE_TOOL("mcopy");
    test::TempDir dir;
    const auto first = dir / "first.img";
    const auto second = dir / "second.img";
    ASSERT_TRUE(test::MakeFatImage(first, 32, 40));
    ASSERT_TRUE(test::MakeFatImage(second, 16, 20));
    Mkdir(first, "/Alpha");
    Mkdir(first, "/Alpha/Inner");
    Put(first, "in the first", "/Alpha/Inner/one.txt", dir);
    Mkdir(second, "/Beta");
    Mkdir(second, "/Beta/Deeper");
    Put(second, "in the second volume", "/Beta/Deeper/two.txt", dir);
    Put(second, "top", "/top16.txt", dir);
    const std::uint64_t secondStart = kVolumeStart + std::filesystem::file_size(first) / 512;
    const auto disk = dir / "disk.img";
    test::MakeSparseFile(disk, (secondStart + 2048) * 512 + std::filesystem::file_size(second));
    PlaceVolume(first, disk, kVolumeStart);
    PlaceVolume(second, disk, secondStart);

    AppState state;
    test::AttachVolume(state, disk, "");
    ResultTree tree;
    const DeepSearchOutcome outcome = Deep(state, tree, "FAT32");
    EXPECT_EQ(outcome.volumes, 2u);
    ASSERT_EQ(state.tables.volume.rowCount(), 2u);
    EXPECT_EQ(ReadVolumeRow(state.tables.volume, 1).sector, secondStart);
    EXPECT_EQ(ReadVolumeRow(state.tables.volume, 1).partType, "FAT16");
    DeepVolumeSwitcher volumes(state);
    const auto listing = Listing(state, tree, &volumes);
    // mtools marks these short names lower case.
    EXPECT_TRUE(listing.contains("Root/Alpha/Inner/one.txt 12"));
    EXPECT_TRUE(listing.contains("Root/Beta/Deeper/two.txt 20"));
    EXPECT_TRUE(listing.contains("Root/top16.txt 3"));
    const auto paths = test::FolderPaths(tree);
    ASSERT_TRUE(paths.contains("Root/Beta"));
    EXPECT_EQ(tree.nodeOf(paths.at("Root/Beta"))->cluster0Start, Cluster0StartOf(second, 0, secondStart));
    // Volume 1 is current again after the build.
    EXPECT_EQ(state.currentParams.cluster0Start, Cluster0StartOf(first, 0, kVolumeStart));
}

// A range scan stopped after the first folders: the tree holds the folders
// found up to then, of the volume confirmed by them.
TEST(DeepSearch, StopKeepsTheFoldersFoundSoFar) {
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    VANTORELL_REQUIRE_TOOL("mcopy");
    test::TempDir dir;
    const auto volume = dir / "volume.img";
    ASSERT_TRUE(test::MakeFatImage(volume, 32, 40));
    Mkdir(volume, "/Early");
    Mkdir(volume, "/Early/Child");
    Put(volume, std::string(8 << 20, 'f'), "/big.bin", dir);
    Mkdir(volume, "/Late");

    class StopAt final : public ProgressSink {
    public:
        StopAt(std::stop_source& source, std::uint64_t at) : source_(source), at_(at) {}
        void counterText(const std::string& text) override {
            if (!text.empty() && ParseUint64(text) >= at_) source_.request_stop();
        }

    private:
        std::stop_source& source_;
        std::uint64_t at_;
    };
    AppState state;
    test::AttachVolume(state, volume, "");
    std::stop_source stop;
    StopAt sink(stop, 4 << 10);  // past the early folders, before the big file's end
    ResultTree tree;
    const DeepSearchOutcome outcome = Deep(state, tree, "FAT32", stop.get_token(), &sink);
    EXPECT_TRUE(outcome.stopped);
    const auto paths = test::FolderPaths(tree);
    EXPECT_TRUE(paths.contains("Root/Early"));
    EXPECT_TRUE(paths.contains("Root/Early/Child"));
    EXPECT_FALSE(paths.contains("Root/Late"));
}

// Boot sectors whose values cannot describe a volume are not taken; pairs
// that cannot be a volume make none; a directory found twice is one folder.
TEST(DeepSearch, HostileFindingsDriveNoReadAndMakeNoVolume) {
    test::TempDir dir;
    const auto disk = dir / "disk.img";
    test::MakeSparseFile(disk, 8 << 20);
    auto boot = [](std::uint8_t spc, std::uint16_t reserved, std::uint32_t spf, std::uint32_t total) {
        std::vector<std::uint8_t> b(512, 0);
        b[13] = spc;
        b[14] = static_cast<std::uint8_t>(reserved);
        b[15] = static_cast<std::uint8_t>(reserved >> 8);
        for (int i = 0; i < 4; ++i) {
            b[36 + i] = static_cast<std::uint8_t>(spf >> (8 * i));
            b[32 + i] = static_cast<std::uint8_t>(total >> (8 * i));
        }
        b[44] = 2;
        b[82] = 'F'; b[83] = 'A'; b[84] = 'T'; b[85] = '3'; b[86] = '2';
        b[510] = 0x55;
        b[511] = 0xAA;
        return b;
    };
    struct Case {
        std::uint8_t spc;
        std::uint16_t reserved;
        std::uint32_t spf;
        std::uint32_t total;
    };
    const Case rejected[] = {{3, 32, 100, 100000},       {0, 32, 100, 100000},        {8, 0, 100, 100000},
                             {8, 32, 0, 100000},         {8, 32, 200000, 100000},     {255, 32, 100, 100000},
                             {8, 32, 0xFFFFFFFF, 0xFFFFFFFF}};
    std::uint64_t sector = 100;
    for (const Case& c : rejected) {
        test::WriteAt(disk, sector * 512, boot(c.spc, c.reserved, c.spf, c.total));
        sector += 10;
    }
    // Directories: the same cluster twice (no pair can be made of it), and a
    // pair whose quotient is no cluster size.
    auto directory = [](std::uint32_t self, std::uint32_t parent) {
        std::vector<std::uint8_t> d(512, 0);
        std::fill(d.begin(), d.begin() + 11, ' ');
        std::fill(d.begin() + 32, d.begin() + 43, ' ');
        d[0] = '.';
        d[32] = '.';
        d[33] = '.';
        d[11] = d[43] = 0x10;
        d[20] = static_cast<std::uint8_t>(self >> 16);
        d[26] = static_cast<std::uint8_t>(self);
        d[27] = static_cast<std::uint8_t>(self >> 8);
        d[58] = static_cast<std::uint8_t>(parent);
        return d;
    };
    test::WriteAt(disk, 4000 * 512, directory(7, 0));
    test::WriteAt(disk, 4100 * 512, directory(7, 0));
    test::WriteAt(disk, 5000 * 512, directory(10, 0));
    test::WriteAt(disk, 5003 * 512, directory(11, 0));

    AppState state;
    test::AttachVolume(state, disk, "");
    state.target.fsName = "FAT32";
    NullProgress progress;
    const FatRangeScan scan = ScanFatRange(state, progress);
    EXPECT_EQ(scan.bootSectors, 0u);
    EXPECT_EQ(scan.directories, 4u);
    EXPECT_EQ(ReconstructFatVolumes(state, progress), 0u);

    // A pair that fits, with the second copy of cluster 7 between its two
    // directories: 4000 + 8 * (20 - 7) = 4104; Z = 4000 - 56 = 3944.
    test::WriteAt(disk, 4104 * 512, directory(20, 7));
    ResultTree tree;
    const DeepSearchOutcome outcome = Deep(state, tree, "FAT32");
    EXPECT_EQ(outcome.volumes, 1u);
    EXPECT_EQ(ReadVolumeRow(state.tables.volume, 0).cluster0Start, 3944u);
    EXPECT_EQ(ReadVolumeRow(state.tables.volume, 0).spc, 8u);
    std::size_t sevens = 0;
    for (const FolderNode& node : tree.nodes()) sevens += node.key == 7 ? 1 : 0;
    EXPECT_EQ(sevens, 1u);
}

TEST(DeepSearch, FileSystemBoxAndStartRules) {
    EXPECT_EQ(DeepFileSystemChoice("FAT16"), "FAT16");
    EXPECT_EQ(DeepFileSystemChoice("FAT"), "FAT16");
    EXPECT_EQ(DeepFileSystemChoice("FAT32"), "FAT32");
    EXPECT_EQ(DeepFileSystemChoice("NTFS"), "NTFS");
    EXPECT_EQ(DeepFileSystemChoice("FAT12"), "FAT12");
    EXPECT_EQ(DeepFileSystemChoice(""), "Unknown");
    EXPECT_EQ(DeepFileSystemChoice(kAllFileSystems), "Unknown");
    ScriptedPrompt prompt;
    EXPECT_EQ(CheckDeepStart("0", "100", "FAT32", prompt), DeepStartCheck::Ok);
    EXPECT_EQ(CheckDeepStart("100", "100", "FAT32", prompt), DeepStartCheck::BadRange);
    EXPECT_EQ(CheckDeepStart("", "100", "FAT32", prompt), DeepStartCheck::BadRange);
    // No file system named: every one is looked for, nothing is asked.
    EXPECT_EQ(CheckDeepStart("0", "100", "Unknown", prompt), DeepStartCheck::Ok);
    EXPECT_EQ(CheckDeepStart("0", "100", kAllFileSystems, prompt), DeepStartCheck::Ok);
    ASSERT_EQ(prompt.messages.size(), 2u);
    EXPECT_EQ(prompt.messages[0], kEndSectorNotAboveStart);

    AppState state;
    RecordScanSource(state, "Disk1", 2, 4096, 900000, 500000);
    EXPECT_EQ(state.tables.scanSource.row(0),
              (std::vector<std::string>{"Disk1", "2", "4096", "500000", "4096", "500000"}));
}

// ---- NTFS ----

// An NTFS volume at sector 2,048 of a disk whose partition table and boot
// sector are gone: the records are found anywhere, the volume's start comes
// from the backup boot sector or from MFT record 0, and a record whose
// allocated size is 4,096 is not taken.
TEST(DeepSearch, NtfsRecordsAnywhere) {
    using test::NtfsVolumeBuilder;
    for (const bool backupToo : {false, true}) {
        SCOPED_TRACE(backupToo ? "no boot sector at all" : "backup boot sector");
        test::TempDir dir;
        test::NtfsVolumeLayout layout;
        NtfsVolumeBuilder builder(layout);
        const auto docs = builder.addFolder(5, "Docs");
        const auto sub = builder.addFolder(docs, "Sub");
        const auto file = builder.addFile(sub, "report.txt", 100);
        const auto big = builder.nextRecord();
        test::Bytes bigRecord = test::MftRecord(
            3, {test::FileNameAttr(5, NtfsVolumeBuilder::kCreationTime, test::Utf16("Big"))}, 1024);
        bigRecord[28] = 0x00;
        bigRecord[29] = 0x10;  // allocated size 4,096
        builder.setRecord(big, bigRecord);
        // Record 1 names the mirror, which holds a second copy of record 0.
        builder.setRecord(1, test::MftRecord(1, {test::FileNameAttr(5, NtfsVolumeBuilder::kCreationTime,
                                                                    test::Utf16("$MFTMirr"), 3),
                                                 test::NonResidentDataAttribute(
                                                     test::RunList({{1, static_cast<std::int64_t>(layout.mirrorCluster)}}),
                                                     4096)}));
        const auto volume = dir / "volume.img";
        builder.write(volume);
        // Record numbers in the headers, as NTFS 3.1 writes them.
        auto bytes = test::ReadFileBytes(volume);
        for (std::uint64_t n : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{5}, docs, sub, file}) {
            const std::uint64_t at = builder.recordSector(n) * 512 + 44;
            for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(n >> (8 * i));
        }
        const auto disk = dir / "disk.img";
        test::MakeSparseFile(disk, (kVolumeStart + layout.totalSectors + 2048) * 512);
        test::WriteAt(disk, kVolumeStart * 512, bytes);
        ZeroSector(disk, kVolumeStart);
        if (backupToo) ZeroSector(disk, kVolumeStart + layout.totalSectors - 1);

        AppState state;
        test::AttachVolume(state, disk, "");
        ResultTree tree;
        Deep(state, tree, "NTFS");
        EXPECT_EQ(state.currentParams.cluster0Start, kVolumeStart);
        const auto paths = test::FolderPaths(tree);
        EXPECT_TRUE(paths.contains("Root/Docs"));
        EXPECT_TRUE(paths.contains("Root/Docs/Sub"));
        EXPECT_FALSE(paths.contains("Root/Big"));
        std::set<std::string> files;
        for (const NtfsFileEntry& entry : ListNtfsFolderFiles(state, sub)) files.insert(entry.name);
        EXPECT_EQ(files, std::set<std::string>{"report.txt"});
    }
}

}  // namespace
}  // namespace vantorell
