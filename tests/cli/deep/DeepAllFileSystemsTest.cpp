// Deep Search with no file system named: one read of the range finds the
// volumes of every kind, each listed under a folder of its own and saved
// byte for byte; and the published images give through Deep Search what
// Basic Search gives (deleted marks, named streams, every volume).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <tuple>

#include <nlohmann/json.hpp>

#include "cli/InProcessCli.h"
#include "support/TestSupport.h"

namespace vantorell::cli {
namespace {

using test::Mtools;
using test::Quote;

void ZeroSector(const std::filesystem::path& disk, std::uint64_t sector) {
    test::WriteAt(disk, sector * 512, std::vector<std::uint8_t>(512, 0));
}

std::map<std::string, std::vector<std::uint8_t>> Tree(const std::filesystem::path& root) {
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[std::filesystem::relative(entry.path(), root).string()] = test::ReadFileBytes(entry.path());
    return files;
}

std::string Bytes(std::size_t size, int seed) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 131 + static_cast<std::size_t>(seed)) % 251);
    return text;
}

// (folder path, file name, size, deleted) of every file of a JSON listing.
using Entry = std::tuple<std::string, std::string, std::uint64_t, bool>;
std::set<Entry> Files(const nlohmann::json& listing) {
    std::set<Entry> files;
    for (const auto& folder : listing["folders"])
        for (const auto& file : folder["files"])
            files.emplace(folder["path"].get<std::string>(), file["name"].get<std::string>(),
                          file["size"].get<std::uint64_t>(), file.value("deleted", false));
    return files;
}

// The same without the folder above the volume's tree: "Root/<volume>/A/b" -> "Root/A/b".
std::set<std::tuple<std::string, std::string, std::uint64_t, bool>> WithoutVolumeFolder(const std::set<Entry>& files) {
    std::set<Entry> out;
    for (auto [path, name, size, deleted] : files) {
        const auto second = path.find('/', 5);
        path = second == std::string::npos ? "Root" : "Root" + path.substr(second);
        out.emplace(path, name, size, deleted);
    }
    return out;
}

// A disk whose partition table and boot sectors are gone: an NTFS volume at
// sector 2,048 and a FAT32 volume behind it. One Deep Search with no file
// system named lists both, each under a folder named after its kind, and
// saves both byte for byte.
TEST(DeepAllFileSystems, NtfsAndFatVolumesOfAZeroedDiskInOneSearch) {
    VANTORELL_REQUIRE_TOOL("mkntfs");
    VANTORELL_REQUIRE_TOOL("ntfscp");
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    VANTORELL_REQUIRE_TOOL("mcopy");
    test::TempDir dir;
    const auto ntfs = dir / "ntfs.img";
    test::MakeSparseFile(ntfs, 16ull << 20);
    ASSERT_EQ(test::Shell("mkntfs -F -Q -q -c 4096 " + Quote(ntfs.string()) + " >/dev/null 2>&1"), 0);
    std::filesystem::create_directories(dir / "src" / "ntfs");
    std::ofstream(dir / "src" / "ntfs" / "photo.jpg", std::ios::binary) << Bytes(50000, 1);
    std::ofstream(dir / "src" / "ntfs" / "memo.txt", std::ios::binary) << "memo";
    for (const char* name : {"photo.jpg", "memo.txt"})
        ASSERT_EQ(test::Shell("ntfscp -f -q " + Quote(ntfs.string()) + " " + Quote((dir / "src" / "ntfs" / name).string()) +
                              " " + name + " >/dev/null 2>&1"),
                  0);
    const std::uint64_t fatStart = 2048 + (16ull << 20) / 512 + 2048;
    const auto disk = dir / "disk.img";
    test::MakeSparseFile(disk, fatStart * 512 + (40ull << 20));
    ASSERT_EQ(test::Shell("dd if=" + Quote(ntfs.string()) + " of=" + Quote(disk.string()) +
                          " bs=512 seek=2048 conv=notrunc status=none"),
              0);
    ASSERT_EQ(test::Shell("mkfs.fat -F 32 --offset=" + std::to_string(fatStart) + " " + Quote(disk.string()) +
                          " $((40*1024)) >/dev/null 2>&1"),
              0);
    std::filesystem::create_directories(dir / "src" / "fat" / "DCIM" / "Camera");
    std::ofstream(dir / "src" / "fat" / "DCIM" / "Camera" / "IMG_0001.JPG", std::ios::binary) << Bytes(70000, 2);
    std::ofstream(dir / "src" / "fat" / "NOTES.TXT", std::ios::binary) << "notes";
    const std::string at = Quote(disk.string()) + "@@" + std::to_string(fatStart * 512);
    ASSERT_EQ(Mtools("mcopy -s -i " + at + " " + Quote((dir / "src" / "fat" / "DCIM").string()) + " " +
                     Quote((dir / "src" / "fat" / "NOTES.TXT").string()) + " ::/"),
              0);
    ZeroSector(disk, 2048);                         // the NTFS boot sector (its backup at the end stays)
    ZeroSector(disk, fatStart);                     // the FAT32 boot sector
    ZeroSector(disk, fatStart + 6);                 // and its backup

    std::string out, err;
    ASSERT_EQ(RunVantorell({"--no-devices", "--image", disk.string(), "--json", "deep", "disk:0"}, out, err), 0) << err;
    const auto listing = nlohmann::json::parse(out);
    std::map<std::string, std::string> kinds;  // folder -> kind
    for (const auto& volume : listing["volumes"]) kinds[volume["folder"]] = volume["fsName"];
    ASSERT_EQ(kinds.size(), 2u) << out;
    const std::string ntfsFolder = "NTFS volume at sector 2048 (backup boot sector)";
    ASSERT_TRUE(kinds.contains(ntfsFolder)) << out;
    std::string fatFolder;
    for (const auto& [folder, kind] : kinds)
        if (kind == "FAT32") fatFolder = folder;
    ASSERT_TRUE(fatFolder.ends_with("(inferred)")) << fatFolder;
    const std::set<Entry> files = Files(listing);
    EXPECT_TRUE(files.contains({"Root/" + ntfsFolder, "photo.jpg", 50000, false})) << out;
    EXPECT_TRUE(files.contains({"Root/" + fatFolder + "/DCIM/Camera", "IMG_0001.JPG", 70000, false})) << out;
    EXPECT_TRUE(files.contains({"Root/" + fatFolder, "NOTES.TXT", 5, false})) << out;

    const auto saved = dir / "out";
    ASSERT_EQ(RunVantorell({"--no-devices", "--image", disk.string(), "extract", "--deep", "--all", "--dest",
                            saved.string(), "disk:0"},
                           out, err),
              0)
        << err;
    EXPECT_EQ(test::ReadFileBytes(saved / ntfsFolder / "photo.jpg"), test::ReadFileBytes(dir / "src/ntfs/photo.jpg"));
    EXPECT_EQ(test::ReadFileBytes(saved / ntfsFolder / "memo.txt"), test::ReadFileBytes(dir / "src/ntfs/memo.txt"));
    auto fat = Tree(saved / fatFolder);
    std::erase_if(fat, [](const auto& file) { return file.first.starts_with("QTX_Miscellaneous"); });
    EXPECT_EQ(fat, Tree(dir / "src" / "fat"));

    // Narrowed to one kind, only that kind's volume is rebuilt, flat under Root.
    ASSERT_EQ(RunVantorell({"--no-devices", "--image", disk.string(), "--json", "deep", "disk:0", "--fs", "FAT32"}, out,
                           err),
              0)
        << err;
    const auto narrowed = nlohmann::json::parse(out);
    ASSERT_EQ(narrowed["volumes"].size(), 1u);
    EXPECT_TRUE(Files(narrowed).contains({"Root/DCIM/Camera", "IMG_0001.JPG", 70000, false})) << out;
}

// A card whose MBR and both boot sectors are zeroed: with no file system
// named, Deep Search lists what it lists when told the card held FAT32.
TEST(DeepAllFileSystems, RawCardListsWhatTheNamedSearchLists) {
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    VANTORELL_REQUIRE_TOOL("mcopy");
    VANTORELL_REQUIRE_TOOL("sfdisk");
    test::TempDir dir;
    const auto card = dir / "card.img";
    test::MakeSparseFile(card, (48ull << 20) + 2048 * 512);
    ASSERT_EQ(test::Shell("echo 'start=2048, type=c' | sfdisk -q " + Quote(card.string()) + " >/dev/null 2>&1"), 0);
    ASSERT_EQ(test::Shell("mkfs.fat -F 32 --offset=2048 " + Quote(card.string()) + " $((48*1024)) >/dev/null 2>&1"), 0);
    std::filesystem::create_directories(dir / "src" / "DCIM" / "Camera");
    for (int i = 1; i <= 12; ++i)
        std::ofstream(dir / "src" / "DCIM" / "Camera" / ("IMG_" + std::to_string(1000 + i) + ".JPG"), std::ios::binary)
            << Bytes(9000 + 700 * static_cast<std::size_t>(i), i);
    ASSERT_EQ(Mtools("mcopy -s -i " + Quote(card.string()) + "@@" + std::to_string(2048 * 512) + " " +
                     Quote((dir / "src" / "DCIM").string()) + " ::/"),
              0);
    for (std::uint64_t sector : {0, 2048, 2054}) ZeroSector(card, sector);

    std::string all, named, err;
    ASSERT_EQ(RunVantorell({"--no-devices", "--image", card.string(), "--json", "deep", "disk:0"}, all, err), 0) << err;
    ASSERT_EQ(RunVantorell({"--no-devices", "--image", card.string(), "--json", "deep", "disk:0", "--fs", "FAT32"},
                           named, err),
              0)
        << err;
    const auto fromAll = WithoutVolumeFolder(Files(nlohmann::json::parse(all)));
    EXPECT_EQ(fromAll, Files(nlohmann::json::parse(named)));
    EXPECT_EQ(fromAll.size(), 12u) << all;
}

// A folder of 50 long names in two 4 KiB clusters that are not next to each
// other, quick-formatted (the FAT and the root directory gone): the files of
// the second cluster are listed under a folder of their own in
// "QTX_Miscellaneous"; with the first cluster overwritten they still are.
TEST(DeepAllFileSystems, LaterClusterOfAFolderIsListedAfterAQuickFormat) {
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    VANTORELL_REQUIRE_TOOL("mcopy");
    VANTORELL_REQUIRE_TOOL("mmd");
    test::TempDir dir;
    const auto card = dir / "card.img";
    test::MakeSparseFile(card, 300ull << 20);
    ASSERT_EQ(test::Shell("mkfs.fat -F 32 -s 8 " + Quote(card.string()) + " >/dev/null 2>&1"), 0);
    ASSERT_EQ(Mtools("mmd -i " + Quote(card.string()) + " ::/Album"), 0);
    std::set<std::string> names;
    for (int part = 0; part < 2; ++part) {
        // The first 30 files take the folder's first cluster and the clusters
        // after it; the folder's second cluster comes after their data.
        const auto from = dir / ("part" + std::to_string(part));
        std::filesystem::create_directories(from);
        for (int i = part * 30 + 1; i <= (part == 0 ? 30 : 50); ++i) {
            const std::string name = "A long file name for picture number " + std::to_string(i) + ".jpg";
            std::ofstream(from / name, std::ios::binary) << Bytes(5000, i);
            names.insert(name);
        }
        ASSERT_EQ(Mtools("mcopy -i " + Quote(card.string()) + " " + Quote(from.string()) + "/* ::/Album/"), 0);
    }
    ASSERT_EQ(test::Shell("mkfs.fat -F 32 -s 8 " + Quote(card.string()) + " >/dev/null 2>&1"), 0);

    auto listing = [&](const std::vector<std::string>& extra) {
        std::vector<std::string> args{"--no-devices", "--volume", card.string(), "--json", "deep", "drive:D:"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::string out, err;
        EXPECT_EQ(RunVantorell(args, out, err), 0) << err;
        return Files(nlohmann::json::parse(out));
    };
    std::size_t orphaned = 0;
    for (const auto& extra : {std::vector<std::string>{}, std::vector<std::string>{"--fs", "FAT32"}}) {
        const std::set<Entry> files = listing(extra);
        EXPECT_EQ(files.size(), 50u);
        std::size_t named = 0;
        orphaned = 0;
        for (const auto& [path, name, size, deleted] : files) {
            named += names.contains(name) ? 1 : 0;
            orphaned += path.find("/QTX_Miscellaneous/ORPHAN_") != std::string::npos ? 1 : 0;
        }
        // One name may have its long-name entries at the end of the first
        // cluster: it comes back by its short name.
        EXPECT_GE(named, 49u);
        EXPECT_GT(orphaned, 0u);
    }

    // The folder's first cluster overwritten: its second still lists its files.
    std::string out, err;
    ASSERT_EQ(RunVantorell({"--no-devices", "--volume", card.string(), "--json", "deep", "drive:D:", "--fs", "FAT32"},
                           out, err),
              0);
    const auto before = nlohmann::json::parse(out);
    std::uint64_t folderCluster = 0;
    for (const auto& folder : before["folders"])
        if (folder["path"] == "Root/DIR1") folderCluster = folder["key"];
    ASSERT_NE(folderCluster, 0u) << out;
    const std::uint64_t z = before["volumes"][0]["cluster0Start"];
    test::WriteAt(card, (z + folderCluster * 8) * 512, std::vector<std::uint8_t>(4096, 0));
    const std::set<Entry> left = listing({});
    EXPECT_EQ(left.size(), orphaned);
    for (const auto& [path, name, size, deleted] : left)
        EXPECT_NE(path.find("/QTX_Miscellaneous/ORPHAN_"), std::string::npos) << path;
}

// ---- Published images ----

struct PublishedDeep {
    const char* what;
    const char* archive;
    const char* unpack;            // $A the archive, $I the image
    std::vector<std::uint64_t> zeroSectors;
    std::size_t volumes;
    std::set<std::string> userFiles;  // names of the files not beginning with '$', each volume's together
    std::size_t userFileCount;
};

TEST(DeepAllFileSystems, EveryVolumeOfThePublishedDisks) {
    if (test::SharedTestData().empty()) GTEST_SKIP() << "no shared test data";
    const std::vector<PublishedDeep> images = {
        {"DFTT #5 (FAT12)", "dftt/5-fat-daylight.zip", "unzip -p $A 5-fat-daylight/daylight.dd > $I", {}, 1,
         {"winter.txt", "summer.txt"}, 2},
        {"imageformat_mmls_1 (two NTFS volumes)", "sleuthkit/imageformat_mmls_1.raw.gz", "gzip -dc $A > $I", {}, 2,
         {"WPSettings.dat", "IndexerVolumeGuid"}, 4},
        {"DFTT #10 (two NTFS volumes)", "dftt/10b-ntfs-autodetect.zip",
         "unzip -p $A 10-ntfs-autodetect/10-ntfs-disk.dd > $I", {}, 2,
         {"NTFS.TXT", "tracking.log", "MountPointManagerRemoteDatabase"}, 6},
        {"DFTT #1 with its partition table zeroed (six FAT16 volumes)", "dftt/1-extend-part.zip",
         "unzip -p $A 1-extend-part/ext-part-test-2.dd > $I", {0}, 6,
         {"primary-1.txt", "primary-2.txt", "primary-3.txt", "second-1.txt", "second-2.txt", "second-3.txt"}, 6},
    };
    for (const PublishedDeep& image : images) {
        SCOPED_TRACE(image.what);
        const auto archive = test::SharedTestData() / image.archive;
        if (!std::filesystem::exists(archive) || !test::HaveTool("unzip")) continue;
        test::TempDir dir;
        const auto file = dir / "disk.dd";
        ASSERT_TRUE(test::UnpackImage(image.unpack, archive, file));
        for (std::uint64_t sector : image.zeroSectors) ZeroSector(file, sector);
        std::string out, err;
        // The whole disk, every volume on it: a disk of several partitions
        // is otherwise refused with their list.
        ASSERT_EQ(RunVantorell({"--no-devices", "--whole-disk", "--image", file.string(), "--json", "deep", "disk:0"},
                               out, err),
                  0)
            << err;
        const auto listing = nlohmann::json::parse(out);
        EXPECT_EQ(listing["volumes"].size(), image.volumes);
        std::set<std::string> names;
        std::size_t count = 0;
        for (const auto& [path, name, size, deleted] : Files(listing)) {
            if (name.starts_with("$")) continue;
            names.insert(name);
            ++count;
        }
        EXPECT_EQ(names, image.userFiles);
        EXPECT_EQ(count, image.userFileCount);
    }
}

// Deep Search of an NTFS volume gives Basic Search's files: names, sizes,
// deleted marks and named streams; and saves them as Basic Search does.
TEST(DeepAllFileSystems, NtfsDeletedMarksAndStreamsAsBasicSearchGivesThem) {
    if (test::SharedTestData().empty()) GTEST_SKIP() << "no shared test data";
    const std::vector<std::tuple<const char*, const char*, const char*>> images = {
        {"dftt/7-undel-ntfs.zip", "unzip -p $A 7-undel-ntfs/7-ntfs-undel.dd > $I", "mult1.dat_ADS"},
        {"dftt/8-jpeg-search.zip", "unzip -p $A 8-jpeg-search/8-jpeg-search.dd > $I", "del1/file6.jpg"},
        {"dissect.ntfs/ntfs.bin.gz", "gzip -dc $A > $I", "Random.bin"},
        {"ntfs-samples/ntfs-2m.raw.gz", "gzip -dc $A | cp --sparse=always /dev/stdin $I", "$MFT"},
    };
    for (const auto& [name, unpack, saved] : images) {
        SCOPED_TRACE(name);
        const auto archive = test::SharedTestData() / name;
        if (!std::filesystem::exists(archive) || !test::HaveTool("unzip")) continue;
        test::TempDir dir;
        const auto file = dir / "volume.dd";
        ASSERT_TRUE(test::UnpackImage(unpack, archive, file));
        const bool wholeDisk = std::string(name).starts_with("ntfs-samples");
        const std::string basicAttach = wholeDisk ? "--image" : "--volume";
        const std::string basicTarget = wholeDisk ? "disk:0/partition:1" : "drive:D:";
        std::string basic, deep, err;
        ASSERT_EQ(RunVantorell({"--no-devices", "--json", basicAttach, file.string(), "basic", basicTarget}, basic, err), 0)
            << err;
        ASSERT_EQ(RunVantorell({"--no-devices", "--json", "--image", file.string(), "deep", "disk:0"}, deep, err), 0)
            << err;
        const auto fromDeep = WithoutVolumeFolder(Files(nlohmann::json::parse(deep)));
        const auto fromBasic = Files(nlohmann::json::parse(basic));
        EXPECT_EQ(fromDeep, fromBasic);

        // Saved the same way: one file byte for byte, under the volume's folder.
        const auto basicOut = dir / "basic";
        const auto deepOut = dir / "deep";
        ASSERT_EQ(RunVantorell({"--no-devices", basicAttach, file.string(), "extract", basicTarget, "--all", "--dest",
                                basicOut.string()},
                               basic, err),
                  0)
            << err;
        ASSERT_EQ(RunVantorell({"--no-devices", "--image", file.string(), "extract", "--deep", "disk:0", "--all",
                                "--dest", deepOut.string()},
                               deep, err),
                  0)
            << err;
        std::filesystem::path volumeFolder;
        for (const auto& entry : std::filesystem::directory_iterator(deepOut)) volumeFolder = entry.path();
        EXPECT_EQ(Tree(volumeFolder), Tree(basicOut));
        EXPECT_TRUE(std::filesystem::exists(volumeFolder / saved)) << saved;
    }
}

}  // namespace
}  // namespace vantorell::cli
