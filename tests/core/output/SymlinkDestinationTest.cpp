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

using test::WriteText;
using test::ReadText;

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
    OpenedFd below = OpenFileUnder(root.string(), (root / "link" / "new").string(), O_WRONLY | O_CREAT);
    EXPECT_FALSE(below.fd.valid());
    EXPECT_FALSE(fs::exists(outside / "new"));
    EXPECT_EQ(ReadText(outside / "target"), "keep");

    // A folder path through the link: refused without a rename, made beside
    // it with one, and the levels below follow.
    int error = 0;
    EXPECT_TRUE(CreateFolderUnder(root.string(), (root / "link" / "sub").string(), {}, &error).empty());
    EXPECT_EQ(error, ENOTDIR);
    const std::string made = CreateFolderUnder(root.string(), (root / "link" / "sub").string(),
                                               [](const std::string& p) { return p + "_2"; });
    EXPECT_EQ(made, (root / "link_2" / "sub").string());
    EXPECT_TRUE(fs::is_directory(root / "link_2" / "sub"));
    EXPECT_FALSE(fs::exists(outside / "sub"));

    // The root itself may be a link: the user named it.
    fs::create_directory_symlink(root, dir / "root-link");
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
    fs::create_directory_symlink(outside, destination / kOutputRootFolder);
    const std::string path =
        CarvedFilePath(destination.string(), CarvingMode::Photo, CarvingPass::General, "JPG", "JPG00001.jpg");
    const unsigned char bytes[] = {1, 2, 3};
    const Status status = WriteWholeFile(path, bytes, sizeof bytes, destination.string());
    EXPECT_FALSE(status.ok());
    EXPECT_TRUE(fs::is_empty(outside));

    // A link at the carved file's own name is a name taken.
    fs::remove(destination / kOutputRootFolder);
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
