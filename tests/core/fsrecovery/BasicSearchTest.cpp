/*
 * Builds FAT16 and FAT32 card images with mkfs.fat and mtools, attaches each as the target volume,
 * runs the basic search into a ResultTree and checks the folder paths and the files
 * ListFatFolderFiles lists under them. The cases cover live and deleted entries, a folder whose
 * parent's directory is zeroed, volume parameters recovered from a zeroed boot sector or not at
 * all, stops requested through a progress sink in two phases, a partition larger than its device
 * and unreadable sectors. Most tests take the FAT width as a parameter and rescan one AppState and
 * tree after changing the image.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <set>
#include <fstream>
#include <stop_token>

#include "FatFixture.h"
#include "app/AppState.h"
#include "common/Progress.h"
#include "common/Prompt.h"
#include "common/Text.h"
#include "fsrecovery/BasicSearch.h"
#include "fsrecovery/fat/FatChain.h"
#include "fsrecovery/fat/FatDirectories.h"
#include "fsrecovery/fat/FatNames.h"
#include "support/TestSupport.h"

namespace vantorell {
namespace {

using test::Mtools;
using test::Quote;

// What a listing tells of one file, keyed by name in Files.
struct Listed {
    std::uint32_t size;
    bool deleted;
};

// Lists the files of a tree folder through the node's key, with 0 standing for the root when the
// item has no node. Duplicate names keep the last entry listed.
std::map<std::string, Listed> Files(AppState& state, const ResultTree& tree, TreeItemId item) {
    std::map<std::string, Listed> files;
    const auto node = tree.nodeOf(item);
    for (const FatFileEntry& file : ListFatFolderFiles(state, node ? node->key : 0)) {
        files[file.name] = {file.size, file.deleted};
    }
    return files;
}

// The temporary stream closes at the end of the statement, so the text is on disk before mcopy
// reads it.
void WriteText(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// A card with nested folders, long names, and files and folders deleted with
// mdel and mdeltree.
void BuildSample(const test::TempDir& dir, const std::filesystem::path& image, int bits) {
    // Size argument 32 for FAT16 and 64 for FAT32. Failed assertions in here and in the lambdas
    // only leave the lambda or this function, so callers keep going after a failure.
    ASSERT_TRUE(test::MakeFatImage(image, bits, bits == 16 ? 32 : 64));
    auto mmd = [&](const std::string& path) {
        ASSERT_EQ(Mtools("mmd -i " + Quote(image.string()) + " " + Quote("::" + path)), 0) << path;
    };
    auto put = [&](const std::string& text, const std::string& path) {
        // Every copy reuses one local file, overwritten each time.
        const auto local = dir / "payload";
        WriteText(local, text);
        ASSERT_EQ(Mtools("mcopy -i " + Quote(image.string()) + " " + Quote(local.string()) + " " + Quote("::" + path)), 0)
            << path;
    };
    mmd("/Photos");
    mmd("/Photos/Holiday Pictures");
    mmd("/Docs");
    mmd("/Docs/Old Reports 2019");
    mmd("/Trash");
    mmd("/Trash/Inner Folder");
    put("hello", "/Photos/Holiday Pictures/a long file name.txt");
    put(std::string(3000, 'x'), "/Photos/Holiday Pictures/IMG_0001.JPG");
    put("readme!", "/Docs/README.TXT");
    put(std::string(5000, 'r'), "/Docs/Old Reports 2019/Quarterly Report.doc");
    put("bin", "/Trash/Inner Folder/Gone Forever.jpg");
    put("root", "/RootFile.txt");
    put("delete", "/DeleteMe.txt");
    put("plain", "/PLAIN.TXT");
    // Deleting overwrites the first byte of the short name; PLAIN.TXT has no long name to restore
    // it, so it lists as "_LAIN.TXT", while DeleteMe.txt keeps its long name.
    ASSERT_EQ(Mtools("mdel -i " + Quote(image.string()) + " ::/DeleteMe.txt ::/PLAIN.TXT"), 0);
    // Removes Trash with all its contents, which must then list as deleted folders and files.
    ASSERT_EQ(Mtools("mdeltree -i " + Quote(image.string()) + " ::/Trash"), 0);
}

// A default stop token never asks to stop.
BasicSearchOutcome Scan(AppState& state, ResultTree& tree, ScriptedPrompt& prompt, std::stop_token stop = {}) {
    NullProgress progress;
    return RunBasicSearch(state, tree, progress, prompt, stop);
}

// Today as FormatFatDate writes it: two-digit day, three-letter month, four-digit year,
// upper-cased.
std::string Today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%d-%b-%Y", &local);
    return ToUpper(text);
}

class BasicSearchFat : public ::testing::TestWithParam<int> {
protected:
    // Both checks skip the test when mkfs.fat or the mtools commands are missing.
    void SetUp() override {
        VANTORELL_REQUIRE_TOOL("mkfs.fat");
        VANTORELL_REQUIRE_TOOL("mmd");
    }
    std::string fsName() const { return GetParam() == 16 ? "FAT16" : "FAT32"; }
};

TEST_P(BasicSearchFat, ListsLiveAndDeletedFoldersAndFiles) {
    test::TempDir dir;
    const auto image = dir / "card.img";
    BuildSample(dir, image, GetParam());
    AppState state;
    test::AttachVolume(state, image, fsName());
    ResultTree tree;
    ScriptedPrompt prompt;
    const auto outcome = Scan(state, tree, prompt);
    EXPECT_TRUE(outcome.paramsFromBootSector);
    EXPECT_TRUE(prompt.messages.empty());

    const auto paths = test::FolderPaths(tree);
    for (const char* expected :
         {"Root", "Root/QTX_Miscellaneous", "Root/Photos", "Root/Photos/Holiday Pictures", "Root/Docs",
          "Root/Docs/Old Reports 2019", "Root/Trash", "Root/Trash/Inner Folder"}) {
        EXPECT_TRUE(paths.count(expected)) << expected;
    }
    // Eight exactly: Root, QTX_Miscellaneous and the six folders made, deleted ones included.
    EXPECT_EQ(paths.size(), 8u);
    EXPECT_TRUE(tree.item(paths.at("Root/Trash")).deleted);
    EXPECT_TRUE(tree.item(paths.at("Root/Trash/Inner Folder")).deleted);
    EXPECT_FALSE(tree.item(paths.at("Root/Photos")).deleted);
    // Miscellaneous stays empty while every folder's parent is found.
    EXPECT_EQ(tree.children(paths.at("Root/QTX_Miscellaneous")).size(), 0u);

    const auto holiday = Files(state, tree, paths.at("Root/Photos/Holiday Pictures"));
    ASSERT_EQ(holiday.size(), 2u);
    EXPECT_EQ(holiday.at("a long file name.txt").size, 5u);
    EXPECT_EQ(holiday.at("IMG_0001.JPG").size, 3000u);
    EXPECT_EQ(Files(state, tree, paths.at("Root/Docs/Old Reports 2019")).at("Quarterly Report.doc").size, 5000u);
    EXPECT_EQ(Files(state, tree, paths.at("Root/Docs")).count("README.TXT"), 1u);
    const auto gone = Files(state, tree, paths.at("Root/Trash/Inner Folder"));
    ASSERT_EQ(gone.count("Gone Forever.jpg"), 1u);
    EXPECT_TRUE(gone.at("Gone Forever.jpg").deleted);

    const auto root = Files(state, tree, tree.firstItem());
    ASSERT_EQ(root.count("RootFile.txt"), 1u);
    EXPECT_FALSE(root.at("RootFile.txt").deleted);
    ASSERT_EQ(root.count("DeleteMe.txt"), 1u);
    EXPECT_TRUE(root.at("DeleteMe.txt").deleted);
    ASSERT_EQ(root.count("_LAIN.TXT"), 1u);
    EXPECT_TRUE(root.at("_LAIN.TXT").deleted);

    // Dates as the lists show them: written today.
    for (const FatFileEntry& file : ListFatFolderFiles(state, 0)) {
        if (file.name == "RootFile.txt") {
            EXPECT_EQ(FormatFatDate(file.date), Today());
        }
    }
}

TEST_P(BasicSearchFat, FolderWhoseParentClusterIsOverwrittenGoesToMiscellaneous) {
    test::TempDir dir;
    const auto image = dir / "card.img";
    ASSERT_TRUE(test::MakeFatImage(image, GetParam(), GetParam() == 16 ? 32 : 64));
    ASSERT_EQ(Mtools("mmd -i " + Quote(image.string()) + " ::/Alpha ::/Alpha/Beta ::/Alpha/Beta/Gamma"), 0);
    AppState state;
    test::AttachVolume(state, image, fsName());
    ResultTree tree;
    ScriptedPrompt prompt;
    Scan(state, tree, prompt);
    const auto before = test::FolderPaths(tree);
    ASSERT_TRUE(before.count("Root/Alpha/Beta/Gamma"));
    // Keys serve as cluster numbers: the byte offset is (cluster0Start + key × spc) × 512, e.g.
    // cluster0Start 1,000, key 3 and spc 4 give sector 1,012, byte 518,144. Only that first sector
    // of Alpha's directory is zeroed, which is where its entry for Beta sits.
    const std::uint64_t alpha = tree.nodeOf(before.at("Root/Alpha"))->key;
    const std::uint64_t beta = tree.nodeOf(before.at("Root/Alpha/Beta"))->key;
    const VolumeParams params = state.currentParams;
    test::WriteAt(image, (params.cluster0Start + alpha * params.spc) * 512, std::vector<std::uint8_t>(512, 0));

    // Rescanning rebuilds the same tree from the damaged image.
    Scan(state, tree, prompt);
    const auto after = test::FolderPaths(tree);
    EXPECT_FALSE(after.count("Root/Alpha"));
    const auto miscChildren = tree.children(after.at("Root/QTX_Miscellaneous"));
    ASSERT_EQ(miscChildren.size(), 1u);
    // With Alpha's entries gone, Beta has no parent left to hang from and lands under
    // Miscellaneous.
    EXPECT_EQ(tree.nodeOf(miscChildren[0])->key, beta);
    // Beta's own directory still names its child.
    EXPECT_EQ(tree.children(miscChildren[0]).size(), 1u);
    EXPECT_EQ(tree.text(tree.children(miscChildren[0])[0]), "Gamma");
}

TEST_P(BasicSearchFat, ZeroedBootSectorIsSolvedToTheSameTree) {
    test::TempDir dir;
    const auto image = dir / "card.img";
    BuildSample(dir, image, GetParam());
    AppState state;
    test::AttachVolume(state, image, fsName());
    ResultTree tree;
    ScriptedPrompt prompt;
    Scan(state, tree, prompt);
    const VolumeParams intact = state.currentParams;
    auto paths = test::FolderPaths(tree);
    std::set<std::string> expected;
    for (const auto& [path, item] : paths) expected.insert(path);

    // On FAT32 the backup boot sector at sector 6 still gives the parameters, so it is zeroed too
    // before the solver has to work them out.
    test::WriteAt(image, 0, std::vector<std::uint8_t>(512, 0));
    if (GetParam() == 32) {
        // The backup boot sector still serves.
        Scan(state, tree, prompt);
        EXPECT_EQ(state.currentParams.cluster0Start, intact.cluster0Start);
        test::WriteAt(image, 6 * 512, std::vector<std::uint8_t>(512, 0));
    }
    const auto outcome = Scan(state, tree, prompt);
    EXPECT_FALSE(outcome.paramsFromBootSector);
    EXPECT_TRUE(outcome.paramsSolved);
    EXPECT_TRUE(prompt.messages.empty());
    EXPECT_EQ(state.currentParams.spc, intact.spc);
    EXPECT_EQ(state.currentParams.cluster0Start, intact.cluster0Start);
    EXPECT_EQ(state.currentParams.firstFat, intact.firstFat);
    EXPECT_EQ(state.currentParams.spf, intact.spf);
    EXPECT_EQ(state.currentParams.rootStart, intact.rootStart);
    std::set<std::string> solved;
    for (const auto& [path, item] : test::FolderPaths(tree)) solved.insert(path);
    EXPECT_EQ(solved, expected);
}

// A blank sparse 4 MiB image has nothing to solve the parameters from: one message, and a tree of
// only Root and Miscellaneous.
TEST_P(BasicSearchFat, UnsolvableVolumeGivesTheMessageOnceAndRootWithMiscellaneous) {
    test::TempDir dir;
    const auto image = dir / "blank.img";
    test::MakeSparseFile(image, 4 * 1024 * 1024);
    AppState state;
    test::AttachVolume(state, image, fsName());
    ResultTree tree;
    ScriptedPrompt prompt;
    const auto outcome = Scan(state, tree, prompt);
    EXPECT_TRUE(outcome.paramsFailed);
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_EQ(prompt.messages[0], kUnableToCalculateParams);
    const auto paths = test::FolderPaths(tree);
    EXPECT_EQ(paths.size(), 2u);
    EXPECT_TRUE(paths.count("Root/QTX_Miscellaneous"));
}

// Names the instances FAT16 and FAT32.
INSTANTIATE_TEST_SUITE_P(Fat, BasicSearchFat, ::testing::Values(16, 32),
                         [](const auto& test) { return "FAT" + std::to_string(test.param); });

// Requests the stop once the cluster scan has shown a few block starts.
class StopAfterBlocks final : public ProgressSink {
public:
    StopAfterBlocks(std::stop_source& source, int blocks) : source_(source), blocks_(blocks) {}
    // Only counter updates that come after a total starting with "sectors scanned" are counted.
    void totalText(const std::string& text) override { scanning_ = text.starts_with("sectors scanned"); }
    void counterText(const std::string& text) override {
        // With blocks 8 the stop is requested at the eighth non-empty counter; the count then goes
        // below zero and never meets 0 again, so the stop is requested once.
        if (scanning_ && !text.empty() && --blocks_ == 0) source_.request_stop();
    }

private:
    std::stop_source& source_;
    int blocks_;
    bool scanning_ = false;
};

// Each folder is followed by 2 MiB of filler, so the later folders lie well past the first ones
// and a stop after eight blocks reaches Folder1 but not Folder6.
TEST(BasicSearch, StopDuringTheClusterScanKeepsTheFoldersFoundSoFar) {
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    test::TempDir dir;
    const auto image = dir / "card.img";
    ASSERT_TRUE(test::MakeFatImage(image, 32, 64));
    const auto big = dir / "big.bin";
    WriteText(big, std::string(2 * 1024 * 1024, 'b'));
    for (int n = 1; n <= 6; ++n) {
        const std::string folder = "::/Folder" + std::to_string(n);
        ASSERT_EQ(Mtools("mmd -i " + Quote(image.string()) + " " + folder), 0);
        ASSERT_EQ(Mtools("mcopy -i " + Quote(image.string()) + " " + Quote(big.string()) + " ::/filler" +
                         std::to_string(n) + ".bin"),
                  0);
    }
    AppState state;
    test::AttachVolume(state, image, "FAT32");
    ResultTree tree;
    ScriptedPrompt prompt;
    std::stop_source source;
    StopAfterBlocks progress(source, 8);
    const auto outcome = RunBasicSearch(state, tree, progress, prompt, source.get_token());
    EXPECT_TRUE(outcome.stopped);
    const auto paths = test::FolderPaths(tree);
    EXPECT_TRUE(paths.count("Root/Folder1"));
    EXPECT_FALSE(paths.count("Root/Folder6"));
    EXPECT_TRUE(paths.count("Root/QTX_Miscellaneous"));
    // A stopped search leaves the folder table without rows.
    EXPECT_EQ(state.tables.folder.rowCount(), 0u);
}

// A file system the search does not know gives a tree of Root alone.
TEST(BasicSearch, OtherFileSystemsRunOnlyTheFinalSteps) {
    AppState state;
    state.target.fsName = "Unknown";
    ResultTree tree;
    ScriptedPrompt prompt;
    NullProgress progress;
    const auto outcome = RunBasicSearch(state, tree, progress, prompt, {});
    EXPECT_FALSE(outcome.fat);
    ASSERT_EQ(tree.itemCount(), 1u);
    EXPECT_EQ(tree.text(tree.firstItem()), "Root");
}

}  // namespace
}  // namespace vantorell

namespace vantorell {
namespace {

// Requests the stop once the parameter search shows its first sector.
class StopInParameterSearch final : public ProgressSink {
public:
    explicit StopInParameterSearch(std::stop_source& source) : source_(source) {}
    // Only an exact match with kCalculatingPartitionParams counts; any other status ends the
    // watch.
    void statusText(const std::string& text) override { searching_ = text == kCalculatingPartitionParams; }
    void counterText(const std::string& text) override {
        if (searching_ && !text.empty()) source_.request_stop();
    }

private:
    std::stop_source& source_;
    bool searching_ = false;
};

// The zeroed boot sector forces the parameter search, and stopping it must not bring up
// kUnableToCalculateParams.
TEST(BasicSearch, StopDuringTheParameterSearchShowsNoMessage) {
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    test::TempDir dir;
    const auto image = dir / "card.img";
    ASSERT_TRUE(test::MakeFatImage(image, 16, 32));
    ASSERT_EQ(test::Mtools("mmd -i " + test::Quote(image.string()) + " ::/One ::/Two"), 0);
    test::WriteAt(image, 0, std::vector<std::uint8_t>(512, 0));
    AppState state;
    test::AttachVolume(state, image, "FAT16");
    ResultTree tree;
    ScriptedPrompt prompt;
    std::stop_source source;
    StopInParameterSearch progress(source);
    const auto outcome = RunBasicSearch(state, tree, progress, prompt, source.get_token());
    EXPECT_TRUE(outcome.stopped);
    EXPECT_FALSE(outcome.paramsSolved);
    EXPECT_TRUE(prompt.messages.empty());
    const auto paths = test::FolderPaths(tree);
    EXPECT_EQ(paths.size(), 2u);
    EXPECT_TRUE(paths.count("Root/QTX_Miscellaneous"));
}

// A partition entry that claims far more sectors than the device has: the
// scans end at the device's end instead of reading nothing for hours.
TEST(BasicSearch, PartitionLargerThanTheDeviceEndsAtTheDeviceEnd) {
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    test::TempDir dir;
    const auto image = dir / "card.img";
    ASSERT_TRUE(test::MakeFatImage(image, 32, 64));
    ASSERT_EQ(test::Mtools("mmd -i " + test::Quote(image.string()) + " ::/Kept"), 0);
    for (const bool zeroBoot : {false, true}) {
        if (zeroBoot) {
            test::WriteAt(image, 0, std::vector<std::uint8_t>(512, 0));
            test::WriteAt(image, 6 * 512, std::vector<std::uint8_t>(512, 0));
        }
        AppState state;
        test::AttachVolume(state, image, "FAT32");
        // 2^40 sectors, far past the image's end.
        state.target.endSector = 1ull << 40;
        ResultTree tree;
        ScriptedPrompt prompt;
        NullProgress progress;
        const auto start = std::chrono::steady_clock::now();
        RunBasicSearch(state, tree, progress, prompt, {});
        // Sixty seconds is the bound on both scans together, with or without a boot sector.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
        // Without any boot sector, finding Kept is not required.
        if (!zeroBoot) {
            EXPECT_TRUE(test::FolderPaths(tree).count("Root/Kept"));
        }
    }
}

}  // namespace
}  // namespace vantorell

namespace vantorell {
namespace {

// A bad sector in a file's data and an unreadable first FAT: every folder and
// file is still listed (the chains read from the second FAT) and the bad
// sectors are reported.
TEST_P(BasicSearchFat, BadSectorsLoseOnlyThemselvesAndTheSecondFatStandsIn) {
    test::TempDir dir;
    const auto image = dir / "card.img";
    BuildSample(dir, image, GetParam());
    // A folder of many long names: its entries fill several clusters, so
    // listing it follows its chain through the FAT.
    ASSERT_EQ(Mtools("mmd -i " + Quote(image.string()) + " ::/Many"), 0);
    std::string sources;
    // Each name is 36 to 38 characters, so each file takes three long-name entries and one short
    // one, 128 bytes; 120 files take 15,360 bytes, more than one cluster.
    for (int i = 0; i < 120; ++i) {
        const auto local = dir / ("a rather long file name number " + std::to_string(i) + ".txt");
        WriteText(local, "x");
        sources += ' ';
        sources += Quote(local.string());
    }
    ASSERT_EQ(Mtools("mcopy -i " + Quote(image.string()) + sources + " ::/Many/"), 0);

    // Every folder path plus path/name for each file under it.
    auto listAll = [](AppState& state, const ResultTree& tree) {
        std::set<std::string> all;
        for (const auto& [path, item] : test::FolderPaths(tree)) {
            all.insert(path);
            for (const auto& [name, file] : Files(state, tree, item)) all.insert(path + "/" + name);
        }
        return all;
    };
    AppState clean;
    test::AttachVolume(clean, image, fsName());
    ResultTree cleanTree;
    ScriptedPrompt cleanPrompt;
    // The intact listing must read every sector, so it can stand as the expected result.
    ASSERT_TRUE(Scan(clean, cleanTree, cleanPrompt).unreadable.empty());
    const auto expected = listAll(clean, cleanTree);
    ASSERT_GT(expected.size(), 130u);
    // The first data sector of a file: the scan reads it in the block of the
    // folders after it.
    std::uint64_t dataSector = 0;
    for (const FatFileEntry& file : ListFatFolderFiles(clean, 0))
        if (file.name == "RootFile.txt") dataSector = clean.currentParams.cluster0Start + file.firstCluster * clean.currentParams.spc;
    ASSERT_GT(dataSector, 0u);
    const std::uint64_t fat1 = clean.currentParams.firstFat, fatSectors = clean.currentParams.spf;

    AppState state;
    test::AttachVolume(state, image, fsName());
    // A copy of the image's entry is changed and added back, so the bad sectors affect only this
    // state.
    auto entry = *state.deviceMap.find(state.devicePath);
    // The file's first data sector and every sector of the first FAT, fat1 up to fat1 + spf − 1,
    // fail to read.
    entry.unreadable = [=](std::uint64_t s) { return s == dataSector || (s >= fat1 && s < fat1 + fatSectors); };
    state.deviceMap.add(entry);
    ResultTree tree;
    ScriptedPrompt prompt;
    const auto outcome = Scan(state, tree, prompt);
    EXPECT_EQ(listAll(state, tree), expected);
    // Only the data sector comes back as a range of one sector; the sectors of the first FAT are
    // not reported.
    EXPECT_EQ(outcome.unreadable.ranges(), (std::vector<UnreadableRange>{{dataSector, 1}}));
}

}  // namespace
}  // namespace vantorell
