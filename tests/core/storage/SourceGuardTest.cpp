// What the destination guard refuses: the images and devices being read, and
// every partition of a disk under recovery; never the other disks of the
// computer, where the user's home lies.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "support/Mounts.h"
#include "support/TestSupport.h"
#include "storage/SourceGuard.h"
#include "storage/DeviceMap.h"
#include "storage/BlockDevices.h"

using namespace vantorell;
namespace fs = std::filesystem;

namespace {

// The /dev node of the whole disk holding `folder`, or "" when it cannot be
// told (an overlay or network file system, a container without /dev nodes).
std::string DiskNodeHolding(const fs::path& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return {};
    const std::string disk = WholeDiskSysPath(info.st_dev);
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

// A FUSE file system has a device number of its own; only the mount table
// says what it was mounted from. A table naming the image as the source of
// the folder's file system is enough to refuse it, and the message names the
// image and the mount.
TEST(SourceGuard, AFuseMountOfTheImageIsRefusedThroughTheMountTable) {
    vantorell::test::TempDir dir;
    const auto image = dir / "card.img";
    vantorell::test::MakeSparseFile(image, 4096);
    fs::create_directories(dir / "mnt" / "DCIM");
    struct stat folder {};
    ASSERT_EQ(::stat((dir / "mnt").c_str(), &folder), 0);
    const std::string numbers = std::to_string(major(folder.st_dev)) + ":" + std::to_string(minor(folder.st_dev));
    // The mount point written as the kernel writes it: a blank is \040.
    std::string point = (dir / "mnt").string();
    const auto table = dir / "mountinfo";
    {
        std::ofstream out(table);
        out << "22 1 259:1 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p1 rw\n";
        out << "61 22 " << numbers << " / " << point << " rw,nosuid,nodev,relatime shared:30 - fuse "
            << image.string() << " rw,user_id=0,group_id=0\n";
    }
    DeviceMap map;
    map.add({PhysicalDrivePath(1), image.string(), DeviceKind::ImageFile, 0, 0, {}});
    SourceGuard guard(map);
    guard.setMountInfo(table);
    EXPECT_TRUE(guard.refuses((dir / "mnt" / "DCIM" / "IMG_0001.jpg").string()));
    const std::string refusal = guard.refusal((dir / "mnt" / "DCIM" / "Recovered").string());
    EXPECT_NE(refusal.find(image.string()), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("mounted at " + point), std::string::npos) << refusal;

    // The same folder with a table that does not name the image: accepted.
    {
        std::ofstream out(table);
        out << "61 22 " << numbers << " / " << point << " rw - fuse /srv/other.img rw\n";
    }
    guard.setMountInfo(table);
    EXPECT_EQ(guard.refusal((dir / "mnt" / "DCIM").string()), "");
}

// The ways a desktop mounts a copy of the card under recovery: each of them
// is refused, with the medium named, and a folder beside the image is not.
TEST(SourceGuard, MountsOfTheAttachedImageAreRefused) {
    using vantorell::test::MountKind;
    int tried = 0;
    for (const MountKind kind : {MountKind::ExfatFuseOverLoop, MountKind::VfatOverLoop, MountKind::Ntfs3gOverImage}) {
        SCOPED_TRACE(vantorell::test::MountedImage::name(kind));
        vantorell::test::TempDir dir;
        const auto image = dir / "card.img";
        vantorell::test::MakeSparseFile(image, 64ull << 20);
        vantorell::test::MountedImage mount(image, dir / "mnt", kind);
        if (!mount.mounted()) {
            std::cout << "[ skipped  ] " << vantorell::test::MountedImage::name(kind) << ": " << mount.why() << "\n";
            continue;
        }
        ++tried;
        DeviceMap map;
        map.add({PhysicalDrivePath(1), image.string(), DeviceKind::ImageFile, 0, 0, {}});
        const SourceGuard guard(map, {PhysicalDrivePath(1)});
        const std::string refusal = guard.refusal((dir / "mnt" / "Recovered").string());
        EXPECT_NE(refusal.find(image.string()), std::string::npos) << refusal;
        EXPECT_NE(refusal.find((dir / "mnt").string()), std::string::npos) << refusal;
        EXPECT_TRUE(guard.refuses((dir / "mnt" / "photo.jpg").string()));
        EXPECT_EQ(guard.refusal((dir / "beside").string()), "");
        // A guard of another image knows nothing of this mount.
        DeviceMap other;
        vantorell::test::MakeSparseFile(dir / "other.img", 4096);
        other.add({PhysicalDrivePath(2), (dir / "other.img").string(), DeviceKind::ImageFile, 0, 0, {}});
        EXPECT_EQ(SourceGuard(other).refusal((dir / "mnt" / "Recovered").string()), "");
    }
    if (tried == 0) GTEST_SKIP() << "no way of mounting an image here (needs root, loop devices and FUSE)";
}
