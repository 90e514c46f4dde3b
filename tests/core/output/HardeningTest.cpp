// A save and a scan on a hostile or failing medium: two entries of one name,
// a folder whose first sector cannot be read, a medium that goes away.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <set>

#include "OutputFixture.h"
#include "common/Progress.h"
#include "fsrecovery/BasicSearch.h"
#include "fsrecovery/fat/FatDirectories.h"
#include "fsrecovery/RecoveryTables.h"
#include "fsrecovery/ResultTree.h"
#include "output/SaveJob.h"
#include "output/TreeChecks.h"
#include "storage/DirectReader.h"

namespace vantorell {
namespace {

namespace fs = std::filesystem;
using test::Mtools;
using test::Quote;

using test::WriteText;
using test::ReadText;

bool MakeFat16(const fs::path& image, const std::string& options = "") {
    test::MakeSparseFile(image, 32ull << 20);
    return test::Shell("mkfs.fat -F 16 " + options + " " + Quote(image.string()) + " >/dev/null 2>&1") == 0;
}

SaveSummary SaveEverything(AppState& state, const fs::path& out, int answer) {
    ResultTree tree;
    NullProgress progress;
    ScriptedPrompt prompt;
    RunBasicSearch(state, tree, progress, prompt, {});
    ToggleCheck(tree, tree.firstItem());
    SaveJobState job;
    job.existingFileAnswer = answer;
    SourceGuard guard(state.deviceMap);
    return RunSaveJob(state, job, prompt, nullptr, guard, PlanTreeSave(state, tree, out.string()));
}

// Puts a deleted copy of the root's first entry set (long name included)
// right after it, its data `content` in free clusters further on: a deleted
// and a live file of one name.
void AddDeletedTwin(const fs::path& image, const std::string& content) {
    std::fstream io(image, std::ios::in | std::ios::out | std::ios::binary);
    std::vector<std::uint8_t> boot(512);
    io.read(reinterpret_cast<char*>(boot.data()), 512);
    auto u16 = [&](std::size_t at) { return static_cast<std::uint64_t>(boot[at] | (boot[at + 1] << 8)); };
    const std::uint64_t spc = boot[13], reserved = u16(14), fats = boot[16], rootEntries = u16(17), spf = u16(22);
    const std::uint64_t rootStart = (reserved + fats * spf) * 512;
    const std::uint64_t dataStart = rootStart + rootEntries * 32;
    std::vector<std::uint8_t> root(rootEntries * 32);
    io.seekg(static_cast<std::streamoff>(rootStart));
    io.read(reinterpret_cast<char*>(root.data()), static_cast<std::streamsize>(root.size()));
    std::size_t end = 0;  // just past the first short entry
    while (end < root.size() && root[end + 11] == 0x0F) end += 32;
    end += 32;
    std::vector<std::uint8_t> twin(root.begin(), root.begin() + static_cast<std::ptrdiff_t>(end));
    for (std::size_t at = 0; at < twin.size(); at += 32) twin[at] = 0xE5;
    const std::uint32_t cluster = 40;  // far past what the live file takes
    twin[end - 32 + 26] = cluster & 0xFF;
    twin[end - 32 + 27] = (cluster >> 8) & 0xFF;
    const auto size = static_cast<std::uint32_t>(content.size());
    for (int i = 0; i < 4; ++i) twin[end - 32 + 28 + i] = (size >> (8 * i)) & 0xFF;
    io.seekp(static_cast<std::streamoff>(rootStart + end));
    io.write(reinterpret_cast<const char*>(twin.data()), static_cast<std::streamsize>(twin.size()));
    io.seekp(static_cast<std::streamoff>(dataStart + (cluster - 2) * spc * 512));
    io.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// A deleted file and a live one of the same long name in one folder: both
// are saved, the second under the "_dd_" name, whatever the answer about
// existing files says.
TEST(SaveJobNames, TwoEntriesOfOneNameAreBothSaved) {
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    VANTORELL_REQUIRE_TOOL("mcopy");
    test::TempDir dir;
    const fs::path image = dir / "card.img";
    ASSERT_TRUE(MakeFat16(image));
    WriteText(dir / "new" / "Holiday photo.jpg", std::string(5000, 'n'));
    ASSERT_EQ(Mtools("mcopy -i " + Quote(image.string()) + " " + Quote((dir / "new" / "Holiday photo.jpg").string()) +
                     " ::/"),
              0);
    AddDeletedTwin(image, std::string(3000, 'o'));
    for (const int answer : {kAnswerOverwriteAll, kAnswerRenameAll, kAnswerSkipAll}) {
        SCOPED_TRACE(answer);
        AppState state;
        test::AttachVolume(state, image, "FAT16");
        const fs::path out = dir / ("out" + std::to_string(answer));
        const SaveSummary summary = SaveEverything(state, out, answer);
        EXPECT_EQ(summary.filesWritten, 2u);
        std::multiset<std::string> contents{ReadText(out / "Holiday photo.jpg"),
                                            ReadText(out / "Holiday photo_dd_0.jpg")};
        EXPECT_EQ(contents, (std::multiset<std::string>{std::string(3000, 'o'), std::string(5000, 'n')}));
    }
}

// One unreadable sector at the start of a folder (its "." entry with it):
// the folder is still found through its parent's entry, and the files whose
// entries lie in its readable sectors are listed and saved; the scan counts
// the sector.
TEST(UnreadableFolderStart, EntriesOfTheReadableSectorsAreKept) {
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    VANTORELL_REQUIRE_TOOL("mcopy");
    test::TempDir dir;
    const fs::path image = dir / "card.img";
    ASSERT_TRUE(MakeFat16(image, "-s 4"));
    // Long names take three entries each: 12 files fill the folder's first
    // sector and go on into its second.
    std::set<std::string> names;
    for (int i = 0; i < 12; ++i) {
        const std::string name = "Document number " + std::to_string(100 + i) + ".txt";
        WriteText(dir / "src" / "Docs" / name, "text " + std::to_string(i));
        names.insert(name);
    }
    ASSERT_EQ(Mtools("mcopy -s -i " + Quote(image.string()) + " " + Quote((dir / "src" / "Docs").string()) + " ::/"),
              0);

    AppState clean;
    test::AttachVolume(clean, image, "FAT16");
    ResultTree cleanTree;
    NullProgress progress;
    ScriptedPrompt prompt;
    RunBasicSearch(clean, cleanTree, progress, prompt, {});
    std::uint64_t docsSector = 0, docsKey = 0;
    for (const FatDirItem& item : ReadFatDirectory(clean, 0))
        if (item.name == "Docs") docsKey = item.firstCluster;
    ASSERT_GT(docsKey, 0u);
    docsSector = clean.currentParams.cluster0Start + docsKey * clean.currentParams.spc;

    AppState state;
    test::AttachVolume(state, image, "FAT16");
    auto entry = *state.deviceMap.find(state.devicePath);
    entry.unreadable = [docsSector](std::uint64_t s) { return s == docsSector; };
    state.deviceMap.add(entry);
    ResultTree tree;
    const BasicSearchOutcome outcome = RunBasicSearch(state, tree, progress, prompt, {});
    EXPECT_EQ(outcome.unreadable.ranges(), (std::vector<UnreadableRange>{{docsSector, 1}}));
    TreeItemId docs = kNoTreeItem;
    for (std::size_t i = 0; i < tree.itemCount(); ++i)
        if (tree.path(static_cast<TreeItemId>(i)) == "Root/Docs") docs = static_cast<TreeItemId>(i);
    ASSERT_NE(docs, kNoTreeItem);
    std::set<std::string> listed;
    for (const FatFileEntry& file : ListFatFolderFiles(state, docsKey)) listed.insert(file.name);
    EXPECT_GE(listed.size(), 4u);
    EXPECT_LT(listed.size(), names.size());
    // A file whose long-name entries were in the lost sector keeps its 8.3 name.
    for (const std::string& name : listed) EXPECT_TRUE(names.contains(name) || name.starts_with("DOCUME~")) << name;

    const fs::path out = dir / "out";
    ToggleCheck(tree, tree.firstItem());
    SaveJobState job;
    SourceGuard guard(state.deviceMap);
    const SaveSummary summary = RunSaveJob(state, job, prompt, nullptr, guard, PlanTreeSave(state, tree, out.string()));
    EXPECT_EQ(summary.filesWritten, listed.size());
    for (const std::string& name : listed) EXPECT_TRUE(fs::exists(out / "Docs" / name)) << name;
}

// While the device map holds its files open, every read goes to the one
// open file: an image removed part way keeps reading what it held, and is
// reported gone. Without a hold nothing is kept open.
TEST(HeldSources, AMediumRemovedPartWayIsReportedGone) {
    test::TempDir dir;
    const fs::path image = dir / "card.img";
    {
        std::ofstream out(image, std::ios::binary);
        for (int i = 0; i < 64; ++i) out << std::string(512, static_cast<char>('a' + i % 26));
    }
    DeviceMap map;
    map.add({LogicalDrivePath('D'), image.string(), DeviceKind::ImageFile, 0, 0, {}});
    std::array<std::uint8_t, 512> sector{};
    {
        const DeviceMap::Hold hold(map);
        DirectReader first;
        ASSERT_TRUE(first.open(map, LogicalDrivePath('D')).ok());
        EXPECT_TRUE(map.vanishedFiles().empty());
        ASSERT_EQ(::unlink(image.c_str()), 0);
        DirectReader second;  // a later open in the same command: the held file
        ASSERT_TRUE(second.open(map, LogicalDrivePath('D')).ok());
        ASSERT_EQ(second.read(3, sector.data(), sector.size()), std::optional<std::size_t>(512));
        EXPECT_EQ(sector[0], 'd');
        EXPECT_EQ(map.vanishedFiles(), std::vector<std::string>{image.string()});
    }
    EXPECT_TRUE(map.vanishedFiles().empty());
    DirectReader after;
    EXPECT_FALSE(after.open(map, LogicalDrivePath('D')).ok());

    // A source that stops answering is gone as well.
    auto memory = std::make_shared<MemorySectorSource>(std::vector<std::uint8_t>(64 * 512, 1));
    auto pulled = std::make_shared<FaultySectorSource>(memory, std::vector<SectorRange>{}, 2);
    DeviceMap attached;
    attached.add({LogicalDrivePath('E'), "/dev/sdz1", DeviceKind::ImageFile, 0, 0, {}, pulled});
    DirectReader reader;
    ASSERT_TRUE(reader.open(attached, LogicalDrivePath('E')).ok());
    for (int i = 0; i < 4; ++i) (void)reader.read(static_cast<std::uint64_t>(i), sector.data(), sector.size());
    EXPECT_EQ(attached.vanishedFiles(), std::vector<std::string>{"/dev/sdz1"});
}

}  // namespace
}  // namespace vantorell
