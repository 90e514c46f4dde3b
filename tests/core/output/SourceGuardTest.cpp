// What the destination guard refuses: the images and devices being read, and
// every partition of a disk under recovery; never the other disks of the
// computer, where the user's home lies.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>

#include "support/TestSupport.h"
#include "output/OutputFile.h"
#include "storage/DeviceMap.h"
#include "storage/SysfsText.h"

using namespace vantorell;
namespace fs = std::filesystem;

namespace {

// The /dev node of the whole disk holding `folder`, or "" when it cannot be
// told (an overlay or network file system, a container without /dev nodes).
std::string DiskNodeHolding(const fs::path& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return {};
    const std::string disk = WholeDiskFolder(info.st_dev);
    if (disk.empty()) return {};
    const std::string node = "/dev/" + fs::path(disk).filename().string();
    struct stat device {};
    if (::stat(node.c_str(), &device) != 0 || !S_ISBLK(device.st_mode)) return {};
    return node;
}

}  // namespace

TEST(SourceGuard, ImagesAreRefusedAndFoldersBesideThemAllowed) {
    vantorell::test::TempDir dir;
    const auto image = dir / "card.img";
    vantorell::test::MakeSparseFile(image, 4096);
    DeviceMap map;
    map.add({PhysicalDrivePath(1), image.string(), DeviceKind::ImageFile, 0, 0, {}});
    // Every attached image is guarded, named or not.
    for (const SourceGuard& guard : {SourceGuard(map), SourceGuard(map, {PhysicalDrivePath(1)})}) {
        EXPECT_TRUE(guard.refuses(image.string()));
        EXPECT_FALSE(guard.refuses((dir / "out" / "IMG_0001.jpg").string()));
        EXPECT_FALSE(guard.refuses((dir / ".").string()));
    }
}

TEST(SourceGuard, OnlyTheDiskUnderRecoveryIsRefused) {
    vantorell::test::TempDir dir;
    const std::string node = DiskNodeHolding(dir.path());
    if (node.empty()) GTEST_SKIP() << "the disk of the test folder is not a block device here";
    DeviceMap map;
    map.add({PhysicalDrivePath(0), node, DeviceKind::BlockDevice, 0, 0, {}});
    const std::string destination = (dir / "Recovered" / ".").string();
    fs::create_directories(dir / "Recovered");

    // The computer's own disk is in the map but is not being read: saving
    // onto it (the home folder) is what users do.
    EXPECT_FALSE(SourceGuard(map).refuses(destination));
    EXPECT_FALSE(SourceGuard(map, {PhysicalDrivePath(1), ""}).refuses(destination));
    // The same disk under recovery: refused, by its disk or by a drive on it.
    EXPECT_TRUE(SourceGuard(map, {PhysicalDrivePath(0)}).refuses(destination));
    EXPECT_TRUE(SourceGuard(map, {PhysicalDrivePath(0)}).refuses(node));
}
