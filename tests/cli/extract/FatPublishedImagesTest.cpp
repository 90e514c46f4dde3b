// Basic Search and extraction of public FAT volume images through the
// command line, as a user would run them, against the answers their authors
// published: the names listed (and which are deleted), the folders shown and
// the MD5s of the files saved.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "cli/InProcessCli.h"
#include "support/TestSupport.h"

namespace vantorell::cli {
namespace {


struct PublishedVolume {
    const char* what;
    const char* archive;  // under the shared test data
    const char* unpack;   // shell command: $A is the archive, $I the image to make ("" to use the archive)
    std::set<std::string> folders;                 // folders listed, "path" or "path [deleted]"
    std::map<std::string, bool> files;             // "folder/name" -> deleted, every file listed
    std::map<std::string, std::string> md5;        // saved path -> MD5
};

TEST(FatPublishedImages, ListedAndSavedThroughTheCommandLine) {
    if (test::SharedTestData().empty()) GTEST_SKIP() << "no shared test data";
    const std::vector<PublishedVolume> volumes = {
        // A deleted long-name slot whose attribute byte was wiped: no "_f" file of 4 GiB.
        {"DFTT #2", "dftt/2-kwsrch-fat.zip", "unzip -p $A 2-kwsrch-fat/fat-img-kw.dd > $I",
         {"Root", "Root/QTX_Miscellaneous"},
         {{"Root/file1.dat", false}, {"Root/file2.dat", false}, {"Root/file3.dat", false}, {"Root/file4.dat", false},
          {"Root/_ILE5.DAT", true}, {"Root/file6.dat", false}, {"Root/file7.dat", false}, {"Root/second", false}},
         {}},
        // FAT12 floppy: each file states the hour it was written.
        {"DFTT #5", "dftt/5-fat-daylight.zip", "unzip -p $A 5-fat-daylight/daylight.dd > $I",
         {"Root", "Root/QTX_Miscellaneous"},
         {{"Root/winter.txt", false}, {"Root/summer.txt", false}},
         {{"winter.txt", "198cb7eda6ee5c35ef69af2a66489a8f"}, {"summer.txt", "f559dda2f5610fdecc89d79a1248e2cd"}}},
        // Data hidden in volume-label entries; a live folder and a deleted one
        // that named the same cluster (the deleted folder's file counts as
        // deleted with it).
        {"DFTT #9", "dftt/9-fat-label.zip", "unzip -p $A 9-fat-label/9-fat-label.dd > $I",
         {"Root", "Root/dir1", "Root/New Folder [deleted]", "Root/QTX_Miscellaneous"},
         {{"Root/LABEL2", false}, {"Root/dir1/FILE2.DLL", false}, {"Root/New Folder/FILE2.DLL", true}},
         {{"LABEL2", "8071eeaa52cd372a9bbb093e348e605c"}, {"dir1/FILE2.DLL", "8aeca328aa6fbb7d2ec01f8c2f3e4bbd"}}},
        // Long names in nested folders.
        {"rust-fatfs", "rust-fatfs/fat16.img", "",
         {"Root", "Root/very", "Root/very/long", "Root/very/long/path", "Root/very-long-dir-name",
          "Root/QTX_Miscellaneous"},
         {{"Root/long.txt", false},
          {"Root/short.txt", false},
          {"Root/very/long/path/test.txt", false},
          {"Root/very-long-dir-name/very-long-file-name.txt", false}},
         {{"short.txt", "580e22e68a7454a00bcc953565e520cd"}}},
        {"dissect.fat", "dissect.fat/fat16.bin", "",
         {"Root", "Root/subdir1", "Root/QTX_Miscellaneous"},
         {{"Root/file1.txt", false}, {"Root/file2.txt", false}, {"Root/subdir1/file3.txt", false}},
         {}},
    };
    for (const PublishedVolume& volume : volumes) {
        SCOPED_TRACE(volume.what);
        const auto archive = test::SharedTestData() / volume.archive;
        if (!std::filesystem::exists(archive)) continue;
        test::TempDir dir;
        auto image = archive;
        if (*volume.unpack != '\0') {
            if (!test::HaveTool("unzip")) continue;
            image = dir / "volume.dd";
            ASSERT_TRUE(test::UnpackImage(volume.unpack, archive, image));
        }

        // As a logical drive, and as a disk without a table whose Basic
        // Search finds the volume at sector 0.
        std::string out, err;
        for (const auto& [attach, target] : {std::pair{"--volume", "drive:D:"}, std::pair{"--image", "disk:0"}}) {
            SCOPED_TRACE(attach);
            ASSERT_EQ(RunVantorell({"--no-devices", "--json", attach, image.string(), "basic", target}, out, err), 0)
                << err;
            const auto listing = nlohmann::json::parse(out);
            std::set<std::string> folders;
            std::map<std::string, bool> files;
            for (const auto& folder : listing["folders"]) {
                const std::string path = folder["path"].get<std::string>();
                folders.insert(folder.value("deleted", false) ? path + " [deleted]" : path);
                for (const auto& f : folder["files"])
                    files[path + "/" + f["name"].get<std::string>()] = f["deleted"].get<bool>();
            }
            EXPECT_EQ(folders, volume.folders);
            EXPECT_EQ(files, volume.files);
        }

        const auto saved = dir / "saved";
        ASSERT_EQ(RunVantorell({"--no-devices", "--volume", image.string(), "extract", "drive:D:", "--all", "--dest",
                                saved.string()},
                               out, err),
                  0)
            << err;
        for (const auto& [path, md5] : volume.md5) EXPECT_EQ(test::Md5Hex(saved / path), md5) << path;
    }
}

// fatcat's full-fat: both FATs filled with 0xFF (no media byte at their
// start), an empty FAT32 root. The boot sector's values fit the volume, so
// the volume is read and its empty root listed, as a drive and as a disk.
TEST(FatPublishedImages, FullFatListsItsEmptyRoot) {
    const auto archive = test::SharedTestData() / "fatcat/full-fat.img.gz";
    if (!std::filesystem::exists(archive)) GTEST_SKIP() << "no shared test data";
    test::TempDir dir;
    const auto image = dir / "volume.img";
    ASSERT_TRUE(test::UnpackImage("gzip -dc $A > $I", archive, image));
    for (const auto& [attach, target] : {std::pair{"--volume", "drive:D:"}, std::pair{"--image", "disk:0"}}) {
        SCOPED_TRACE(attach);
        std::string out, err;
        ASSERT_EQ(RunVantorell({"--no-devices", "--json", attach, image.string(), "basic", target}, out, err), 0)
            << err;
        const auto listing = nlohmann::json::parse(out);
        ASSERT_FALSE(listing["folders"].empty());
        EXPECT_EQ(listing["folders"][0]["path"], "Root");
        EXPECT_EQ(listing["counts"]["files"], 0) << out;
    }
}

// DFTT #6: six deleted files, two of them inside the deleted folder dir1
// (one in its folder dir2), whose own entries were left unmarked. All six
// are deleted files, and --deleted-only lists them all.
TEST(FatPublishedImages, DeletedOnlyTakesTheFilesOfDeletedFolders) {
    const auto archive = test::SharedTestData() / "dftt/6-undel-fat.zip";
    if (!std::filesystem::exists(archive) || !test::HaveTool("unzip")) GTEST_SKIP() << "no shared test data";
    test::TempDir dir;
    const auto image = dir / "volume.dd";
    ASSERT_TRUE(test::UnpackImage("unzip -p $A 6-undel-fat/6-fat-undel.dd > $I", archive, image));
    std::string out, err;
    ASSERT_EQ(RunVantorell({"--no-devices", "--json", "--volume", image.string(), "basic", "drive:D:",
                            "--deleted-only"},
                           out, err),
              0)
        << err;
    const auto listing = nlohmann::json::parse(out);
    std::set<std::string> files;
    std::set<std::string> deletedFolders;
    for (const auto& folder : listing["folders"]) {
        if (folder["deleted"].get<bool>()) deletedFolders.insert(folder["path"].get<std::string>());
        for (const auto& f : folder["files"]) {
            files.insert(folder["path"].get<std::string>() + "/" + f["name"].get<std::string>());
            EXPECT_TRUE(f["deleted"].get<bool>()) << f;
        }
    }
    EXPECT_EQ(files, (std::set<std::string>{"Root/_rag1.dat", "Root/_rag2.dat", "Root/_ing.dat", "Root/_ult1.dat",
                                            "Root/_ir1/mult2.dat", "Root/_ir1/dir2/frag3.dat"}));
    EXPECT_EQ(deletedFolders, (std::set<std::string>{"Root/_ir1", "Root/_ir1/dir2"}));
    EXPECT_EQ(listing["counts"]["deletedFiles"], 6);

    // The same six are saved by an extraction of the deleted files only,
    // with the documented contents of the two in the deleted folders.
    const auto saved = dir / "saved";
    ASSERT_EQ(RunVantorell({"--no-devices", "--volume", image.string(), "extract", "drive:D:", "--deleted-only",
                            "--dest", saved.string()},
                           out, err),
              0)
        << err;
    EXPECT_EQ(test::Md5Hex(saved / "_ir1" / "mult2.dat"), "59cf0e9cd107bc1e75afb7374f6e05bb");
    EXPECT_NE(err.find("Saved 6 of 6 files"), std::string::npos) << err;
}

// A file whose chain loops is saved up to the loop, and the summary says it
// is cut short instead of counting it among whole files alone; the exit code
// (3) says the save is incomplete.
TEST(FatPublishedImages, LoopingChainIsSavedCutShortAndSaidSo) {
    const auto archive = test::SharedTestData() / "fatcat/infinite-file.img.gz";
    if (!std::filesystem::exists(archive)) GTEST_SKIP() << "no shared test data";
    test::TempDir dir;
    const auto image = dir / "volume.img";
    ASSERT_TRUE(test::UnpackImage("gzip -dc $A > $I", archive, image));
    std::string out, err;
    const auto saved = dir / "saved";
    ASSERT_EQ(RunVantorell({"--no-devices", "--json", "--volume", image.string(), "extract", "drive:D:", "--all",
                            "--dest", saved.string()},
                           out, err),
              3)
        << err;
    const auto report = nlohmann::json::parse(out);
    EXPECT_GE(report["summary"]["filesTruncated"].get<int>(), 1);
    EXPECT_EQ(report["summary"]["filesFailed"].get<int>(), 0);
    for (const auto& file : report["files"]) {
        if (file["result"] == "truncated") {
            EXPECT_LT(file["bytes"].get<std::uint64_t>(), 1u << 20) << file;
        }
    }
    EXPECT_NE(err.find("cut short (truncated)"), std::string::npos) << err;
}

}  // namespace
}  // namespace vantorell::cli
