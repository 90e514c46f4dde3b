// Cards whose partition table is gone: the partition search finds their
// volumes where today's tools put them, and Basic Search of the whole disk
// lists the files of the volume found.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "cli/InProcessCli.h"
#include "support/TestSupport.h"

namespace vantorell::cli {
namespace {

using test::Quote;

// A card without a table: a FAT32 volume of 64 MiB at `start` holding
// DCIM/IMG_0001.JPG.
void MakeBareCard(const test::TempDir& dir, const std::filesystem::path& image, std::uint64_t start) {
    // The image holds the sectors before the volume plus 80 MiB: 64 MiB for the volume and 16 MiB
    // spare after it. For start 8192 that is 4 MiB + 80 MiB.
    test::MakeSparseFile(image, (start << 9) + (80ull << 20));
    // --offset is in sectors, and 65536 KiB is 131072 sectors, which gives the expected end of
    // start + 131072.
    ASSERT_EQ(test::Shell("mkfs.fat -F 32 -S 512 --offset " + std::to_string(start) + " " + Quote(image.string()) +
                          " 65536 >/dev/null 2>&1"),
              0);
    std::filesystem::create_directories(dir / "src" / "DCIM");
    std::ofstream(dir / "src" / "DCIM" / "IMG_0001.JPG", std::ios::binary) << std::string(30000, 'p');
    // The mtools image@@offset form takes a byte offset, hence start × 512; -s copies the DCIM
    // folder with its contents into the root.
    ASSERT_EQ(test::Mtools("mcopy -s -i " + Quote(image.string()) + "@@" + std::to_string(start * 512) + " " +
                           Quote((dir / "src" / "DCIM").string()) + " ::/"),
              0);
}

TEST(LostPartitions, FoundOnTheirBoundariesAndListedByBasicSearch) {
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    VANTORELL_REQUIRE_TOOL("mcopy");
    // Each start is tried on a fresh card in its own TempDir.
    for (const std::uint64_t start : {2048ull, 8192ull, 32768ull}) {
        SCOPED_TRACE(start);
        test::TempDir dir;
        const auto image = dir / "card.img";
        MakeBareCard(dir, image, start);

        std::string out, err;
        ASSERT_EQ(RunVantorell({"--no-devices", "--json", "--image", image.string(), "search-partitions", "disk:0"}, out,
                               err),
                  0)
            << err;
        const auto found = nlohmann::json::parse(out);
        ASSERT_EQ(found["partitions"].size(), 1u);
        EXPECT_EQ(found["partitions"][0]["start"].get<std::uint64_t>(), start);
        EXPECT_EQ(found["partitions"][0]["end"].get<std::uint64_t>(), start + 131072);
        EXPECT_TRUE(found["partitions"][0]["found"].get<bool>());

        // Basic Search of the whole tableless disk must read the volume that the search found,
        // starting at its sector.
        ASSERT_EQ(RunVantorell({"--no-devices", "--json", "--image", image.string(), "basic", "disk:0"}, out, err), 0)
            << err;
        const auto listing = nlohmann::json::parse(out);
        EXPECT_EQ(listing["target"]["startSector"].get<std::uint64_t>(), start);
        bool picture = false;
        // The picture only counts when it is listed under Root/DCIM.
        for (const auto& folder : listing["folders"])
            for (const auto& file : folder["files"])
                if (folder["path"] == "Root/DCIM" && file["name"] == "IMG_0001.JPG") picture = true;
        EXPECT_TRUE(picture) << out;
    }
}

TEST(LostPartitions, Fat32WithItsBootSectorZeroedIsFoundThroughTheBackup) {
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    VANTORELL_REQUIRE_TOOL("mcopy");
    test::TempDir dir;
    const auto image = dir / "card.img";
    MakeBareCard(dir, image, 8192);
    // Zeroes the volume's first sector, its boot sector at 8192; the search must still report
    // FAT32 starting there.
    test::WriteAt(image, 8192ull * 512, std::vector<std::uint8_t>(512, 0));
    std::string out, err;
    ASSERT_EQ(RunVantorell({"--no-devices", "--json", "--image", image.string(), "search-partitions", "disk:0"}, out,
                           err),
              0)
        << err;
    const auto found = nlohmann::json::parse(out);
    ASSERT_EQ(found["partitions"].size(), 1u);
    EXPECT_EQ(found["partitions"][0]["fs"], "FAT32");
    EXPECT_EQ(found["partitions"][0]["start"].get<std::uint64_t>(), 8192u);
    EXPECT_TRUE(found["partitions"][0]["found"].get<bool>());
}

// Published disks whose table was zeroed: every volume is found at its
// documented start, and Basic Search of the whole disk lists the files of
// the first one.
TEST(LostPartitions, PublishedDisksWithTheirTableZeroed) {
    // Without shared data the whole test is skipped.
    const auto data = test::SharedTestData();
    if (data.empty()) GTEST_SKIP() << "no shared test data";
    struct Case {
        const char* archive;
        const char* unpack;  // $A archive, $I image
        std::vector<std::uint64_t> starts;
        const char* firstFile;  // listed by `basic disk:0`, as "folder/name"
    };
    const Case cases[] = {
        {"dftt/1-extend-part.zip", "unzip -p $A 1-extend-part/ext-part-test-2.dd > $I",
         {63, 52416, 104832, 157311, 209727, 262143}, "Root/primary-1.txt"},
        {"embedded-sdmmc/disk.img.gz", "gzip -dc $A | cp --sparse=always /dev/stdin $I", {2048, 264192},
         "Root/TEST/TEST.DAT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        const auto archive = data / c.archive;
        // A missing archive skips its case, and a zip archive also needs unzip.
        if (!std::filesystem::exists(archive) || (archive.extension() == ".zip" && !test::HaveTool("unzip"))) continue;
        test::TempDir dir;
        const auto image = dir / "disk.img";
        ASSERT_TRUE(test::UnpackImage(c.unpack, archive, image));
        // Zeroing sector 0 wipes the MBR and its partition table, leaving the volumes themselves
        // intact.
        test::WriteAt(image, 0, std::vector<std::uint8_t>(512, 0));

        std::string out, err;
        ASSERT_EQ(RunVantorell({"--no-devices", "--json", "--image", image.string(), "search-partitions", "disk:0"}, out,
                               err),
                  0)
            << err;
        const auto found = nlohmann::json::parse(out);
        std::vector<std::uint64_t> starts;
        for (const auto& partition : found["partitions"])
            starts.push_back(partition["start"].get<std::uint64_t>());
        // Starts are compared in the order the search lists them.
        EXPECT_EQ(starts, c.starts);

        ASSERT_EQ(RunVantorell({"--no-devices", "--json", "--image", image.string(), "basic", "disk:0"}, out, err), 0)
            << err;
        const auto listing = nlohmann::json::parse(out);
        // Basic Search of the whole disk must read the first volume found.
        EXPECT_EQ(listing["target"]["startSector"].get<std::uint64_t>(), c.starts.front());
        std::set<std::string> files;
        for (const auto& folder : listing["folders"])
            for (const auto& file : folder["files"])
                files.insert(folder["path"].get<std::string>() + "/" + file["name"].get<std::string>());
        EXPECT_TRUE(files.count(c.firstFile)) << out;
    }
}

}  // namespace
}  // namespace vantorell::cli
