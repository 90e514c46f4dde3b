// Basic Search over public FAT images whose contents their authors documented.
#include <gtest/gtest.h>

#include <set>

#include "FatFixture.h"
#include "common/Progress.h"
#include "common/Prompt.h"
#include "fsrecovery/BasicSearch.h"
#include "fsrecovery/FatDirectories.h"
#include "support/TestSupport.h"

namespace vantorell {
namespace {

std::filesystem::path Unzip(const test::TempDir& dir, const std::filesystem::path& zip, const std::string& inner) {
    if (test::Shell("unzip -o -q " + test::Quote(zip.string()) + " -d " + test::Quote(dir.path().string()) +
                    " >/dev/null 2>&1") != 0)
        return {};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
        if (entry.path().filename() == inner) return entry.path();
    }
    return {};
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
    const auto outcome = RunBasicSearch(state, tree, progress, prompt, {});
    EXPECT_TRUE(outcome.paramsFromBootSector);
    EXPECT_EQ(state.currentParams.spc, 2u);
    EXPECT_EQ(state.currentParams.rootStart, 56u);
    EXPECT_EQ(state.currentParams.cluster0Start + 2 * state.currentParams.spc, 88u);

    struct Expected {
        std::string name;
        std::uint32_t size;
    };
    auto listing = [&](std::uint64_t key) {
        std::map<std::string, FatFileEntry> files;
        for (const auto& file : ListFatFolderFiles(state, key)) files[file.name] = file;
        return files;
    };
    const auto root = listing(0);
    for (const Expected& e : {Expected{"_ING.DAT", 780}, Expected{"_ULT1.DAT", 3801}, Expected{"_RAG1.DAT", 1584},
                              Expected{"_RAG2.DAT", 3873}}) {
        ASSERT_EQ(root.count(e.name), 1u) << e.name;
        EXPECT_EQ(root.at(e.name).size, e.size) << e.name;
        EXPECT_TRUE(root.at(e.name).deleted) << e.name;
    }

    const auto paths = test::FolderPaths(tree);
    ASSERT_TRUE(paths.count("Root/_IR1")) << "the deleted dir1";
    EXPECT_TRUE(tree.item(paths.at("Root/_IR1")).deleted);
    ASSERT_TRUE(paths.count("Root/_IR1/DIR2"));
    const auto dir1 = listing(tree.nodeOf(paths.at("Root/_IR1"))->key);
    ASSERT_EQ(dir1.count("MULT2.DAT"), 1u);
    EXPECT_EQ(dir1.at("MULT2.DAT").size, 1715u);
    const auto dir2 = listing(tree.nodeOf(paths.at("Root/_IR1/DIR2"))->key);
    ASSERT_EQ(dir2.count("FRAG3.DAT"), 1u);
    EXPECT_EQ(dir2.at("FRAG3.DAT").size, 2027u);
    // The deleted "System Volume Information" keeps its long name.
    EXPECT_TRUE(paths.count("Root/System Volume Information"));
}

TEST(SharedImages, BothPartitionsOfTheSdCardImage) {
    const auto data = test::SharedTestData();
    const auto gz = data / "embedded-sdmmc" / "disk.img.gz";
    if (data.empty() || !std::filesystem::exists(gz)) GTEST_SKIP() << "shared test images are absent";
    test::TempDir dir;
    const auto image = dir / "disk.img";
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
        state.target.endSector = part.start + part.sectors - 1;
        ResultTree tree;
        ScriptedPrompt prompt;
        NullProgress progress;
        const auto outcome = RunBasicSearch(state, tree, progress, prompt, {});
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
        if (!std::filesystem::exists(gz)) continue;
        ASSERT_EQ(test::Shell("gzip -dc " + test::Quote(gz.string()) + " | cp --sparse=always /dev/stdin " + test::Quote(image.string())), 0);
        AppState state;
        test::AttachVolume(state, image, "FAT32");
        ResultTree tree;
        ScriptedPrompt prompt;
        NullProgress progress;
        RunBasicSearch(state, tree, progress, prompt, {});
        std::set<std::string> folders;
        for (const auto& [path, item] : test::FolderPaths(tree)) {
            folders.insert(path);
            const auto node = tree.nodeOf(item);
            (void)ListFatFolderFiles(state, node ? node->key : 0);  // must end
        }
        EXPECT_EQ(folders, c.folders) << c.image;
        std::set<std::string> rootFiles;
        for (const auto& file : ListFatFolderFiles(state, 0)) rootFiles.insert(file.name);
        EXPECT_EQ(rootFiles, c.rootFiles) << c.image << ": the volume label is no file";
    }
}

}  // namespace
}  // namespace vantorell
