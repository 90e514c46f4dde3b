// Basic Search over public FAT images whose contents their authors documented.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "FatFixture.h"
#include "common/Progress.h"
#include "common/Prompt.h"
#include "fsrecovery/BasicSearch.h"
#include "fsrecovery/fat/FatDirectories.h"
#include "fsrecovery/fat/FatExtents.h"
#include "output/ExtractContext.h"
#include "output/FileExtraction.h"
#include "output/SaveProgress.h"
#include "support/TestSupport.h"

namespace vantorell {
namespace {

// Unzips the whole archive into dir, then returns the first file named inner found anywhere
// beneath it; an empty path means unzip failed or no such file exists.
std::filesystem::path Unzip(const test::TempDir& dir, const std::filesystem::path& zip, const std::string& inner) {
    if (test::Shell("unzip -o -q " + test::Quote(zip.string()) + " -d " + test::Quote(dir.path().string()) +
                    " >/dev/null 2>&1") != 0)
        return {};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
        if (entry.path().filename() == inner) return entry.path();
    }
    return {};
}

// Saves one FAT file through ExtractFatFile with a fresh job state, a scripted prompt and a guard
// over the state's device map, and returns the MD5 of what was written; a failed save shows only
// as a different hash.
std::string SavedMd5(AppState& state, const FatFileEntry& file, const std::filesystem::path& out) {
    SaveJobState job;
    ScriptedPrompt prompt;
    SaveMeter meter(nullptr, true);
    SourceGuard guard(state.deviceMap);
    ExtractContext context{state, job, prompt, meter, guard};
    ExtractFatFile(context, {out.string(), file.name, file.size, file.firstCluster, false, file.deleted});
    return test::Md5Hex(out);
}

TEST(SharedImages, DeletedFilesAndDeletedFoldersOfTheUndeleteImage) {
    const auto data = test::SharedTestData();
    const auto zip = data / "dftt" / "6-undel-fat.zip";
    if (data.empty() || !std::filesystem::exists(zip)) GTEST_SKIP() << "shared test images are absent";
    VANTORELL_REQUIRE_TOOL("unzip");
    test::TempDir dir;
    const auto image = Unzip(dir, zip, "6-fat-undel.dd");
    ASSERT_FALSE(image.empty());

    AppState state;
    test::AttachVolume(state, image, "FAT16");
    ResultTree tree;
    ScriptedPrompt prompt;
    NullProgress progress;
    // The search fills state.currentParams and the folder tree; the listings below read both.
    const auto outcome = RunBasicSearch(state, tree, progress, prompt, {});
    EXPECT_TRUE(outcome.paramsFromBootSector);
    EXPECT_EQ(state.currentParams.spc, 2u);
    EXPECT_EQ(state.currentParams.rootStart, 56u);
    // With spc 2, this puts cluster 2, the first data cluster, at sector 88, so cluster0Start is
    // 84.
    EXPECT_EQ(state.currentParams.cluster0Start + 2 * state.currentParams.spc, 88u);

    struct Expected {
        std::string name;
        std::uint32_t size;
    };
    // Lists one folder's files by name; a later file with the same name replaces the earlier one
    // in the map.
    auto listing = [&](std::uint64_t key) {
        std::map<std::string, FatFileEntry> files;
        for (const auto& file : ListFatFolderFiles(state, key)) files[file.name] = file;
        return files;
    };
    // Names in the case that the short entries' case bits give.
    const auto root = listing(0);
    // Each of these root files is deleted, so its name starts with the "_" that stands for its
    // lost first character.
    for (const Expected& e : {Expected{"_ing.dat", 780}, Expected{"_ult1.dat", 3801}, Expected{"_rag1.dat", 1584},
                              Expected{"_rag2.dat", 3873}}) {
        ASSERT_EQ(root.count(e.name), 1u) << e.name;
        EXPECT_EQ(root.at(e.name).size, e.size) << e.name;
        EXPECT_TRUE(root.at(e.name).deleted) << e.name;
    }

    const auto paths = test::FolderPaths(tree);
    ASSERT_TRUE(paths.count("Root/_ir1")) << "the deleted dir1";
    EXPECT_TRUE(tree.item(paths.at("Root/_ir1")).deleted);
    ASSERT_TRUE(paths.count("Root/_ir1/dir2"));
    // Folder contents are listed by the key the tree node keeps for that folder.
    const auto dir1 = listing(tree.nodeOf(paths.at("Root/_ir1"))->key);
    ASSERT_EQ(dir1.count("mult2.dat"), 1u);
    EXPECT_EQ(dir1.at("mult2.dat").size, 1715u);
    const auto dir2 = listing(tree.nodeOf(paths.at("Root/_ir1/dir2"))->key);
    ASSERT_EQ(dir2.count("frag3.dat"), 1u);
    EXPECT_EQ(dir2.at("frag3.dat").size, 2027u);
    // Deleted files whose clusters lie in a row, and one in a deleted folder,
    // with the answers the image's author published.
    EXPECT_EQ(SavedMd5(state, root.at("_ing.dat"), dir.path() / "sing.dat"), "59b20779f69ff9f0ac5fcd2c38835a79");
    EXPECT_EQ(SavedMd5(state, root.at("_ult1.dat"), dir.path() / "mult1.dat"), "ffd27bd782bdce67750b6b9ee069d2ef");
    EXPECT_EQ(SavedMd5(state, dir1.at("mult2.dat"), dir.path() / "mult2.dat"), "59cf0e9cd107bc1e75afb7374f6e05bb");
    // The deleted "System Volume Information" keeps its long name.
    EXPECT_TRUE(paths.count("Root/System Volume Information"));
}

// Runs Basic Search over an image of a zip in dftt/ as fsName.
bool ScanDftt(const test::TempDir& dir, const std::string& zipName, const std::string& inner, const std::string& fsName,
              AppState& state, ResultTree& tree) {
    // Returns false, so the caller skips, when the data, the zip, unzip or the inner image is
    // missing; the search itself always counts as run.
    const auto zip = test::SharedTestData() / "dftt" / zipName;
    if (test::SharedTestData().empty() || !std::filesystem::exists(zip) || !test::HaveTool("unzip")) return false;
    const auto image = Unzip(dir, zip, inner);
    if (image.empty()) return false;
    test::AttachVolume(state, image, fsName);
    ScriptedPrompt prompt;
    NullProgress progress;
    RunBasicSearch(state, tree, progress, prompt, {});
    return true;
}


TEST(SharedImages, KeywordImageShowsNoLongNameSlotAsAFile) {
    test::TempDir dir;
    AppState state;
    ResultTree tree;
    if (!ScanDftt(dir, "2-kwsrch-fat.zip", "fat-img-kw.dd", "FAT16", state, tree))
        GTEST_SKIP() << "shared test images or unzip are absent";
    std::set<std::string> names;
    // Key 0 lists the root folder.
    for (const auto& file : ListFatFolderFiles(state, 0)) names.insert(file.name);
    // The deleted long-name slot of file5.dat lost its attribute byte: it is
    // no file "_f" of 4 GiB.
    const std::set<std::string> expected{"file1.dat", "file2.dat", "file3.dat", "file4.dat", "_ILE5.DAT",
                                         "file6.dat", "file7.dat", "second"};
    EXPECT_EQ(names, expected);
}

TEST(SharedImages, LabelImageSavesTheDataHiddenInLabelEntries) {
    test::TempDir dir;
    AppState state;
    ResultTree tree;
    if (!ScanDftt(dir, "9-fat-label.zip", "9-fat-label.dd", "FAT16", state, tree))
        GTEST_SKIP() << "shared test images or unzip are absent";
    const auto paths = test::FolderPaths(tree);
    // The live folder and the deleted one that named the same cluster before it.
    ASSERT_TRUE(paths.count("Root/dir1"));
    ASSERT_TRUE(paths.count("Root/New Folder"));
    EXPECT_FALSE(tree.item(paths.at("Root/dir1")).deleted);
    EXPECT_TRUE(tree.item(paths.at("Root/New Folder")).deleted);
    // Both folder items carry one key: the deleted folder pointed at the cluster the live one now
    // uses.
    EXPECT_EQ(tree.nodeOf(paths.at("Root/dir1"))->key, tree.nodeOf(paths.at("Root/New Folder"))->key);

    std::map<std::string, FatFileEntry> root;
    for (const auto& file : ListFatFolderFiles(state, 0)) root[file.name] = file;
    ASSERT_TRUE(root.count("LABEL2"));
    EXPECT_EQ(root.at("LABEL2").size, 96541u);
    EXPECT_EQ(SavedMd5(state, root.at("LABEL2"), dir / "LABEL2"), "8071eeaa52cd372a9bbb093e348e605c");
    std::map<std::string, FatFileEntry> dir1;
    // dir1's files come from the live folder's key, shared with "New Folder".
    for (const auto& file : ListFatFolderFiles(state, tree.nodeOf(paths.at("Root/dir1"))->key)) dir1[file.name] = file;
    ASSERT_TRUE(dir1.count("FILE2.DLL"));
    EXPECT_EQ(SavedMd5(state, dir1.at("FILE2.DLL"), dir / "FILE2.DLL"), "8aeca328aa6fbb7d2ec01f8c2f3e4bbd");
}

TEST(SharedImages, Fat12FloppyListsAndSavesItsFiles) {
    test::TempDir dir;
    AppState state;
    ResultTree tree;
    if (!ScanDftt(dir, "5-fat-daylight.zip", "daylight.dd", "FAT12", state, tree))
        GTEST_SKIP() << "shared test images or unzip are absent";
    EXPECT_EQ(state.currentParams.fsName, "FAT12");
    std::map<std::string, FatFileEntry> root;
    for (const auto& file : ListFatFolderFiles(state, 0)) root[file.name] = file;
    // For the FAT12 image only the saved sizes are checked, not the contents.
    for (const std::string name : {"winter.txt", "summer.txt"}) {
        ASSERT_TRUE(root.count(name)) << name;
        const auto out = dir / ("saved-" + name);
        SavedMd5(state, root.at(name), out);
        EXPECT_EQ(test::ReadFileBytes(out).size(), root.at(name).size) << name;
    }
}

TEST(SharedImages, BothPartitionsOfTheSdCardImage) {
    const auto data = test::SharedTestData();
    const auto gz = data / "embedded-sdmmc" / "disk.img.gz";
    if (data.empty() || !std::filesystem::exists(gz)) GTEST_SKIP() << "shared test images are absent";
    test::TempDir dir;
    const auto image = dir / "disk.img";
    // The decompressed image is written as a sparse file, so its runs of zeros take no disk space.
    ASSERT_EQ(test::Shell("gzip -dc " + test::Quote(gz.string()) + " | cp --sparse=always /dev/stdin " +
                          test::Quote(image.string())),
              0);
    struct Partition {
        const char* fsName;
        std::uint64_t start;
        std::uint64_t sectors;
    };
    for (const Partition& part : {Partition{"FAT16", 2048, 262144}, Partition{"FAT32", 264192, 784384}}) {
        AppState state;
        test::AttachVolume(state, image, part.fsName);
        state.target.startSector = part.start;
        // The target is narrowed to one partition: 2048 + 262144 − 1 = 264191, the sector just
        // before the second partition's start.
        state.target.endSector = part.start + part.sectors - 1;
        ResultTree tree;
        ScriptedPrompt prompt;
        NullProgress progress;
        const auto outcome = RunBasicSearch(state, tree, progress, prompt, {});
        // Both partitions must yield parameters read from their own boot sector.
        EXPECT_TRUE(outcome.paramsFromBootSector) << part.fsName;
        const auto paths = test::FolderPaths(tree);
        ASSERT_TRUE(paths.count("Root/TEST")) << part.fsName;
        EXPECT_TRUE(paths.count("Root/.fseventsd")) << part.fsName;
        std::map<std::string, FatFileEntry> root;
        for (const auto& file : ListFatFolderFiles(state, 0)) root[file.name] = file;
        ASSERT_EQ(root.count("README.TXT"), 1u) << part.fsName;
        EXPECT_EQ(root.at("README.TXT").size, 258u);
        EXPECT_EQ(root.at("64MB.DAT").size, 67108864u);
        std::map<std::string, FatFileEntry> test;
        for (const auto& file : ListFatFolderFiles(state, tree.nodeOf(paths.at("Root/TEST"))->key))
            test[file.name] = file;
        ASSERT_EQ(test.count("TEST.DAT"), 1u) << part.fsName;
        EXPECT_EQ(test.at("TEST.DAT").size, 3500u);
        // Only the FAT32 partition is expected to hold the long-named folder and "Copy of
        // Readme.txt".
        if (std::string(part.fsName) == "FAT32") {
            EXPECT_TRUE(paths.count("Root/This is a long file name \u00a399"));
            ASSERT_EQ(root.count("Copy of Readme.txt"), 1u);
            EXPECT_EQ(root.at("Copy of Readme.txt").size, 258u);
        }
    }
}

}  // namespace
}  // namespace vantorell

namespace vantorell {
namespace {

// Damaged and odd FAT32 volumes: every scan ends, every folder lists, and the
// tree is what the directory clusters say.
TEST(SharedImages, DamagedVolumesOfTheRepairImages) {
    const auto data = test::SharedTestData();
    if (data.empty() || !std::filesystem::exists(data / "fatcat")) GTEST_SKIP() << "shared test images are absent";
    struct Case {
        const char* image;
        std::set<std::string> folders;
        std::set<std::string> rootFiles;
    };
    const Case cases[] = {
        {"hello-world", {"Root", "Root/files", "Root/QTX_Miscellaneous"}, {"hello.txt"}},
        {"deleted", {"Root", "Root/deleted", "Root/QTX_Miscellaneous"}, {}},
        {"directory-loop", {"Root", "Root/A", "Root/A/B", "Root/A/B/C", "Root/A/B/C/DIR4", "Root/QTX_Miscellaneous"}, {}},
        {"infinite-file", {"Root", "Root/QTX_Miscellaneous"}, {".BigMamma.swp", "BigMamma", "_IGMAM~2.SWP"}},
        {"two-file-same-cluster", {"Root", "Root/QTX_Miscellaneous"}, {".b.txt.swp", "a.txt", "b.txt"}},
        {"repair",
         {"Root", "Root/files", "Root/unallocated", "Root/fat1_broken", "Root/DIR4", "Root/QTX_Miscellaneous"},
         {"file.txt"}},
        {"fake-big-disk-1T", {"Root", "Root/QTX_Miscellaneous"}, {}},
        {"full-fat", {"Root", "Root/QTX_Miscellaneous"}, {}},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        const auto image = dir / "volume.img";
        const auto gz = data / "fatcat" / (std::string(c.image) + ".img.gz");
        // An image missing from the shared data is skipped silently; the others still run.
        if (!std::filesystem::exists(gz)) continue;
        ASSERT_EQ(test::Shell("gzip -dc " + test::Quote(gz.string()) + " | cp --sparse=always /dev/stdin " + test::Quote(image.string())), 0);
        AppState state;
        test::AttachVolume(state, image, "FAT32");
        ResultTree tree;
        ScriptedPrompt prompt;
        NullProgress progress;
        RunBasicSearch(state, tree, progress, prompt, {});
        std::set<std::string> folders;
        // Every folder the search found is listed once; an item with no node is listed as key 0,
        // the root.
        for (const auto& [path, item] : test::FolderPaths(tree)) {
            folders.insert(path);
            const auto node = tree.nodeOf(item);
            (void)ListFatFolderFiles(state, node ? node->key : 0);  // must end
        }
        EXPECT_EQ(folders, c.folders) << c.image;
        std::set<std::string> rootFiles;
        // Root files are compared as a whole set, so any extra entry fails the case.
        for (const auto& file : ListFatFolderFiles(state, 0)) rootFiles.insert(file.name);
        EXPECT_EQ(rootFiles, c.rootFiles) << c.image << ": the volume label is no file";
    }
}

}  // namespace
}  // namespace vantorell
