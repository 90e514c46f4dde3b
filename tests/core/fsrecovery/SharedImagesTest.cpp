// Basic Search over public FAT images whose contents their authors documented.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vantorell
