// Replays the recovery-log fuzz corpus (fuzz/corpus/recovery_log_fuzzer)
// through the loader as the fuzzer runs it. With VANTORELL_WRITE_LOG_SEEDS
// set to a folder, the seed logs are written there first.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "fsrecovery/FolderTree.h"
#include "fsrecovery/RecoveryTables.h"
#include "output/RecoveryLog.h"
#include "support/RecoveryLogFuzzInput.h"
#include "support/TestSupport.h"

namespace vantorell {
namespace {

std::vector<std::uint8_t> SeedLog(int mode, const std::string& fsName, const std::string& kind) {
    AppState state;
    state.selectionKind = kind;
    state.diskModel = "Card";
    state.diskIdentity = test::kFuzzDiskIdentity;
    state.logicalDevicePath = LogicalDrivePath('E');
    state.target.fsName = fsName;
    state.target.modeName = mode == kModeDeepSearch ? "Deep Search" : "Basic Search";
    state.target.endSector = 98303;
    state.target.itemEnd = 98303;
    state.currentParams.fsName = fsName;
    state.currentParams.spc = 8;
    if (mode == kModeDeepSearch && fsName != "NTFS") {
        const std::size_t row = state.tables.volume.appendRow("0");
        for (std::size_t column = 1; column < 12; ++column) state.tables.volume.setCell(row, column, "8");
    }
    if (fsName == "NTFS") {
        const std::size_t row = state.tables.file.appendRow("5|3000|");
        state.tables.file.setCell(row, file_col::Type, "5");
        if (mode == kModeDeepSearch) state.tables.scanSource.appendRow("Disk1");
    }
    ResultTree tree;
    const TreeItemId root = InsertRootItem(tree);
    TreeItemId parent = root;
    for (std::uint64_t key = 3; key < 7; ++key) {
        FolderInsert folder;
        folder.parent = key == 5 ? root : parent;
        folder.name = "Folder " + std::to_string(key);
        folder.key = key;
        folder.deleted = key == 4;
        folder.cluster0Start = 4000;
        parent = InsertFolderItem(state.tables.treeIndex, tree, folder);
    }
    return EncodeRecoveryLog(state, tree, mode);
}

std::filesystem::path CorpusFolder() { return test::SourceDir() / "fuzz" / "corpus" / "recovery_log_fuzzer"; }

TEST(RecoveryLogCorpus, EveryInputEndsInAnOutcome) {
    // Seeds are written before the replay, so pointing the variable at the corpus folder gets them
    // replayed and checked in the same run.
    if (const char* out = std::getenv("VANTORELL_WRITE_LOG_SEEDS")) {
        const std::filesystem::path folder(out);
        std::filesystem::create_directories(folder);
        int n = 0;
        for (const auto& [mode, fs, kind] : std::vector<std::tuple<int, std::string, std::string>>{
                 {kModeBasicSearch, "FAT32", "part"},
                 {kModeDeepSearch, "FAT32", "Hard Disk"},
                 {kModeBasicSearch, "NTFS", "Logical"},
                 {kModeDeepSearch, "NTFS", "Recognised"},
                 {kModeDeepSearch, "FAT16", "Logical"}}) {
            const auto bytes = SeedLog(mode, fs, kind);
            // Names count from 1 in list order, which are the names the loop below looks for; an
            // existing file of the same name is overwritten.
            std::ofstream(folder / ("seed-" + std::to_string(++n) + ".kdx"), std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
    }
    if (!std::filesystem::exists(CorpusFolder())) GTEST_SKIP() << "no corpus";
    std::size_t replayed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(CorpusFolder())) {
        if (!entry.is_regular_file()) continue;
        const auto bytes = test::ReadFileBytes(entry.path());
        // The outcome is not examined: any input counts as long as loading returns.
        test::LoadRecoveryLogOnce(bytes);
        ++replayed;
    }
    // Stops an empty corpus folder from passing with nothing replayed.
    EXPECT_GT(replayed, 0u);
    // The seeds themselves load whole.
    for (int n = 1; n <= 5; ++n) {
        const auto seed = CorpusFolder() / ("seed-" + std::to_string(n) + ".kdx");
        if (!std::filesystem::exists(seed)) continue;
        AppState state;
        // These are the identities the medium check compares the log against; the seeds were
        // written with kFuzzDiskIdentity.
        state.diskIdentities = {test::kFuzzDiskIdentity};
        state.logicalIdentities = {test::FuzzLogicalIdentity()};
        const auto bytes = test::ReadFileBytes(seed);
        ScriptedPrompt prompt(true);
        NullProgress progress;
        ResultTree tree;
        // A seed whose mode cannot be peeked is loaded as mode 0.
        const int mode = PeekLogMode(state, seed.string(), prompt).value_or(0);
        EXPECT_EQ(LoadRecoveryLogBytes(state, tree, mode, bytes, prompt, progress).outcome, LogLoadOutcome::Loaded)
            << seed;
        // Only the folder count is checked here, not the names or the deleted flag.
        EXPECT_EQ(tree.folderCount(), 4u) << seed;
    }
}

}  // namespace
}  // namespace vantorell
