// Basic Search and saving over a sector source in memory, attached to the
// device map with no file behind its path: the engines read only through the
// source. Over a faulty source the search and the save go on past the bad
// sector, and only that sector is lost.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>

#include "OutputFixture.h"
#include "common/Progress.h"
#include "fsrecovery/BasicSearch.h"
#include "fsrecovery/fat/FatDirectories.h"
#include "output/FolderFiles.h"
#include "output/OutputFile.h"
#include "output/SaveJob.h"
#include "output/TreeChecks.h"
#include "storage/DeviceMap.h"
#include "storage/SectorSource.h"
#include "support/NtfsImageBuilder.h"

namespace vantorell {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// Every folder and file the search found, as paths, with each file's size.
std::set<std::string> Listing(AppState& state, const ResultTree& tree) {
    std::set<std::string> all;
    std::vector<TreeItemId> pending(tree.topLevelItems());
    while (!pending.empty()) {
        const TreeItemId item = pending.back();
        pending.pop_back();
        all.insert(tree.path(item) + "/");
        for (const FolderFile& file : ListFolderFiles(state, tree, item, ListedFolderKey(state, tree, item)))
            all.insert(tree.path(item) + "/" + file.name + " " + std::to_string(file.size));
        for (TreeItemId child : tree.children(item)) pending.push_back(child);
    }
    return all;
}

struct Saved {
    std::set<std::string> listing;
    BasicSearchOutcome search;
    SaveSummary save;
    Bytes content;  // of the saved picture
};

Saved SearchAndSave(std::shared_ptr<SectorSource> source, const std::string& fsName, const std::string& picture) {
    AppState state;
    test::AttachVolume(state, std::move(source), fsName);
    ResultTree tree;
    NullProgress progress;
    ScriptedPrompt prompt;
    Saved saved;
    saved.search = RunBasicSearch(state, tree, progress, prompt, {});
    saved.listing = Listing(state, tree);
    test::TempDir out;
    ToggleCheck(tree, tree.firstItem());
    SaveJobState job;
    const SourceGuard guard;
    saved.save = RunSaveJob(state, job, prompt, nullptr, guard, PlanTreeSave(state, tree, out.path().string()));
    if (fs::exists(out / picture)) saved.content = test::ReadFileBytes(out / picture);
    return saved;
}

struct MemoryImage {
    std::string fsName;
    Bytes bytes;
    std::uint64_t pictureSector = 0;  // the picture's first data sector
};

// A FAT32 card made by mkfs.fat and mtools, then read into memory.
MemoryImage FatCard(const Bytes& picture) {
    test::TempDir dir;
    const auto image = dir / "card.img";
    test::MakeSparseFile(image, 64 << 20);
    EXPECT_EQ(test::Shell("mkfs.fat -F 32 " + test::Quote(image.string()) + " >/dev/null 2>&1"), 0);
    const auto local = dir / "IMG_0001.JPG";
    std::ofstream(local, std::ios::binary).write(reinterpret_cast<const char*>(picture.data()),
                                                 static_cast<std::streamsize>(picture.size()));
    EXPECT_EQ(test::Mtools("mmd -i " + test::Quote(image.string()) + " ::/DCIM"), 0);
    EXPECT_EQ(test::Mtools("mcopy -i " + test::Quote(image.string()) + " " + test::Quote(local.string()) +
                           " ::/DCIM/IMG_0001.JPG"),
              0);
    MemoryImage card{"FAT32", test::ReadFileBytes(image), 0};
    // Where the picture lies, from a search over the clean card.
    AppState state;
    test::AttachVolume(state, std::make_shared<MemorySectorSource>(card.bytes), "FAT32");
    ResultTree tree;
    NullProgress progress;
    ScriptedPrompt prompt;
    RunBasicSearch(state, tree, progress, prompt, {});
    for (TreeItemId item : tree.children(tree.firstItem()))
        for (const FolderFile& file : ListFolderFiles(state, tree, item, ListedFolderKey(state, tree, item)))
            card.pictureSector = state.currentParams.cluster0Start + file.location * state.currentParams.spc;
    return card;
}

// An NTFS volume laid out record by record, the picture's clusters from 1000.
MemoryImage NtfsVolume(const Bytes& picture) {
    test::NtfsVolumeBuilder builder({});
    const auto folder = builder.addFolder(5, "DCIM");
    builder.addFile(folder, "IMG_0001.JPG", picture.size());
    test::TempDir dir;
    builder.write(dir / "ntfs.img");
    MemoryImage volume{"NTFS", test::ReadFileBytes(dir / "ntfs.img"), std::uint64_t{1000} * builder.layout().sectorsPerCluster};
    std::copy(picture.begin(), picture.end(), volume.bytes.begin() + static_cast<std::ptrdiff_t>(volume.pictureSector * 512));
    return volume;
}

TEST(EnginesOverMemory, BasicSearchAndSavingReadOnlyTheSourceAndGoOnPastABadSector) {
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    VANTORELL_REQUIRE_TOOL("mcopy");
    const Bytes picture = test::Pattern(20000, 9);
    for (const MemoryImage& image : {FatCard(picture), NtfsVolume(picture)}) {
        SCOPED_TRACE(image.fsName);
        ASSERT_GT(image.pictureSector, 0u);
        ASSERT_FALSE(fs::exists(test::kNoSuchImage));

        auto memory = std::make_shared<MemorySectorSource>(image.bytes);
        const Saved clean = SearchAndSave(memory, image.fsName, "DCIM/IMG_0001.JPG");
        EXPECT_TRUE(clean.listing.count("Root/DCIM/IMG_0001.JPG 20000")) << ::testing::PrintToString(clean.listing);
        EXPECT_TRUE(clean.search.unreadable.empty());
        EXPECT_GE(clean.save.filesWritten, 1u);
        EXPECT_EQ(clean.save.filesFailed, 0u);
        EXPECT_EQ(clean.save.unreadableSectors, 0u);
        EXPECT_EQ(clean.content, picture);

        // The picture's second sector unreadable: the same folders and files,
        // and the saved picture whole but for that sector, written as zeros.
        const std::uint64_t bad = image.pictureSector + 1;
        auto faulty = std::make_shared<FaultySectorSource>(memory, std::vector{SectorRange{bad, bad}});
        const Saved damaged = SearchAndSave(faulty, image.fsName, "DCIM/IMG_0001.JPG");
        EXPECT_EQ(damaged.listing, clean.listing);
        EXPECT_EQ(damaged.save.filesWritten, clean.save.filesWritten);
        EXPECT_EQ(damaged.save.unreadableSectors, 1u);
        Bytes expected = picture;
        std::fill(expected.begin() + 512, expected.begin() + 1024, 0);
        EXPECT_EQ(damaged.content, expected);
    }
}

}  // namespace
}  // namespace vantorell
