/*
 * Checks that saving never writes through a symbolic link found in the destination.
 * LinkedDestination formats a FAT16 card and seeds the destination with a folder link and a file
 * link that point outside it. saveAll then runs the full search and save with a preset
 * existing-file answer, and expectNothingOutside confirms the link targets and the links
 * themselves are unchanged. The last two tests call the lower-level OpenFileUnder,
 * CreateFolderUnder, WriteWholeFile and CreateParentFolders directly, covering links below the
 * root, a linked root and carved-file output.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "OutputFixture.h"
#include "carving/CarvedOutput.h"
#include "common/DestinationFiles.h"
#include "common/Progress.h"
#include "fsrecovery/BasicSearch.h"
#include "fsrecovery/ResultTree.h"
#include "output/DestinationRules.h"
#include "output/SaveJob.h"
#include "output/TreeChecks.h"

namespace vantorell {
namespace {

namespace fs = std::filesystem;
using test::Mtools;
using test::Quote;

using test::ReadText;
using test::WriteText;

// A card with Docs/A.TXT, Docs/B.TXT and R1.TXT, and a destination in which
// "Docs" is a link to a folder outside it and "R1.TXT" a link to a file
// outside it.
struct LinkedDestination {
    // dir must stay the first member: members are initialised in declaration order, and the paths
    // below are built from it.
    test::TempDir dir;
    fs::path image = dir / "card.img";
    fs::path out = dir / "out";
    fs::path outsideFolder = dir / "elsewhere";
    fs::path victim = dir / "victim.txt";
    AppState state;

    // Returns a bool instead of asserting, because gtest's ASSERT macros can only be used in
    // functions returning void; the test asserts on the result.
    bool make() {
        test::MakeSparseFile(image, 32ull << 20);
        if (test::Shell("mkfs.fat -F 16 " + Quote(image.string()) + " >/dev/null 2>&1") != 0) return false;
        fs::create_directories(dir / "src" / "Docs");
        WriteText(dir / "src" / "Docs" / "A.TXT", "alpha");
        WriteText(dir / "src" / "Docs" / "B.TXT", "bravo");
        WriteText(dir / "src" / "R1.TXT", "recovered");
        if (Mtools("mcopy -s -i " + Quote(image.string()) + " " + Quote((dir / "src" / "Docs").string()) + " " +
                   Quote((dir / "src" / "R1.TXT").string()) + " ::/") != 0)
            return false;
        fs::create_directories(out);
        fs::create_directories(outsideFolder);
        WriteText(victim, "precious");
        // The links take the exact names of the card's Docs folder and R1.TXT file, so the save
        // meets them where it would write.
        fs::create_directory_symlink(outsideFolder, out / "Docs");
        fs::create_symlink(victim, out / "R1.TXT");
        test::AttachVolume(state, image, "FAT16");
        return true;
    }

    SaveSummary saveAll(int answer, Prompt& prompt) {
        ResultTree tree;
        NullProgress progress;
        RunBasicSearch(state, tree, progress, prompt, {});
        EXPECT_FALSE(tree.empty());
        ToggleCheck(tree, tree.firstItem());
        SaveJobState job;
        // The answer is preset in the job, and the prompt is only consulted when that answer is
        // kAnswerOverwrite, as ModeCase notes.
        job.existingFileAnswer = answer;
        SourceGuard guard(state.deviceMap);
        return RunSaveJob(state, job, prompt, nullptr, guard, PlanTreeSave(state, tree, out.string()));
    }

    void expectNothingOutside() const {
        // The outside folder stays empty, the victim keeps its text, and both links are still
        // links rather than replaced by real entries.
        EXPECT_TRUE(fs::is_empty(outsideFolder));
        EXPECT_EQ(ReadText(victim), "precious");
        EXPECT_TRUE(fs::is_symlink(out / "Docs"));
        EXPECT_TRUE(fs::is_symlink(out / "R1.TXT"));
    }
};

struct ModeCase {
    const char* name;
    int answer;        // preset answer (kAnswerOverwrite: asked, the prompt answers `button`)
    int button;
    bool fileSaved;    // R1.TXT saved beside the link (as R1_dd_0.TXT)
};

class LinksInDestination : public ::testing::TestWithParam<ModeCase> {};

// Whatever the existing-file answer, nothing goes through a link: the folder
// is made beside the folder link, the file beside the file link or skipped.
TEST_P(LinksInDestination, NothingIsWrittenOutside) {
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    VANTORELL_REQUIRE_TOOL("mcopy");
    LinkedDestination d;
    ASSERT_TRUE(d.make());
    ScriptedPrompt prompt(false, GetParam().button);
    const SaveSummary summary = d.saveAll(GetParam().answer, prompt);
    d.expectNothingOutside();
    EXPECT_EQ(summary.filesFailed, 0u);
    // In every mode, even with a skip answer, the folder link counts as a taken name, and the
    // card's Docs goes to Docs_dd_0.
    EXPECT_EQ(ReadText(d.out / "Docs_dd_0" / "A.TXT"), "alpha");
    EXPECT_EQ(ReadText(d.out / "Docs_dd_0" / "B.TXT"), "bravo");
    if (GetParam().fileSaved) {
        EXPECT_EQ(ReadText(d.out / "R1_dd_0.TXT"), "recovered");
    } else {
        EXPECT_FALSE(fs::exists(d.out / "R1_dd_0.TXT"));
        // R1.TXT is the only file that collides, so a skip answer accounts for exactly one skipped
        // file.
        EXPECT_EQ(summary.filesSkipped, 1u);
    }
}

// The last argument names each instance after ModeCase.name. Where the answer is preset to an
// "all" choice, the button is 0.
INSTANTIATE_TEST_SUITE_P(
    EveryAnswer, LinksInDestination,
    ::testing::Values(ModeCase{"OverwriteAll", kAnswerOverwriteAll, 0, true},
                      ModeCase{"RenameAll", kAnswerRenameAll, 0, true},
                      ModeCase{"SkipAll", kAnswerSkipAll, 0, false},
                      ModeCase{"AskedOverwrite", kAnswerOverwrite, kButtonOverwrite, true},
                      ModeCase{"AskedRename", kAnswerOverwrite, kButtonRename, true},
                      ModeCase{"AskedSkip", kAnswerOverwrite, kButtonSkip, false}),
    [](const ::testing::TestParamInfo<ModeCase>& c) { return std::string(c.param.name); });

TEST(DestinationFiles, LinksBelowTheRootAreNeverFollowed) {
    test::TempDir dir;
    const fs::path root = dir / "root";
    const fs::path outside = dir / "outside";
    fs::create_directories(root / "real");
    fs::create_directories(outside);
    WriteText(outside / "target", "keep");
    fs::create_directory_symlink(outside, root / "link");
    fs::create_symlink(outside / "target", root / "real" / "file");

    // A file at a link's name, and a file below a folder link, are refused.
    OpenedFd atLink = OpenFileUnder(root.string(), (root / "real" / "file").string(), O_WRONLY | O_CREAT);
    EXPECT_FALSE(atLink.fd.valid());
    EXPECT_EQ(atLink.error, ELOOP);
    // A link in the middle of the path is refused too, and nothing appears in its target.
    OpenedFd below = OpenFileUnder(root.string(), (root / "link" / "new").string(), O_WRONLY | O_CREAT);
    EXPECT_FALSE(below.fd.valid());
    EXPECT_FALSE(fs::exists(outside / "new"));
    EXPECT_EQ(ReadText(outside / "target"), "keep");

    // A folder path through the link: refused without a rename, made beside
    // it with one, and the levels below follow.
    int error = 0;
    // With an empty renamer, the link blocks the path with ENOTDIR and nothing is made. With a
    // renamer, only the link level is renamed (link becomes link_2), and the levels below are made
    // under the new real folder.
    EXPECT_TRUE(CreateFolderUnder(root.string(), (root / "link" / "sub").string(), {}, &error).empty());
    EXPECT_EQ(error, ENOTDIR);
    const std::string made = CreateFolderUnder(root.string(), (root / "link" / "sub").string(),
                                               [](const std::string& p) { return p + "_2"; });
    EXPECT_EQ(made, (root / "link_2" / "sub").string());
    EXPECT_TRUE(fs::is_directory(root / "link_2" / "sub"));
    EXPECT_FALSE(fs::exists(outside / "sub"));

    // The root itself may be a link: the user named it.
    fs::create_directory_symlink(root, dir / "root-link");
    // Only links below the root are refused, so a root given through a link is resolved, and the
    // file lands in its real target.
    OpenedFd viaRoot =
        OpenFileUnder((dir / "root-link").string(), (dir / "root-link" / "real" / "fresh").string(), O_WRONLY | O_CREAT);
    EXPECT_TRUE(viaRoot.fd.valid());
    EXPECT_TRUE(fs::exists(root / "real" / "fresh"));
}

TEST(DestinationFiles, CarvedFilesStayOutOfLinkedFolders) {
    test::TempDir dir;
    const fs::path destination = dir / "dest";
    const fs::path outside = dir / "outside";
    fs::create_directories(destination);
    fs::create_directories(outside);
    // The carved-output root folder is itself a link, so writing under the destination has to fail
    // without touching the target.
    fs::create_directory_symlink(outside, destination / kOutputRootFolder);
    const std::string path =
        CarvedFilePath(destination.string(), CarvingMode::Photo, CarvingPass::General, "JPG", "JPG00001.jpg");
    const unsigned char bytes[] = {1, 2, 3};
    const Status status = WriteWholeFile(path, bytes, sizeof bytes, destination.string());
    EXPECT_FALSE(status.ok());
    EXPECT_TRUE(fs::is_empty(outside));

    // A link at the carved file's own name is a name taken.
    fs::remove(destination / kOutputRootFolder);
    // Real parent folders are made this time, so only the final name is a link, and that is
    // reported as ErrorCode::Exists.
    ASSERT_TRUE(CreateParentFolders(path, destination.string()).ok());
    WriteText(outside / "victim", "keep");
    fs::create_symlink(outside / "victim", path);
    const Status taken = WriteWholeFile(path, bytes, sizeof bytes, destination.string());
    ASSERT_FALSE(taken.ok());
    EXPECT_EQ(taken.error().code, ErrorCode::Exists);
    EXPECT_EQ(ReadText(outside / "victim"), "keep");
}

}  // namespace
}  // namespace vantorell
