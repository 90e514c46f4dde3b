// Basic Search and extraction of public NTFS images against the answers
// their authors published: every documented MD5 (named streams and
// compressed files included) and the files shown as deleted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/InProcessCli.h"
#include "support/TestSupport.h"

namespace vantorell::cli {
namespace {

using test::Quote;

std::string Md5Of(const std::filesystem::path& file) {
    test::TempDir dir;
    const auto out = dir / "md5";
    if (test::Shell("md5sum " + Quote(file.string()) + " > " + Quote(out.string())) != 0) return "missing";
    std::ifstream in(out);
    std::string sum;
    in >> sum;
    return sum;
}

struct Published {
    const char* what;
    const char* archive;        // under the shared test data
    const char* unpack;         // shell command: $A is the archive, $I the image to make
    const char* attach;         // "--volume" or "--image"
    const char* target;
    std::map<std::string, std::string> md5;  // saved path -> MD5
    std::uint64_t deletedFiles;              // file rows flagged deleted (streams of deleted files included)
    std::vector<std::string> deletedNames;   // some of them
};

TEST(NtfsPublishedImages, Md5sAndDeletedFlags) {
    if (test::SharedTestData().empty()) GTEST_SKIP() << "no shared test data";
    const std::vector<Published> images = {
        {"DFTT #7", "dftt/7-undel-ntfs.zip", "unzip -p $A 7-undel-ntfs/7-ntfs-undel.dd > $I", "--volume", "drive:D:",
         {{"res1.dat", "9036637712b491904cd0bfbdbe648453"},
          {"sing1.dat", "59b20779f69ff9f0ac5fcd2c38835a79"},
          {"mult1.dat", "ffd27bd782bdce67750b6b9ee069d2ef"},
          {"mult1.dat_ADS", "ba1b9eedb1c091ddca253d35dde8f616"},
          {"frag1.dat", "7a3bc5b763bef201202108f4ba128149"},
          {"frag2.dat", "0e80ab84ef0087e60dfc67b88a1cf13e"},
          {"dir1/mult2.dat", "59cf0e9cd107bc1e75afb7374f6e05bb"},
          {"dir1/dir2/frag3.dat", "21121699487f3fbbdb9a4b3391b6d3e0"},
          {"QTX_Miscellaneous/sing2.dat", "c229626f6a71b167ad7e50c4f2fccdb1"}},
         9, {"sing1.dat", "mult1.dat:ADS", "frag3.dat", "sing2.dat"}},
        {"DFTT #8", "dftt/8-jpeg-search.zip", "unzip -p $A 8-jpeg-search/8-jpeg-search.dd > $I", "--volume", "drive:D:",
         {{"alloc/file1.jpg", "75b8d00568815a36c3809b46fc84ba6d"},
          {"alloc/file2.dat", "de5d83153339931371719f4e5c924eba"},
          {"invalid/file3.jpg", "1ba4e91591f0541eda255ee26f7533bc"},
          {"invalid/file4.jpg", "c8de721102617158e8492121bdad3711"},
          {"invalid/file5.rtf", "86f14fc525648c39d878829f288c0543"},
          {"del1/file6.jpg", "afd55222024a4e22f7f5a3a665320763"},
          {"del2/file7.hmm", "0c452c5800fcfa7c66027ae89c4f068a"},
          {"archive/file8.zip", "d41b56e0a9f84eb2825e73c24cedd963"},
          {"archive/file9.boo", "73c3029066aee9416a5aeb98a5c55321"},
          {"archive/file10.tar.gz", "d4f8cf643141f0c2911c539750e18ef2"},
          {"misc/file11.dat", "f407ab92da959c7ab03292cfe596a99d"},
          {"misc/file12.doc", "61c0b55639e52d1ce82aba834ada2bab"},
          {"misc/file13.dll_here", "9b787e63e3b64562730c5aecaab1e1f8"}},
         2, {"file6.jpg", "file7.hmm"}},
        {"dissect.ntfs", "dissect.ntfs/ntfs.bin.gz", "gzip -dc $A > $I", "--volume", "drive:D:",
         {{"File.txt", "a129d4a759ae2e060aa220942f2ed93e"},
          {"Directory/File 1.txt", "707f1adffa2c2f147ff6dca29ac3db41"},
          {"Directory/File 2.txt", "93f09b9a632648c1230423364d8e1cac"},
          {"Large.txt", "164e628d04865cbbdf13880248c837b0"},
          {"Random.bin", "64b96cf66e9614f52b644207e580b7b4"}},  // compressed
         210, {}},
    };
    for (const Published& image : images) {
        SCOPED_TRACE(image.what);
        const auto archive = test::SharedTestData() / image.archive;
        if (!std::filesystem::exists(archive) || (archive.extension() == ".zip" && !test::HaveTool("unzip"))) continue;
        test::TempDir dir;
        const auto file = dir / "image.dd";
        ASSERT_TRUE(test::UnpackImage(image.unpack, archive, file));

        std::string out, err;
        ASSERT_EQ(RunVantorell({"--no-devices", "--json", image.attach, file.string(), "basic", image.target}, out, err),
                  0)
            << err;
        const auto listing = nlohmann::json::parse(out);
        EXPECT_EQ(listing["counts"]["deletedFiles"].get<std::uint64_t>(), image.deletedFiles);
        std::set<std::string> deleted;
        for (const auto& folder : listing["folders"])
            for (const auto& f : folder["files"])
                if (f["deleted"].get<bool>()) deleted.insert(f["name"].get<std::string>());
        for (const std::string& name : image.deletedNames) EXPECT_TRUE(deleted.count(name)) << name;

        const auto saved = dir / "saved";
        ASSERT_EQ(RunVantorell({"--no-devices", image.attach, file.string(), "extract", image.target, "--all", "--dest",
                                saved.string()},
                               out, err),
                  0)
            << err;
        for (const auto& [path, md5] : image.md5) EXPECT_EQ(Md5Of(saved / path), md5) << path;
    }
}

// A compressed file on a whole-disk image of Windows 10 (1 GiB, unpacked
// sparse): its text comes out expanded.
TEST(NtfsPublishedImages, CompressedFileOfAWindowsVolume) {
    const auto archive = test::SharedTestData() / "ntfs-samples" / "ntfs-ramslack.raw.gz";
    if (test::SharedTestData().empty() || !std::filesystem::exists(archive)) GTEST_SKIP() << "no ntfs-ramslack";
    test::TempDir dir;
    const auto image = dir / "disk.raw";
    ASSERT_EQ(test::Shell("gzip -dc " + Quote(archive.string()) + " | cp --sparse=always /dev/stdin " +
                          Quote(image.string())),
              0);
    const auto saved = dir / "saved";
    std::string out, err;
    ASSERT_EQ(RunVantorell({"--no-devices", "--image", image.string(), "extract", "disk:0/partition:1", "--select",
                            "Root", "--dest", saved.string()},
                           out, err),
              0)
        << err;
    const auto text = test::ReadFileBytes(saved / "1.txt");
    ASSERT_EQ(text.size(), 6460u);
    std::string expected;
    while (expected.size() < 16) expected += "TEST";
    EXPECT_EQ(std::string(text.begin(), text.begin() + 16), expected);
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](std::uint8_t c) { return c == 'T' || c == 'E' || c == 'S'; }));
}

// The shadow-copy files of a Windows volume (64 GiB, unpacked sparse) have
// streams initialized to no byte at all: they are saved as zeros, whatever
// their clusters hold (those of the first one hold leftovers).
TEST(NtfsPublishedImages, ShadowCopyFilesPastTheirInitializedSize) {
    const auto archive = test::SharedTestData() / "ntfs-samples" / "ntfs.tgz";
    if (test::SharedTestData().empty() || !std::filesystem::exists(archive)) GTEST_SKIP() << "no ntfs.tgz";
    VANTORELL_REQUIRE_TOOL("tar");
    test::TempDir dir;
    ASSERT_EQ(test::Shell("tar -xzf " + Quote(archive.string()) + " -C " + Quote(dir.path().string()) + " ntfs.raw"), 0);
    const std::string folder = "System Volume Information/";
    const std::map<std::string, std::string> md5{
        // The same as The Sleuth Kit's icat gives.
        {"{3808876b-c176-4e48-b7ae-04046e6cc752}", "fcd6bcb56c1689fcef28b57c22475bad"},
        {"{779439b4-ce6a-11ea-8bd1-525400123456}{3808876b-c176-4e48-b7ae-04046e6cc752}",
         "eb01b132886f6d5dc8ae17d9508518e6"},
    };
    std::vector<std::string> args{"--no-devices", "--image", (dir / "ntfs.raw").string(), "extract",
                                  "disk:0/partition:1", "--dest", (dir / "saved").string()};
    for (const auto& [name, sum] : md5) {
        args.push_back("--select");
        args.push_back("Root/" + folder + name);
    }
    std::string out, err;
    ASSERT_EQ(RunVantorell(args, out, err), 0) << err;
    for (const auto& [name, sum] : md5) EXPECT_EQ(Md5Of(dir / "saved" / (folder + name)), sum) << name;
}

// A partly written MFT record (a sector end that does not hold the update
// sequence number) is left out of the tree and counted in the listing.
TEST(NtfsPublishedImages, TornRecordIsSkippedAndCounted) {
    const auto archive = test::SharedTestData() / "dftt/7-undel-ntfs.zip";
    if (!std::filesystem::exists(archive) || !test::HaveTool("unzip")) GTEST_SKIP() << "no shared test data";
    test::TempDir dir;
    const auto image = dir / "volume.dd";
    ASSERT_TRUE(test::UnpackImage("unzip -p $A 7-undel-ntfs/7-ntfs-undel.dd > $I", archive, image));
    std::vector<std::uint8_t> bytes = test::ReadFileBytes(image);
    // The record naming mult2.dat: "FILE" at a 1,024-byte boundary, the name in UTF-16.
    const std::string name = std::string("m\0u\0l\0t\0\x32\0.\0d\0a\0t\0", 18);
    std::size_t record = std::string::npos;
    for (std::size_t at = 0; at + 1024 <= bytes.size() && record == std::string::npos; at += 1024) {
        if (std::memcmp(&bytes[at], "FILE", 4) != 0) continue;
        const std::string text(reinterpret_cast<const char*>(&bytes[at]), 1024);
        if (text.find(name) != std::string::npos) record = at;
    }
    ASSERT_NE(record, std::string::npos);
    bytes[record + 510] ^= 0xFF;  // the end of its first sector
    {
        std::ofstream out(image, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::string out, err;
    ASSERT_EQ(RunVantorell({"--no-devices", "--json", "--volume", image.string(), "basic", "drive:D:"}, out, err), 0)
        << err;
    const auto listing = nlohmann::json::parse(out);
    EXPECT_EQ(listing["damagedRecordsSkipped"].get<int>(), 1);
    EXPECT_EQ(out.find("mult2.dat"), std::string::npos);
    EXPECT_NE(out.find("frag3.dat"), std::string::npos);  // the rest of the volume is listed
}

}  // namespace
}  // namespace vantorell::cli
