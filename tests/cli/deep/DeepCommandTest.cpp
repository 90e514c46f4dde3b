// The deep command and extract --deep over cards whose partition table and
// boot sector were zeroed: everything listed and saved byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "cli/InProcessCli.h"
#include "support/TestSupport.h"

namespace vantorell::cli {
namespace {

using test::Mtools;
using test::Quote;

// The partition on every card here begins at sector 2048: sfdisk gets start=2048, mkfs.fat gets
// --offset=2048, and dd places the NTFS volume with seek=2048. mtools gets the byte offset after
// "@@", which is 2048 * 512 = 1,048,576.
constexpr std::uint64_t kStart = 2048;

// Sectors are taken as 512 bytes, so sector 2048 is zeroed at byte 1,048,576.
void ZeroSector(const std::filesystem::path& disk, std::uint64_t sector) {
    test::WriteAt(disk, sector * 512, std::vector<std::uint8_t>(512, 0));
}

// The files under `root`, relative path -> bytes.
std::map<std::string, std::vector<std::uint8_t>> Tree(const std::filesystem::path& root) {
    // Keys are paths relative to root, so two trees compare equal only when the same files sit at
    // the same places with the same bytes. Folders are not keys, so an empty folder counts for
    // nothing.
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[std::filesystem::relative(entry.path(), root).string()] = test::ReadFileBytes(entry.path());
    return files;
}

// The picture is 70,000 bytes of i*131%251, so a cluster read from the wrong place changes its
// bytes. The song lies under a folder name with a space and has a long name. NOTES.TXT is a 5-byte
// file at the root.
void WriteSource(const std::filesystem::path& src) {
    std::filesystem::create_directories(src / "DCIM" / "Camera");
    std::filesystem::create_directories(src / "Music" / "Albums 2020");
    std::string picture(70000, '\0');
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>(i * 131 % 251);
    std::ofstream(src / "DCIM" / "Camera" / "IMG_0001.JPG", std::ios::binary) << picture;
    std::ofstream(src / "Music" / "Albums 2020" / "A Long Song Name.mp3", std::ios::binary) << std::string(9000, 'm');
    std::ofstream(src / "NOTES.TXT", std::ios::binary) << "notes";
}

// The folders and files of a JSON listing.
std::set<std::string> Entries(const std::string& json) {
    // Each folder path goes in alone, and each file as "path/name size", such as "Root/photo.jpg
    // 50000". Deleted marks are left out, and the set keeps one copy of any entry that repeats.
    std::set<std::string> entries;
    const auto document = nlohmann::json::parse(json);
    for (const auto& folder : document["folders"]) {
        entries.insert(folder["path"].get<std::string>());
        for (const auto& file : folder["files"])
            entries.insert(folder["path"].get<std::string>() + "/" + file["name"].get<std::string>() + " " +
                           std::to_string(file["size"].get<std::uint64_t>()));
    }
    return entries;
}

// The parameter is the FAT width passed to mkfs.fat -F, and the suite is instantiated with 16 and
// 32.
class DeepCommandFat : public ::testing::TestWithParam<int> {};

TEST_P(DeepCommandFat, ZeroedCardIsListedAndSavedByteExact) {
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    VANTORELL_REQUIRE_TOOL("mcopy");
    VANTORELL_REQUIRE_TOOL("sfdisk");
    const int bits = GetParam();
    test::TempDir dir;
    const auto image = dir / "card.img";
    // The image holds 48 MiB of file system behind the 2048 sectors before it, which matches the
    // $((48*1024)) KiB given to mkfs.fat.
    test::MakeSparseFile(image, (48ull << 20) + kStart * 512);
    ASSERT_EQ(test::Shell("echo 'start=2048, type=c' | sfdisk -q " + Quote(image.string()) + " >/dev/null 2>&1"), 0);
    ASSERT_EQ(test::Shell("mkfs.fat -F " + std::to_string(bits) + " --offset=2048 " + Quote(image.string()) +
                          " $((48*1024)) >/dev/null 2>&1"),
              0);
    WriteSource(dir / "src");
    const std::string at = Quote(image.string()) + "@@" + std::to_string(kStart * 512);
    ASSERT_EQ(Mtools("mcopy -s -i " + at + " " + Quote((dir / "src" / "DCIM").string()) + " " +
                     Quote((dir / "src" / "Music").string()) + " " + Quote((dir / "src" / "NOTES.TXT").string()) +
                     " ::/"),
              0);
    // Zeroing sector 0 drops the MBR written by sfdisk, and zeroing sector kStart drops the boot
    // sector, so the volume must be found without either. Sector kStart+6 is not touched here.
    ZeroSector(image, 0);
    ZeroSector(image, kStart);
    // A width of 16 names "FAT16"; any other width names "FAT32".
    const std::string fs = bits == 16 ? "FAT16" : "FAT32";

    std::string out, err;
    ASSERT_EQ(RunVantorell({"--no-devices", "--image", image.string(), "--json", "deep", "disk:0", "--fs", fs}, out,
                           err),
              0)
        << err;
    const auto json = nlohmann::json::parse(out);
    ASSERT_EQ(json["volumes"].size(), 1u);
    bool camera = false;
    // Only Root/DCIM/Camera is checked. It must belong to volume 1, carry that volume's
    // cluster0Start and hold the one 70,000-byte picture. If the folder is missing, camera stays
    // false and the check below fails.
    for (const auto& folder : json["folders"]) {
        if (folder["path"] != "Root/DCIM/Camera") continue;
        camera = true;
        EXPECT_EQ(folder["volume"]["number"], 1);
        EXPECT_EQ(folder["volume"]["cluster0Start"], json["volumes"][0]["cluster0Start"]);
        ASSERT_EQ(folder["files"].size(), 1u);
        EXPECT_EQ(folder["files"][0]["size"], 70000);
    }
    EXPECT_TRUE(camera) << out;

    const auto saved = dir / "out";
    ASSERT_EQ(RunVantorell({"--no-devices", "--image", image.string(), "extract", "--deep", "--fs", fs, "--all",
                            "--dest", saved.string(), "disk:0"},
                           out, err),
              0)
        << err;
    // The whole saved tree must equal the source. With a kind named, files therefore land directly
    // under the destination with no volume folder, and any extra file saved would fail this.
    EXPECT_EQ(Tree(saved), Tree(dir / "src"));
}

INSTANTIATE_TEST_SUITE_P(Bits, DeepCommandFat, ::testing::Values(16, 32));

TEST(DeepCommand, ZeroedNtfsCardIsSavedByteExact) {
    VANTORELL_REQUIRE_TOOL("mkntfs");
    VANTORELL_REQUIRE_TOOL("ntfscp");
    test::TempDir dir;
    const auto volume = dir / "ntfs.img";
    test::MakeSparseFile(volume, 16ull << 20);
    // The cluster size is 2048 bytes on a 16 MiB volume.
    ASSERT_EQ(test::Shell("mkntfs -F -Q -q -c 2048 " + Quote(volume.string()) + " >/dev/null 2>&1"), 0);
    std::filesystem::create_directories(dir / "src");
    std::string photo(50000, '\0');
    for (std::size_t i = 0; i < photo.size(); ++i) photo[i] = static_cast<char>(i * 7 % 253);
    std::ofstream(dir / "src" / "photo.jpg", std::ios::binary) << photo;
    std::ofstream(dir / "src" / "small.txt", std::ios::binary) << "small";
    for (const char* name : {"photo.jpg", "small.txt"}) {
        ASSERT_EQ(test::Shell("ntfscp -f -q " + Quote(volume.string()) + " " + Quote((dir / "src" / name).string()) +
                              " " + name + " >/dev/null 2>&1"),
                  0);
    }
    const auto image = dir / "card.img";
    // The 16 MiB volume goes at sector 2048 and leaves 2048 spare sectors after it. No partition
    // table is written to this card.
    test::MakeSparseFile(image, (16ull << 20) + (kStart + 2048) * 512);
    ASSERT_EQ(test::Shell("dd if=" + Quote(volume.string()) + " of=" + Quote(image.string()) +
                          " bs=512 seek=2048 conv=notrunc status=none"),
              0);
    // Only the NTFS boot sector at kStart is zeroed. Deep Search must therefore find the volume by
    // other structures.
    ZeroSector(image, kStart);

    std::string out, err;
    // Deep Search of the zeroed card lists what Basic Search lists on the intact volume.
    std::string basic, deep;
    // Basic Search runs on the separate intact volume file, attached as drive D:. It gives the
    // reference listing.
    ASSERT_EQ(RunVantorell({"--no-devices", "--volume", volume.string(), "--json", "basic", "drive:D:"}, basic, err), 0)
        << err;
    ASSERT_EQ(RunVantorell({"--no-devices", "--image", image.string(), "--json", "deep", "disk:0", "--fs", "NTFS"}, deep,
                           err),
              0)
        << err;
    // Equal sets mean the same folder paths and the same file names with sizes; deleted marks are
    // not compared here.
    EXPECT_EQ(Entries(deep), Entries(basic));
    EXPECT_TRUE(Entries(deep).contains("Root/photo.jpg 50000"));

    const auto saved = dir / "out";
    ASSERT_EQ(RunVantorell({"--no-devices", "--image", image.string(), "extract", "--deep", "--fs", "NTFS", "--all",
                            "--dest", saved.string(), "disk:0"},
                           out, err),
              0)
        << err;
    // With NTFS named, files are saved flat under the destination, as in the FAT case.
    EXPECT_EQ(test::ReadFileBytes(saved / "photo.jpg"), test::ReadFileBytes(dir / "src" / "photo.jpg"));
    EXPECT_EQ(test::ReadFileBytes(saved / "small.txt"), test::ReadFileBytes(dir / "src" / "small.txt"));
}

TEST(DeepCommand, RefusesAnEmptyRangeAndAsksNoFileSystem) {
    test::TempDir dir;
    const auto image = dir / "blank.img";
    // The image is 1 MiB of zeros, which is 2048 sectors.
    test::MakeSparseFile(image, 1 << 20);
    std::string out, err;
    // A start of 100 and an end of 100 make an empty range. It is refused with exit code 2 before
    // any file system is asked about.
    EXPECT_EQ(RunVantorell({"--no-devices", "--image", image.string(), "deep", "disk:0", "--fs", "FAT32", "--start",
                            "100", "--end", "100"},
                           out, err),
              2);
    EXPECT_NE(err.find("cannot be less than or equal"), std::string::npos) << err;
    // With --json the refusal is a JSON object too.
    EXPECT_EQ(RunVantorell({"--no-devices", "--image", image.string(), "--json", "deep", "disk:0", "--start", "100",
                            "--end", "100"},
                           out, err),
              2);
    // Parsing starts at the first '{' in stderr, so any plain text printed before the JSON object
    // is skipped.
    const auto error = nlohmann::json::parse(err.substr(err.find('{')));
    EXPECT_NE(error["error"]["message"].get<std::string>().find("cannot be less than or equal"), std::string::npos);
    EXPECT_EQ(error["error"]["exitCode"], 2);
    // A blank range gives "Root" only, with or without a file system named.
    for (const std::vector<std::string>& fs : {std::vector<std::string>{}, std::vector<std::string>{"--fs", "FAT32"}}) {
        // The range is left unset, so the blank image is searched once with no kind named and once
        // with FAT32.
        std::vector<std::string> args{"--no-devices", "--image", image.string(), "--json", "deep", "disk:0"};
        args.insert(args.end(), fs.begin(), fs.end());
        ASSERT_EQ(RunVantorell(args, out, err), 0) << err;
        // A folder count of 1 means only Root was listed: nothing was found in the zeroed range.
        EXPECT_EQ(nlohmann::json::parse(out)["counts"]["folders"], 1);
    }
}

}  // namespace
}  // namespace vantorell::cli
