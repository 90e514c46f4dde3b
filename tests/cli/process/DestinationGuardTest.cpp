// The command line refuses a destination on the medium under recovery however
// the medium is mounted, and names a device the user may not read.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>

#include "ProgramRunner.h"
#include "support/Mounts.h"
#include "support/TestSupport.h"

using namespace vantorell::test;
namespace fs = std::filesystem;

namespace {

const fs::path kProgram = BinDir() / "vantorell";


}  // namespace

// extract and photo over an image that is also mounted (exfat-fuse over a
// loop device, ntfs-3g over the file): the destination on that mount is
// refused with a message naming the image and the mount, and nothing is
// written there.
TEST(DestinationGuard, ExtractAndPhotoRefuseAFolderOnAMountOfTheImage) {
    int tried = 0;
    for (const MountKind kind : {MountKind::ExfatFuseOverLoop, MountKind::Ntfs3gOverImage, MountKind::VfatOverLoop}) {
        SCOPED_TRACE(MountedImage::name(kind));
        TempDir dir;
        const fs::path image = dir / "card.img";
        MakeSparseFile(image, 64ull << 20);
        MountedImage mount(image, dir / "mnt", kind);
        if (!mount.mounted()) continue;
        ++tried;
        ASSERT_EQ(Shell("cp " + Quote((SourceDir() / "README.md").string()) + " " + Quote((dir / "mnt/readme.txt").string()) +
                        " && sync"),
                  0);
        const fs::path destination = dir / "mnt" / "Recovered";
        const std::vector<std::vector<std::string>> commands = {
            {kProgram.string(), "--no-devices", "--yes", "--image", image.string(), "extract", "disk:0", "--all",
             "--dest", destination.string()},
            {kProgram.string(), "--no-devices", "--image", image.string(), "photo", "disk:0", "--dest",
             destination.string()},
        };
        for (const auto& argv : commands) {
            SCOPED_TRACE(argv[5]);
            const ProgramResult run = RunProgram(argv, {}, dir.path());
            EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
            EXPECT_NE(run.err.find(image.string()), std::string::npos) << run.err;
            EXPECT_NE(run.err.find("mounted at " + (dir / "mnt").string()), std::string::npos) << run.err;
            EXPECT_FALSE(fs::exists(destination));
        }
        EXPECT_EQ(FilesUnder(dir / "mnt"), 1u);
    }
    if (tried == 0) GTEST_SKIP() << "no way of mounting an image here (needs root, loop devices and FUSE)";
}

// A device node the user may not open: the message names it and says what
// to do, and the exit code is 1.
TEST(DestinationGuard, ADeviceWithoutReadPermissionIsNamed) {
    if (::geteuid() != 0 || !HaveTool("setpriv") || !HaveTool("losetup")) GTEST_SKIP() << "needs root and setpriv";
    TempDir dir;
    const fs::path image = dir / "card.img";
    MakeSparseFile(image, 8ull << 20);
    const fs::path out = dir / "loop";
    ASSERT_EQ(Shell("losetup -f --show " + Quote(image.string()) + " >" + Quote(out.string())), 0);
    const auto bytes = ReadFileBytes(out);
    std::string loop(bytes.begin(), bytes.end());
    while (!loop.empty() && (loop.back() == '\n' || loop.back() == ' ')) loop.pop_back();
    ASSERT_FALSE(loop.empty());
    ::chmod(dir.path().c_str(), 0755);
    const std::string setpriv = fs::exists("/usr/bin/setpriv") ? "/usr/bin/setpriv" : "/bin/setpriv";
    const std::map<std::string, std::string> environment{{"XDG_DATA_HOME", "/nonexistent"}};
    const std::vector<std::string> asNobody{setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"};
    auto version = asNobody;
    version.insert(version.end(), {kProgram.string(), "--version"});
    if (RunProgram(version, environment, dir.path()).exitCode != 0) {
        Shell("losetup -d " + Quote(loop));
        GTEST_SKIP() << "the built program cannot be run by another user here";
    }
    auto args = asNobody;
    args.insert(args.end(), {kProgram.string(), "--no-devices", "--image", loop, "basic", "disk:0"});
    const ProgramResult run = RunProgram(args, environment, dir.path());
    Shell("losetup -d " + Quote(loop));
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("No permission to read " + loop), std::string::npos) << run.err;
}
