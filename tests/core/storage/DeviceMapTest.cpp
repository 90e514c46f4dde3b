/*
 * Tests how BuildDeviceMap numbers sources with Windows-style system paths: real whole disks
 * first, then disk images as further PhysicalDrive numbers, then volume images as drive letters
 * from D:. The tests also cover what happens when numbers or letters run out and how system paths
 * are parsed back into a disk number or a letter. Disks builds a fixed list of fake whole disks,
 * and Pairs flattens a map into (system path, Linux path) pairs for comparison.
 */
#include <gtest/gtest.h>

#include "storage/DeviceMap.h"

using namespace vantorell;

namespace {

// Whole disks of the given kernel names, each with its node under /dev.
std::shared_ptr<const BlockDevices> Disks(const std::vector<std::string>& names) {
    std::vector<BlockDiskFacts> disks;
    for (const auto& name : names) {
        BlockDiskFacts disk;
        disk.name = name;
        disk.node = "/dev/" + name;
        disk.devicePath = "/devices/virtual/block/" + name;
        // Each fake disk gets a nonzero size of 8 sectors.
        disk.sectors = 8;
        disks.push_back(disk);
    }
    // The fake devices have no partitions, only whole disks.
    return std::make_shared<FixedBlockDevices>(disks, std::vector<BlockPartitionFacts>{});
}

std::vector<std::pair<std::string, std::string>> Pairs(const DeviceMap& map) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : map.entries()) out.emplace_back(e.systemPath, e.linuxPath);
    return out;
}

}  // namespace

TEST(DeviceMap, RealDisksFirstThenImagesThenVolumeLetters) {
    DeviceMapOptions options;
    // Only mmcblk0, nvme0n1, sda and sdb are kept, in name order. The loop, ram, zram, dm, sr and
    // fd devices get no number.
    options.devices = Disks({"sdb", "loop0", "loop7", "ram0", "zram0", "dm-0", "sr0", "fd0", "mmcblk0", "sda", "nvme0n1"});
    options.diskImages = {"/img/card.img", "/img/stick.img"};
    options.volumeImages = {"/img/vol1.img", "/img/vol2.img"};
    const auto map = BuildDeviceMap(options);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"\\\\.\\PhysicalDrive0", "/dev/mmcblk0"}, {"\\\\.\\PhysicalDrive1", "/dev/nvme0n1"},
        {"\\\\.\\PhysicalDrive2", "/dev/sda"},     {"\\\\.\\PhysicalDrive3", "/dev/sdb"},
        {"\\\\.\\PhysicalDrive4", "/img/card.img"}, {"\\\\.\\PhysicalDrive5", "/img/stick.img"},
        {"\\\\.\\D:", "/img/vol1.img"},            {"\\\\.\\E:", "/img/vol2.img"},
    };
    EXPECT_EQ(Pairs(map), expected);
    for (const auto& e : map.entries())
        EXPECT_EQ(e.kind, e.linuxPath.starts_with("/dev/") ? DeviceKind::BlockDevice : DeviceKind::ImageFile);
}

TEST(DeviceMap, WithoutDevicesTheFirstImageIsDiskZero) {
    DeviceMapOptions options;
    options.devices = Disks({"sda"});
    // With probing off, the devices are ignored, so the first disk image becomes PhysicalDrive0.
    options.probeDevices = false;
    options.diskImages = {"/img/a.img", "/img/b.img"};
    options.volumeImages = {"/img/v.img"};
    const auto map = BuildDeviceMap(options);
    EXPECT_EQ(Pairs(map), (std::vector<std::pair<std::string, std::string>>{
                              {"\\\\.\\PhysicalDrive0", "/img/a.img"},
                              {"\\\\.\\PhysicalDrive1", "/img/b.img"},
                              {"\\\\.\\D:", "/img/v.img"}}));
    // A machine without disks just gives no real disks.
    options.devices = Disks({});
    // Probing an empty device list gives the same numbering as not probing.
    options.probeDevices = true;
    EXPECT_EQ(BuildDeviceMap(options).find(PhysicalDrivePath(0))->linuxPath, "/img/a.img");
}

TEST(DeviceMap, NumbersAndLettersRunOutCleanly) {
    DeviceMapOptions options;
    options.probeDevices = false;
    // 30 images of each kind are more than the numbers and letters available.
    for (int i = 0; i < 30; ++i) options.diskImages.push_back("/img/d" + std::to_string(i));
    for (int i = 0; i < 30; ++i) options.volumeImages.push_back("/img/v" + std::to_string(i));
    const auto map = BuildDeviceMap(options);
    // Disk numbers run from 0 to 25, 26 in all, so images d26 to d29 are dropped, and
    // nextFreeDiskNumber reports -1.
    EXPECT_EQ(map.find(PhysicalDrivePath(25))->linuxPath, "/img/d25");
    EXPECT_FALSE(map.find(PhysicalDrivePath(26)));
    EXPECT_EQ(map.nextFreeDiskNumber(), -1);
    EXPECT_EQ(map.find(LogicalDrivePath('D'))->linuxPath, "/img/v0");
    // The letters D to Z are 23 letters, so volumes v0 to v22 get one. nextFreeDriveLetter returns
    // 0 when none is left.
    EXPECT_EQ(map.find(LogicalDrivePath('Z'))->linuxPath, "/img/v22");
    EXPECT_EQ(map.nextFreeDriveLetter(), 0);
}

// Parsing ignores case in the prefix and uppercases the letter. It rejects a missing or
// non-numeric number, a number too large to parse, a letter without the colon or the prefix, and a
// digit in place of a letter, each with -1 or 0.
TEST(DeviceMap, SystemPathForms) {
    EXPECT_EQ(PhysicalDrivePath(3), "\\\\.\\PhysicalDrive3");
    EXPECT_EQ(LogicalDrivePath('E'), "\\\\.\\E:");
    struct Case {
        const char* path;
        int disk;
        char letter;
    } cases[] = {{"\\\\.\\PhysicalDrive0", 0, 0}, {"\\\\.\\PhysicalDrive25", 25, 0}, {"\\\\.\\physicaldrive7", 7, 0},
                 {"\\\\.\\PhysicalDrive", -1, 0}, {"\\\\.\\PhysicalDrive1x", -1, 0}, {"\\\\.\\E:", -1, 'E'},
                 {"\\\\.\\e:", -1, 'E'},          {"\\\\.\\E", -1, 0},              {"E:", -1, 0},
                 {"\\\\.\\1:", -1, 0},            {"\\\\.\\PhysicalDrive99999999999", -1, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(DiskNumberFromPath(c.path), c.disk) << c.path;
        EXPECT_EQ(DriveLetterFromPath(c.path), c.letter) << c.path;
    }
}
