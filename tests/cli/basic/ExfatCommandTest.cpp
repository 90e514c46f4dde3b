// The command line on exFAT: the drive tree names the partition (also from
// its backup boot region), `basic` lists it with fsName "exFAT", `extract`
// saves it.
#include <gtest/gtest.h>

#include <map>

#include <nlohmann/json.hpp>

#include "cli/InProcessCli.h"
#include "support/ExfatImageBuilder.h"
#include "support/TestSupport.h"

namespace vantorell::cli {
namespace {

using test::ExfatImageBuilder;

// A card with a classic table whose one partition (type 0x07, from sector
// 2048) holds an exFAT volume with a folder and a file.
std::vector<std::uint8_t> Card(std::vector<std::uint8_t>& photo) {
    ExfatImageBuilder volume(8192, 8);
    const std::uint32_t dcim = volume.addFolder(volume.root(), "DCIM");
    // 30000 bytes of pattern 7, the size the listing must report.
    photo = ExfatImageBuilder::Pattern(30000, 7);
    volume.addFile(dcim, "IMG_0001.JPG", photo);
    // 2048 sectors of 512 bytes, 1 MiB of zeros, so the volume appended after it begins at sector
    // 2048.
    std::vector<std::uint8_t> card(2048 * 512, 0);
    // The first partition entry is at byte 446 of sector 0; byte 4 holds the type, bytes 8-11 the
    // first sector and bytes 12-15 the sector count, both little-endian.
    std::uint8_t* entry = &card[446];
    entry[4] = 0x07;
    entry[8] = 0x00;
    // 0x0800 = 2048.
    entry[9] = 0x08;  // first sector 2048
    entry[12] = 0x00;
    // 0x2000 = 8192.
    entry[13] = 0x20;  // 8192 sectors
    // The 0x55 0xAA signature at bytes 510-511 marks sector 0 as holding a partition table.
    card[510] = 0x55;
    card[511] = 0xAA;
    const auto bytes = volume.build();
    card.insert(card.end(), bytes.begin(), bytes.end());
    return card;
}

void Write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    test::MakeSparseFile(path, 0);
    test::MakeSparseFile(path, bytes.size());
    test::WriteAt(path, 0, bytes);
}

TEST(ExfatCommands, DrivesNamesThePartitionAndBasicAndExtractReadIt) {
    // The second round zeros 512 bytes at 2048 * 512 = 1048576, the volume's first sector, so its
    // boot sector must be found elsewhere.
    for (const bool mainBootSectorWiped : {false, true}) {
        SCOPED_TRACE(mainBootSectorWiped ? "main boot sector wiped" : "intact");
        test::TempDir dir;
        std::vector<std::uint8_t> photo;
        auto card = Card(photo);
        if (mainBootSectorWiped) std::fill_n(card.begin() + 2048 * 512, 512, 0);
        const auto image = dir / "card.img";
        Write(image, card);

        std::string out, err;
        ASSERT_EQ(RunVantorell({"--no-devices", "--image", image.string(), "drives", "--json"}, out, err), 0) << err;
        const auto drives = nlohmann::json::parse(out);
        // With --no-devices the only disk is the --image, disk 0.
        const auto& disk = drives["disks"][0];
        ASSERT_EQ(disk["partitions"].size(), 1u);
        EXPECT_EQ(disk["partitions"][0]["fs_type"], "exFAT");

        // Partition numbers start at 1; the card's single entry is partition:1.
        ASSERT_EQ(RunVantorell({"--no-devices", "--image", image.string(), "--json", "basic", "disk:0/partition:1"}, out,
                               err),
                  0)
            << err;
        const auto doc = nlohmann::json::parse(out);
        EXPECT_EQ(doc["target"]["fsName"], "exFAT");
        std::map<std::string, nlohmann::json> folders;
        for (const auto& folder : doc["folders"]) folders[folder["path"]] = folder;
        ASSERT_TRUE(folders.count("Root/DCIM"));
        ASSERT_EQ(folders["Root/DCIM"]["files"].size(), 1u);
        EXPECT_EQ(folders["Root/DCIM"]["files"][0]["name"], "IMG_0001.JPG");
        EXPECT_EQ(folders["Root/DCIM"]["files"][0]["size"], 30000);

        const auto dest = dir / "out";
        ASSERT_EQ(RunVantorell({"--no-devices", "--image", image.string(), "extract", "disk:0/partition:1", "--dest",
                                dest.string(), "--all"},
                               out, err),
                  0)
            << err;
        // A byte-for-byte comparison, so the saved file must contain all 30000 bytes of the
        // pattern in order.
        EXPECT_TRUE(test::ReadFileBytes(dest / "DCIM" / "IMG_0001.JPG") == photo);
    }
}

TEST(ExfatCommands, PartitionSearchFindsTheVolumeOfAWipedTable) {
    for (const bool mainBootSectorWiped : {false, true}) {
        SCOPED_TRACE(mainBootSectorWiped ? "main boot sector wiped" : "intact");
        test::TempDir dir;
        std::vector<std::uint8_t> photo;
        auto card = Card(photo);
        // Zeroing sector 0 erases the table and its signature, leaving search-partitions to find
        // the volume by itself.
        std::fill_n(card.begin(), 512, 0);
        if (mainBootSectorWiped) std::fill_n(card.begin() + 2048 * 512, 512, 0);
        const auto image = dir / "card.img";
        Write(image, card);
        std::string out, err;
        ASSERT_EQ(RunVantorell({"--no-devices", "--image", image.string(), "--json", "search-partitions", "disk:0"},
                               out, err),
                  0)
            << err;
        const auto doc = nlohmann::json::parse(out);
        ASSERT_EQ(doc["partitions"].size(), 1u);
        EXPECT_EQ(doc["partitions"][0]["label"], "Partition - 1 ( exFAT )");
        EXPECT_EQ(doc["partitions"][0]["start"], 2048);
        // The expected range runs from 2048 to 2048 + 8192 = 10240, even though the table that
        // held those numbers is gone.
        EXPECT_EQ(doc["partitions"][0]["end"], 2048 + 8192);
    }
}

TEST(ExfatCommands, PublishedDissectImageListedAndSaved) {
    const auto data = test::SharedTestData();
    const auto image = data / "dissect.fat" / "exfat.bin";
    // Skipped when the shared data directory is unset or lacks this image.
    if (data.empty() || !std::filesystem::exists(image)) GTEST_SKIP() << "shared test images are absent";
    std::string out, err;
    // Without --image the image path itself is given as the target.
    ASSERT_EQ(RunVantorell({"--no-devices", "--json", "basic", image.string()}, out, err), 0) << err;
    const auto doc = nlohmann::json::parse(out);
    EXPECT_EQ(doc["target"]["fsName"], "exFAT");
    std::map<std::string, std::uint64_t> sizes;
    for (const auto& folder : doc["folders"])
        for (const auto& file : folder["files"])
            sizes[folder["path"].get<std::string>() + "/" + file["name"].get<std::string>()] = file["size"];
    EXPECT_EQ(sizes["Root/cat.jpg"], 88786u);
    EXPECT_EQ(sizes["Root/find_me.txt"], 9u);
    EXPECT_EQ(sizes["Root/directory/putty.exe"], 454657u);

    test::TempDir dir;
    ASSERT_EQ(RunVantorell({"--no-devices", "extract", image.string(), "--dest", (dir / "out").string(), "--all"}, out,
                           err),
              0)
        << err;
    // MD5 sums pin the saved contents exactly, not just their sizes.
    EXPECT_EQ(test::Md5Hex(dir / "out" / "directory" / "putty.exe"), "9dc09c67a20b70035058594c698f559e");
    EXPECT_EQ(test::Md5Hex(dir / "out" / "cat.jpg"), "e754a6b93a4e1a6fd04d90c19ccba49d");
}

TEST(ExfatCommands, DeepSearchAndItsLogOfThePublishedImage) {
    const auto data = test::SharedTestData();
    const auto image = data / "dissect.fat" / "exfat.bin";
    if (data.empty() || !std::filesystem::exists(image)) GTEST_SKIP() << "shared test images are absent";
    test::TempDir dir;
    // The log written by the deep run, read back later by load-log.
    const auto log = dir / "exfat.kdx";
    std::string out, err;
    ASSERT_EQ(RunVantorell({"--no-devices", "--image", image.string(), "--json", "deep", "disk:0", "--save-log",
                            log.string()},
                           out, err),
              0)
        << err;
    // Two rounds: first the deep run's own output, then an empty string that makes the body run
    // load-log on the saved log, which must give the same listing.
    for (const std::string& listing : {out, std::string()}) {
        std::string text = listing;
        if (text.empty()) {
            ASSERT_EQ(RunVantorell({"--no-devices", "--image", image.string(), "--json", "load-log", log.string()}, out,
                                   err),
                      0)
                << err;
            text = out;
        }
        const auto doc = nlohmann::json::parse(text);
        // No file system named: every one was looked for, the volume found
        // has a folder of its own.
        EXPECT_EQ(doc["target"]["fsName"], "All file systems");
        ASSERT_EQ(doc["volumes"].size(), 1u);
        EXPECT_EQ(doc["volumes"][0]["fsName"], "exFAT");
        // The volume's folder is named after the sector where it was found and the structure that
        // identified it.
        const std::string volume = "Root/exFAT volume at sector 0 (boot sector)";
        std::map<std::string, std::uint64_t> sizes;
        for (const auto& folder : doc["folders"])
            for (const auto& file : folder["files"])
                sizes[folder["path"].get<std::string>() + "/" + file["name"].get<std::string>()] = file["size"];
        EXPECT_EQ(sizes[volume + "/directory/putty.exe"], 454657u) << text;
        EXPECT_EQ(sizes[volume + "/cat.jpg"], 88786u);
    }
}

}  // namespace
}  // namespace vantorell::cli
