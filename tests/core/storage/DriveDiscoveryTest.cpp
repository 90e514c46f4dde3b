/*
 * Checks how drive discovery turns block-device facts, a mounts file and image files into AppState
 * and into the physical and logical branches of a DriveTree. It also checks the label, model and
 * detail-row text shown for each item. FakeMachine supplies fixed udev-style facts for four disks
 * and one partition, backed by sparse files. attach() builds the device map, and RefreshDriveTree
 * then fills the tree and the identity lists. Other tests check label and model formatting,
 * dynamic-disk detection from MBR and GPT sectors, and whether SystemBlockDevices on the running
 * machine agrees with /sys/block.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <tuple>

#include "StorageFixtures.h"
#include "app/DriveView.h"
#include "storage/LogicalDrives.h"
#include "storage/PartitionRecords.h"
#include "storage/PhysicalDisks.h"
#include "storage/VolumeProbe.h"

using namespace vantorell;
using namespace vantorell::test;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

// Parent folders are created first, and the text gets a trailing newline.
void WriteText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text << "\n";
}

// A small machine as udev describes it: a fixed SATA disk, a USB card reader
// holding a FAT32 card with a table, a fixed USB disk and an SD card without
// any table. The nodes are sparse files.
struct FakeMachine {
    // Every device node, the mounts file and the mount point live under this folder.
    TempDir dir;
    DiscoveryRoots roots;
    AppState state;
    DriveTree tree;
    static constexpr std::uint64_t kReaderSectors = 300'000;
    // The partition's start and length in sectors match what PrepareReaderCard writes: 131072
    // sectors is the 64 MiB FAT32 volume.
    static constexpr std::uint64_t kPartStart = 2048;
    static constexpr std::uint64_t kPartSectors = 131072;  // 64 MiB

    FakeMachine() {
        roots.mountsFile = (dir / "mounts").string();
        fs::create_directories(dir / "dev");
        fs::create_directories(dir / "mnt");
        // The arguments are name, sysfs path below /devices, removable flag, size in sectors,
        // vendor, model and optional serial. sda is a fixed SATA disk.
        addDisk("sda", "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0", false, 4'000'000, "ATA", "Fixed SSD");
        addDisk("sdb", "pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0", true, kReaderSectors,
                "ACME", "Card Reader", "AA11");
        addDisk("sdc", "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host7/target7:0:0/7:0:0:0", false, 500'000, "WD",
                "Passport");
        // mmcblk0 has no vendor and its removable flag is false.
        addDisk("mmcblk0", "platform/fe320000.mmc/mmc_host/mmc0/mmc0:0001", false, 100'000, "", "SD16G", "0x1234abcd");
        // The card reader's partition, as the kernel shows it.
        partitions.push_back({"sdb1", node("sdb1"), 1, kPartStart, kPartSectors, "sdb", node("sdb")});
        roots.devices = std::make_shared<FixedBlockDevices>(disks, partitions);
        // Each mounts line gives device, mount point and file system type. sdb1 is mounted at
        // dir/mnt as vfat, and sda1 at / with a node outside dir.
        WriteText(dir / "mounts", "/dev/sda1 / ext4 rw 0 0\n" + node("sdb1") + " " + (dir / "mnt").string() +
                                      " vfat rw 0 0\n");
    }
    std::string node(const std::string& name) const { return (dir / "dev" / name).string(); }
    void addDisk(const std::string& name, const std::string& where, bool removable, std::uint64_t sectors,
                 const std::string& vendor, const std::string& model, const std::string& serial = "") {
        // A firmware revision of "1.00" is given only when there is a vendor, so mmcblk0 gets
        // none.
        disks.push_back({name, node(name), "/devices/" + where + "/block/" + name, sectors, removable, vendor, model,
                         vendor.empty() ? "" : "1.00", serial});
        // Each node is a sparse file of sectors × 512 bytes, so the large disks take almost no
        // space.
        MakeSparseFile(node(name), sectors * 512);
    }
    void attach() {
        // The map is built from the fixed devices alone, with no disk or volume images.
        state.deviceMap = BuildDeviceMap({roots.devices, true, {}, {}});
        // The mode reads back in the drive rows as "Basic Search".
        state.mode = kModeBasicSearch;
    }
    std::vector<BlockDiskFacts> disks;
    std::vector<BlockPartitionFacts> partitions;
};

// Returns false as soon as any tool fails, thanks to the && chain.
bool PrepareReaderCard(FakeMachine& m) {
    const std::string sdb = (m.dir / "dev" / "sdb").string();
    const std::string sdb1 = (m.dir / "dev" / "sdb1").string();
    // sfdisk writes one type 0x0C partition at sector 2048, 131072 sectors long. mkfs.fat then
    // formats FAT32 in place at that offset: 65536 blocks of 1024 bytes = 131072 sectors, labelled
    // PHONE with ID 1234ABCD. dd copies those sectors into sdb1, which is a separate file.
    return Shell("printf 'start=2048,size=131072,type=c\\n' | sfdisk -q " + sdb + " >/dev/null 2>&1") == 0 &&
           Shell("mkfs.fat -F 32 -S 512 -n PHONE -i 1234ABCD --offset 2048 " + sdb + " 65536 >/dev/null 2>&1") == 0 &&
           Shell("dd if=" + sdb + " of=" + sdb1 + " bs=512 skip=2048 count=131072 conv=sparse status=none") == 0;
}

std::vector<DetailsRow> RowsOf(const FakeMachine& m, TreeItemId id) { return DriveItemDetailsRows(m.state, m.tree, id); }

Strings Names(const std::vector<DetailsRow>& rows) {
    Strings names;
    for (const auto& r : rows) names.push_back(r.name);
    return names;
}

}  // namespace

TEST(DiskLabels, LabelsAndNumbersReadBack) {
    // 7,948,206,080 bytes / 2^30 = 7.40 GB.
    EXPECT_EQ(MakeDiskLabel("Removable Media", 1, 7'948'206'080ULL), "Removable Media (Disk1 - 7.40 GB)");
    EXPECT_EQ(DiskLabelPart(12), " (Disk12 - ");
    // The number is read with or without a space after "Disk"; a label with no number, or one cut
    // off after "(Disk", gives 0.
    const std::pair<const char*, int> labels[] = {{"Removable Media (Disk1 - 7.40 GB)", 1},
                                                  {"Removable Media (Disk 17 - 1.00 MB)", 17},
                                                  {"Removable Media", 0},
                                                  {"(Disk", 0}};
    for (auto [label, number] : labels) EXPECT_EQ(DiskNumberFromLabel(label), number) << label;
    // The vendor is trimmed, and the parts are joined by spaces and followed by "Device".
    EXPECT_EQ(MakeDiskModel(" ACME ", "Card", "USB"), "ACME Card USB Device");
    // Bus 14 has empty text, leaving two spaces; an empty vendor adds no leading space.
    EXPECT_EQ(MakeDiskModel("", "Card", BusTypeText(14)), "Card  Device");
    EXPECT_EQ(BusTypeText(12), "Reserved");
    // Removable media reads the same on any bus. Fixed media depends on the bus: USB is external
    // and SATA is fixed. A media code of 0 gives empty text.
    EXPECT_EQ(MediaText(kMediaRemovable, "USB"), "Removable Media");
    EXPECT_EQ(MediaText(kMediaFixed, "USB"), "External hard disk media");
    EXPECT_EQ(MediaText(kMediaFixed, "SATA"), "Fixed hard disk media");
    EXPECT_EQ(MediaText(0, "USB"), "");
}

TEST(DriveDiscovery, ListsOnlyRemovableDisksWithTheirPartitionsAndVolumes) {
    VANTORELL_REQUIRE_TOOL("sfdisk");
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    FakeMachine m;
    ASSERT_TRUE(PrepareReaderCard(m));
    m.attach();  // mmcblk0 = 0, sda = 1, sdb = 2, sdc = 3
    RefreshDriveTree(m.state, m.tree, m.roots);

    Strings disks;
    // Only mmcblk0 and sdb appear. mmcblk0 is listed though its removable flag is false, while sda
    // and sdc, a fixed USB disk, are left out. In 2^20-byte units, 100000 × 512 bytes = 48.83 MB
    // and 300000 × 512 bytes = 146.48 MB.
    for (TreeItemId id : m.tree.children(m.tree.physicalRoot())) disks.push_back(m.tree.text(id));
    EXPECT_EQ(disks, (Strings{"Removable Media (Disk0 - 48.83 MB)", "Removable Media (Disk2 - 146.48 MB)"}));
    // Disks come in number order, so the card (Disk0) precedes the reader (Disk2).
    const TreeItemId card = m.tree.children(m.tree.physicalRoot())[0];
    const TreeItemId reader = m.tree.children(m.tree.physicalRoot())[1];
    ASSERT_EQ(m.tree.children(reader).size(), 1u);
    const TreeItemId partition = m.tree.children(reader)[0];
    EXPECT_EQ(m.tree.text(partition), "Partition - 1 ( FAT32 )");
    EXPECT_EQ(DriveItemImage(m.tree.item(partition)->kind), kImagePartition);
    EXPECT_EQ(DriveItemImage(m.tree.item(reader)->kind), kImageDisk);

    // The card without a table is queued for the partition search.
    ASSERT_EQ(m.state.bareDisks.size(), 1u);
    EXPECT_EQ(m.state.bareDisks[0].diskNumber, 0);
    EXPECT_EQ(m.state.bareDisks[0].treeItem, card);
    // Each identity joins model, size text, sector count and disk number with "||". The mmc card's
    // bus text shows as "Reserved".
    EXPECT_EQ(m.state.diskIdentities,
              (Strings{"SD16G Reserved Device||48.83 MB||100000||0", "ACME Card Reader USB Device||146.48 MB||300000||2"}));

    const auto diskRows = RowsOf(m, reader);
    EXPECT_EQ(Names(diskRows),
              (Strings{"1. Model :", "2. MediaType :", "3. Interface Type :", "4. Capacity(size) :", "5. Cylinders :",
                       "6. Heads :", "7. Sectors :", "8. Bytes per Sector :", "9. Sector per Track :",
                       "10. Firmware Revision ID :", "11. Serial Number :", "12. System Name :",
                       "13. Physical Device ID :"}));
    EXPECT_EQ(diskRows[0].value, "ACME Card Reader USB Device");
    EXPECT_EQ(diskRows[2].value, "USB");
    EXPECT_EQ(diskRows[4].value, "18");
    EXPECT_EQ(diskRows[6].value, "300000");
    EXPECT_EQ(diskRows[9].value, "1.00");
    EXPECT_EQ(diskRows[10].value, "AA11");
    // The device ID is \\.\PhysicalDrive followed by the disk number.
    EXPECT_EQ(diskRows[12].value, "\\\\.\\PhysicalDrive2");

    // The partition became D:, mounted, on disk 2 from sector 2048.
    const auto drives = m.tree.children(m.tree.logicalRoot());
    ASSERT_EQ(drives.size(), 1u);
    // The partition gets the first letter, D:, and the size, the PHONE label and FAT32 come from
    // the volume that mkfs.fat wrote.
    EXPECT_EQ(m.tree.text(drives[0]), "D:\\ (64.00 MB - PHONE - FAT32)");
    const auto driveItem = m.tree.item(drives[0]);
    const DriveItemDetails& details = *driveItem->details;
    EXPECT_EQ(details.extentDisk, 2);
    EXPECT_EQ(details.extentStart, 2048u);
    // The extent end is start plus length: 2048 + 131072 = 133120.
    EXPECT_EQ(details.extentEnd, 2048u + 131072u);
    EXPECT_FALSE(details.dynamic);
    EXPECT_EQ(details.volumeSerial, "1234ABCD");
    // The volume is mounted at dir/mnt, and its free space must be known rather than "Unknown".
    EXPECT_NE(details.freeSpaceText, "Unknown");
    // The identity is the volume path and its sector count.
    EXPECT_EQ(m.state.logicalIdentities, (Strings{"\\\\.\\D:|131072"}));
    const auto driveRows = RowsOf(m, drives[0]);
    EXPECT_EQ(Names(driveRows), (Strings{"1. Start Sector :", "2. End Sector : ", "3. Partition Type : ", "4. Volume : ",
                                         "5. Label : ", "6. Size : ", "7. Free Space : ", "8. Search Mode : ",
                                         "9. Serial Number : "}));
    // The drive's End Sector row reads 131072, its length in sectors, while the partition row
    // below gives 133120 = 2048 + 131072.
    EXPECT_EQ(driveRows[1].value, "131072");
    EXPECT_EQ(driveRows[4].value, "PHONE");
    EXPECT_EQ(driveRows[7].value, "Basic Search");

    const auto partRows = RowsOf(m, partition);
    EXPECT_EQ(Names(partRows), (Strings{"1. Disk Number : ", "2. Partition Number : ", "3. Partition Type : ",
                                        "4. Search Mode : ", "5. Start Sector : ", "6. End Sector : ", "7. Size : "}));
    EXPECT_EQ(partRows[0].value, "2");
    EXPECT_EQ(partRows[4].value, "2048");
    EXPECT_EQ(partRows[5].value, "133120");
    EXPECT_EQ(partRows[6].value, "64.00 MB");

    // A second refresh gives the same tree and the same letters.
    RefreshDriveTree(m.state, m.tree, m.roots);
    EXPECT_EQ(m.tree.text(m.tree.children(m.tree.logicalRoot()).at(0)), "D:\\ (64.00 MB - PHONE - FAT32)");
    EXPECT_EQ(m.state.logicalIdentities.size(), 1u);
}

TEST(DriveDiscovery, ImagesAreRemovableAndVolumesGetExactLabels) {
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    TempDir dir;
    const fs::path card = dir / "card.img", small = dir / "small.img", phone = dir / "phone.img";
    // card.img and phone.img are 7,948,206,080 bytes, which gives 7.40 GB; empty.img has length 0.
    MakeSparseFile(card, 7'948'206'080ULL);
    MakeSparseFile(small, 16 * 1024 * 1024);
    MakeSparseFile(phone, 7'948'206'080ULL);
    const fs::path empty = dir / "empty.img";
    MakeSparseFile(empty, 0);
    // No label is given and mkfs.fat picks its own serial, so D: is checked only by how its text
    // starts and ends.
    ASSERT_EQ(Shell("mkfs.fat -F 16 " + small.string() + " >/dev/null 2>&1"), 0);
    ASSERT_EQ(Shell("mkfs.fat -F 32 -n PHONE " + phone.string() + " >/dev/null 2>&1"), 0);
    AppState state;
    DriveTree tree;
    state.mode = kModeDeepSearch;
    DiscoveryRoots roots;
    roots.devices = std::make_shared<FixedBlockDevices>();
    // card.img is passed twice as a disk image and becomes Disk0 and Disk1. The three volume
    // images become D:, E: and F: in the order given.
    state.deviceMap = BuildDeviceMap({roots.devices, false, {card.string(), card.string()},
                                      {small.string(), phone.string(), empty.string()}});
    // Disk 25 is never examined; a gap in the numbering is skipped.
    state.deviceMap.add({PhysicalDrivePath(25), card.string(), DeviceKind::ImageFile, 0, 0, {}});
    state.deviceMap.add({PhysicalDrivePath(4), card.string(), DeviceKind::ImageFile, 0, 0, {}});
    RefreshDriveTree(state, tree, roots);
    Strings disks, drives;
    for (TreeItemId id : tree.children(tree.physicalRoot())) disks.push_back(tree.text(id));
    for (TreeItemId id : tree.children(tree.logicalRoot())) drives.push_back(tree.text(id));
    EXPECT_EQ(disks, (Strings{"Removable Media (Disk0 - 7.40 GB)", "Removable Media (Disk1 - 7.40 GB)",
                              "Removable Media (Disk4 - 7.40 GB)"}));
    ASSERT_EQ(drives.size(), 3u);
    EXPECT_EQ(drives[1], "E:\\ (7.40 GB - PHONE - FAT32)");
    // The zero-length image gets no size, label or file system.
    EXPECT_EQ(drives[2], "F:\\ (Unknown Size  -  - Unknown)");
    EXPECT_TRUE(drives[0].starts_with("D:\\ (16.00 MB -")) << drives[0];
    EXPECT_TRUE(drives[0].ends_with(" - FAT16)")) << drives[0];
    // Image disks report the bus as "UNKNOWN".
    EXPECT_EQ(tree.item(tree.children(tree.physicalRoot())[1])->details->busText, "UNKNOWN");
    // All three image disks (Disk0, Disk1 and Disk4) hold no partition table, so each one is
    // queued.
    EXPECT_EQ(state.bareDisks.size(), 3u);
    // A volume image lies on no disk.
    EXPECT_EQ(tree.item(tree.children(tree.logicalRoot())[1])->details->extentEnd, 0u);
}

TEST(DriveDiscovery, DynamicDisksAndVolumeNames) {
    TestDisk classic(100'000);
    // TableSector entries are type, start and length. A 0x42 entry marks an MBR disk dynamic; a
    // 0x0C entry alone does not.
    classic.write(0, TableSector({{0x0C, 63, 1000}, {0x42, 2000, 1000}}));
    EXPECT_TRUE(DiskIsDynamic(classic.state, 0));
    TestDisk plain(100'000);
    plain.write(0, TableSector({{0x0C, 63, 1000}}));
    EXPECT_FALSE(DiskIsDynamic(plain.state, 0));
    TestDisk guid(100'000);
    // A single 0xEE entry marks a GPT disk, so the partition entries written at sector 2 decide
    // the result.
    guid.write(0, TableSector({{0xEE, 1, 99'999}}));
    std::vector<std::uint8_t> entry(512, 0);
    const Guid dynamicGuid = DynamicDiskDataGuid();
    // The entries are 128 bytes each. The second entry holds the dynamic-data type GUID at its
    // offset 0, first LBA 40 at offset 32 and last LBA 5000 at offset 40, the standard GPT entry
    // layout.
    std::copy(dynamicGuid.bytes.begin(), dynamicGuid.bytes.end(), entry.begin() + 128);
    PutU64(entry, 128 + 32, 40);
    PutU64(entry, 128 + 40, 5000);
    // The first entry has a nonzero type that is not the dynamic one and ends at LBA 30; one
    // matching entry is enough to mark the disk dynamic.
    entry[0] = 1;  // first entry: some other type
    PutU64(entry, 40, 30);
    guid.write(2, entry);
    EXPECT_TRUE(DiskIsDynamic(guid.state, 0));

    // vfat takes its name from the second argument, other types map to a fixed name or pass
    // through, and two empty strings give "Unknown".
    EXPECT_EQ(DisplayFsName("vfat", "FAT32"), "FAT32");
    EXPECT_EQ(DisplayFsName("vfat", "FAT16"), "FAT16");
    EXPECT_EQ(DisplayFsName("ntfs", ""), "NTFS");
    EXPECT_EQ(DisplayFsName("exfat", "1.0"), "exFAT");
    EXPECT_EQ(DisplayFsName("ext4", "1.0"), "ext4");
    EXPECT_EQ(DisplayFsName("", ""), "Unknown");
    // Hyphens are dropped and letters upper-cased.
    EXPECT_EQ(DisplaySerial("ab12-cd34"), "AB12CD34");
}

// What udev tells of this machine's disks and partitions is what the kernel
// shows under /sys/block.
TEST(BlockDevices, TheSystemsDevicesAreTheKernelsBlockDevices) {
    // Returns the file's first line, or an empty string if it cannot be read.
    const auto firstLine = [](const fs::path& file) {
        std::string line;
        std::ifstream in(file);
        std::getline(in, line);
        return line;
    };
    using Facts = std::tuple<std::uint64_t, bool, Strings>;  // size, removable, partitions
    std::map<std::string, Facts> kernel, udev;
    std::error_code ec;
    // The error_code overloads end the loops instead of throwing if /sys/block cannot be read. The
    // kernel map then stays empty, and the udev map must be empty too.
    for (const auto& item : fs::directory_iterator("/sys/block", ec)) {
        // The size file counts 512-byte sectors, and removable reads "1" for a removable disk.
        Facts facts{std::stoull(firstLine(item.path() / "size")), firstLine(item.path() / "removable") == "1", {}};
        for (const auto& part : fs::directory_iterator(item.path(), ec))
            if (fs::exists(part.path() / "partition")) std::get<2>(facts).push_back(part.path().filename().string());
        std::sort(std::get<2>(facts).begin(), std::get<2>(facts).end());
        kernel[item.path().filename().string()] = facts;
    }
    // This reads the running machine's devices, so what is compared depends on the host.
    const auto system = SystemBlockDevices();
    for (const BlockDiskFacts& disk : system->disks()) {
        EXPECT_EQ(disk.node, "/dev/" + disk.name);
        // devicePath is a sysfs path below /devices that ends with the disk's name.
        EXPECT_TRUE(disk.devicePath.starts_with("/devices/") && disk.devicePath.ends_with("/" + disk.name))
            << disk.devicePath;
        Facts facts{disk.sectors, disk.removable, {}};
        for (const BlockPartitionFacts& part : system->partitions(disk.name)) {
            std::get<2>(facts).push_back(part.name);
            // Looking a partition up by name must give the same parent node and start as the list
            // did.
            const auto same = system->partition(part.name);
            ASSERT_TRUE(same) << part.name;
            EXPECT_EQ(same->diskNode, disk.node);
            EXPECT_EQ(same->start, part.start);
        }
        std::sort(std::get<2>(facts).begin(), std::get<2>(facts).end());
        udev[disk.name] = facts;
        // A disk's own name must not resolve as a partition.
        EXPECT_FALSE(system->partition(disk.name)) << "a whole disk is no partition: " << disk.name;
    }
    // Both maps must list the same disks, with the same sizes, flags and partitions.
    EXPECT_EQ(udev, kernel);
    // Unknown names yield no partition and an empty partition list.
    EXPECT_FALSE(system->partition("no-such-device"));
    EXPECT_TRUE(system->partitions("no-such-device").empty());
}
