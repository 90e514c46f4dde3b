/*
 * Builds real FAT16, FAT32 and NTFS images with the external mkfs and copy tools, attaches each
 * image to an AppState, saves everything the Basic Search finds and compares every saved file to
 * its source by SHA-256. SaveAll is the shared path. RunBasicSearch fills the ResultTree,
 * ToggleCheck ticks its first item, PlanTreeSave turns the ticks into a plan, and RunSaveJob
 * writes that plan under a SourceGuard built from the device map. The FAT test then reuses the
 * same tree and state for two more save runs into the now-filled folder, to exercise the
 * existing-file question.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "OutputFixture.h"
#include "common/Progress.h"
#include "fsrecovery/BasicSearch.h"
#include "fsrecovery/ResultTree.h"
#include "output/SaveJob.h"
#include "output/TreeChecks.h"

namespace vantorell {
namespace {

using test::Mtools;
using test::Quote;

// Files of a sample card: path -> content.
std::map<std::string, std::vector<std::uint8_t>> SampleFiles() {
    // Sizes run from zero bytes up to 200000, covering an empty file, a 5-byte file, one of
    // exactly 4096 bytes and files spanning many clusters. The mixed-case name with spaces cannot
    // be stored as an 8.3 name, so it also covers long file name entries.
    return {
        {"DCIM/Camera/IMG_0001.JPG", test::Pattern(10000, 1)},
        {"DCIM/Camera/A long picture name.jpeg", test::Pattern(70000, 2)},
        {"DCIM/Camera/TINY.TXT", test::Pattern(5, 3)},
        {"Music/SONG.MP3", test::Pattern(200000, 4)},
        {"NOTES.TXT", test::Pattern(4096, 5)},
        {"EMPTY.DAT", {}},
    };
}

void WriteLocal(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
    // Nested sample paths such as DCIM/Camera need their folders before the file can be opened.
    std::filesystem::create_directories(file.parent_path());
    // The temporary ofstream is destroyed at the end of the statement, so the bytes are flushed
    // and closed before mcopy reads them.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// Saves everything from Root into `out` after a Basic Search.
SaveSummary SaveAll(AppState& state, const std::filesystem::path& out, ResultTree& tree) {
    ScriptedPrompt prompt;
    NullProgress progress;
    // The same ScriptedPrompt is passed to the save, so any question asked there gets its default
    // answer.
    RunBasicSearch(state, tree, progress, prompt, {});
    EXPECT_FALSE(tree.empty());
    // Ticking the first item, Root, checks its whole subtree (see the ToggleCheck test), so the
    // plan covers every found file.
    ToggleCheck(tree, tree.firstItem());
    const SavePlan plan = PlanTreeSave(state, tree, out.string());
    SaveJobState job;
    // Built with no drive list, the guard still refuses every attached image file, while the
    // output folder beside it stays allowed.
    SourceGuard guard(state.deviceMap);
    return RunSaveJob(state, job, prompt, nullptr, guard, plan);
}

class SaveFatImage : public ::testing::TestWithParam<int> {};

TEST_P(SaveFatImage, EveryFileComesBackByteIdentical) {
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    VANTORELL_REQUIRE_TOOL("mcopy");
    test::TempDir dir;
    const auto image = dir / "card.img";
    // The image is 32ull << 20 = 33554432 bytes for FAT16 and twice that for FAT32.
    test::MakeSparseFile(image, (GetParam() == 16 ? 32ull : 64ull) << 20);
    // Tool output is discarded, and only the exit status decides.
    ASSERT_EQ(test::Shell("mkfs.fat -F " + std::to_string(GetParam()) + " " + Quote(image.string()) +
                          " >/dev/null 2>&1"),
              0);
    const auto files = SampleFiles();
    const auto source = dir / "source";
    // The files are first laid out locally so that mcopy -s can copy whole folders in one call.
    for (const auto& [path, bytes] : files) WriteLocal(source / path, bytes);
    // A deleted file: contiguous, its FAT entries cleared by mdel.
    const auto gone = test::Pattern(9000, 9);
    WriteLocal(source / "gone.bin", gone);
    // In mtools "::/" is the image root, and -s copies folders recursively; only the listed
    // top-level entries go in.
    ASSERT_EQ(Mtools("mcopy -s -i " + Quote(image.string()) + " " + Quote((source / "DCIM").string()) + " " +
                     Quote((source / "Music").string()) + " " + Quote((source / "NOTES.TXT").string()) + " " +
                     Quote((source / "EMPTY.DAT").string()) + " " + Quote((source / "gone.bin").string()) + " ::/"),
              0);
    // mdel frees the FAT chain but leaves the data clusters in place, so the search can only get
    // the file back from its directory entry and contiguity.
    ASSERT_EQ(Mtools("mdel -i " + Quote(image.string()) + " ::/gone.bin"), 0);

    AppState state;
    test::AttachVolume(state, image, GetParam() == 16 ? "FAT16" : "FAT32");
    const auto out = dir / "out";
    ResultTree tree;
    const SaveSummary summary = SaveAll(state, out, tree);
    EXPECT_EQ(summary.filesFailed, 0u);
    EXPECT_FALSE(summary.stopped);
    // ASSERT stops at the first missing file, since hashing a missing path would only add noise.
    for (const auto& [path, bytes] : files) {
        ASSERT_TRUE(std::filesystem::exists(out / path)) << path;
        EXPECT_EQ(test::Sha256(out / path), test::Sha256(source / path)) << path;
    }
    // The deleted file's name lost its first character.
    bool foundDeleted = false;
    // Only the top level of the output is scanned because gone.bin was copied to the image root.
    // Both letter cases are accepted for the name that remains after its first character was lost.
    for (const auto& entry : std::filesystem::directory_iterator(out)) {
        if (entry.path().filename().string().ends_with("ONE.BIN") || entry.path().filename().string().ends_with("one.bin")) {
            foundDeleted = true;
            EXPECT_EQ(test::Sha256(entry.path()), test::Sha256(source / "gone.bin"));
        }
    }
    EXPECT_TRUE(foundDeleted);
    EXPECT_TRUE(std::filesystem::is_directory(out / "DCIM/Camera"));
    // Besides the card's own folders, the save also produces this top-level folder at the
    // destination.
    EXPECT_TRUE(std::filesystem::is_directory(out / "QTX_Miscellaneous"));

    // Saving again with Skip for all keeps the files and asks once.
    SaveJobState job;
    ScriptedPrompt skipper(false, 2);
    // With applyToAll, the one answer stands for every later existing file, which is why exactly
    // one question is recorded.
    skipper.applyToAll = true;
    SourceGuard guard(state.deviceMap);
    const auto again = RunSaveJob(state, job, skipper, nullptr, guard, PlanTreeSave(state, tree, out.string()));
    // Every planned destination already exists from the first run, so nothing is written.
    EXPECT_EQ(again.filesWritten, 0u);
    EXPECT_EQ(skipper.questions.size(), 1u);

    // Cancel at the first existing file stops the job.
    SaveJobState cancelJob;
    // A fresh SaveJobState is needed because the previous job keeps the skip-all answer in its
    // state and would never ask again.
    ScriptedPrompt canceller(false, 3);
    const auto cancelled =
        RunSaveJob(state, cancelJob, canceller, nullptr, guard, PlanTreeSave(state, tree, out.string()));
    EXPECT_TRUE(cancelled.stopped);
    EXPECT_EQ(canceller.questions.size(), 1u);
    // The sum is 1: only the file whose question got Cancel is counted, and no later file is
    // processed.
    EXPECT_EQ(cancelled.filesWritten + cancelled.filesSkipped + cancelled.filesFailed, 1u);
}

// Runs the FAT test twice, with GetParam() equal to 16 and then 32.
INSTANTIATE_TEST_SUITE_P(Fat, SaveFatImage, ::testing::Values(16, 32));

// 300 bytes fits inside the file's MFT record, while 123457 bytes ends in a partly used cluster,
// and 1 MiB spans many clusters.
TEST(SaveNtfsImage, ResidentAndNonResidentFilesComeBackByteIdentical) {
    VANTORELL_REQUIRE_TOOL("mkntfs");
    VANTORELL_REQUIRE_TOOL("ntfscp");
    test::TempDir dir;
    const auto image = dir / "ntfs.img";
    test::MakeSparseFile(image, 32ull << 20);
    // -F forces formatting of a plain file, -f skips zeroing the volume, and -q silences output.
    ASSERT_EQ(test::Shell("mkntfs -F -f -q " + Quote(image.string()) + " >/dev/null 2>&1"), 0);
    const std::map<std::string, std::vector<std::uint8_t>> files{
        {"small.txt", test::Pattern(300, 1)},   // resident
        {"photo.jpg", test::Pattern(123457, 2)}, // non-resident
        {"big.bin", test::Pattern(1 << 20, 3)},
    };
    for (const auto& [name, bytes] : files) {
        WriteLocal(dir / "src" / name, bytes);
        // Each file is copied to the volume root under its bare name, so the saved copy is
        // expected directly in out.
        ASSERT_EQ(test::Shell("ntfscp -f " + Quote(image.string()) + " " + Quote((dir / "src" / name).string()) +
                              " " + Quote(name) + " >/dev/null 2>&1"),
                  0)
            << name;
    }
    AppState state;
    test::AttachVolume(state, image, "NTFS");
    const auto out = dir / "out";
    ResultTree tree;
    const SaveSummary summary = SaveAll(state, out, tree);
    EXPECT_EQ(summary.filesFailed, 0u);
    for (const auto& [name, bytes] : files) {
        ASSERT_TRUE(std::filesystem::exists(out / name)) << name;
        EXPECT_EQ(test::Sha256(out / name), test::Sha256(dir / "src" / name)) << name;
    }
}

}  // namespace
}  // namespace vantorell
