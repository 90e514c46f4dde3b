/*
 * Checks how a click in the drive tree becomes application state and then a scan range. The
 * fixture walks a two-entry partition table on disk 1 and adds a logical drive E: whose extent
 * coincides with the NTFS partition, so the same bytes can be reached as a partition, as a drive
 * or as part of the whole disk. SelectDriveItem copies the clicked item's facts into AppState.
 * ChooseScanTarget takes the state, the tree, an item, a search mode and a prompt with scripted
 * answers, and yields either a device path with first and last sectors or an error. LinuxFactsText
 * and the partition/drive matchers pair items by disk and first sector.
 */
#include <gtest/gtest.h>

#include "StorageFixtures.h"
#include "app/DriveView.h"
#include "storage/PartitionTable.h"

using namespace vantorell;
using namespace vantorell::test;
using Strings = std::vector<std::string>;

namespace {

// Four million sectors, so both table entries, the NTFS one ending at 250,000, lie well inside the
// disk.
constexpr std::uint64_t kSectors = 4'000'000;
// The message for the case where no disk, partition or drive is chosen; it is compared whole, so
// any change in its wording shows up in the scan checks.
const std::string kSelectFirst =
    "First you need to select Physical or Logical Drive from the Tree, which you want to recover.";
// The refusal for a stretch whose end is not past its start; the escaped bytes must match the
// chooser's text byte for byte.
const std::string kEndBeforeStart =
    "The value of \xE2\x80\x98" "End Sector\xE2\x80\x99 cannot be less than or equal to the \xE2\x80\x98"
    "Start Sector\xE2\x80\x99 of the Drive.";

// A disk 1 with a FAT32 and an NTFS partition, and a logical drive E: that
// lies on it where the NTFS partition is.
struct SelectionFixture {
    // Disk number 1, so scans expect PhysicalDrivePath(1), and the drive extent below must name
    // disk 1 to pair with a partition.
    TestDisk disk{kSectors, 1};
    TreeItemId fat = kNoTreeItem, ntfs = kNoTreeItem, drive = kNoTreeItem;

    SelectionFixture() {
        // Entries start at 2,048 for 100,000 sectors and at 200,000 for 50,000 sectors; the second
        // therefore ends at 250,000, the extentEnd given to E: below.
        disk.write(0, TableSector({{0x0C, 2048, 100000}, {0x07, 200000, 50000}}));
        disk.write(2048, BootSectorBytes("FAT32", 100000));
        disk.write(200000, BootSectorBytes("NTFS", 50000));
        // The walk adds partition items under the disk in table order, which is why child 0 is the
        // FAT32 partition and child 1 the NTFS one.
        WalkPartitionTable(disk.state, disk.tree, 0, kSectors, disk.item, TablePathKind::Physical);
        fat = disk.tree.children(disk.item).at(0);
        ntfs = disk.tree.children(disk.item).at(1);
        DriveItemDetails d;
        // 24.41 MB is 50,000 sectors × 512 = 25,600,000 bytes divided by 1,048,576.
        d.label = "E:\\ (24.41 MB - PHONE - NTFS)";
        d.parentKind = kLogicalRootText;
        d.fsName = "NTFS";
        d.totalSectors = 50000;
        d.devicePath = LogicalDrivePath('E');
        d.root = "E:\\";
        // Disk 1, from 200,000 to 250,000: the same disk and first sector as the NTFS partition,
        // which is what the drive/partition matchers look for.
        d.extentDisk = 1;
        d.extentStart = 200000;
        d.extentEnd = 250000;
        drive = disk.tree.insert(disk.tree.logicalRoot(), DriveItemKind::LogicalDrive, d.label);
        disk.tree.setDetails(drive, d);
    }
    // Passes the fixture's state and tree, so each case varies only the item, the mode and the
    // scripted answers.
    Result<DriveScanTarget> choose(TreeItemId id, int mode, ScriptedPrompt& prompt) {
        return ChooseScanTarget(disk.state, disk.tree, id, mode, prompt);
    }
};

}  // namespace

TEST(DriveSelection, InsertPartitionItemRefusesToNest) {
    SelectionFixture f;
    const auto before = f.disk.tree.snapshot().size();
    // Asking to insert under a partition returns that partition instead of nesting a new item, and
    // the tree keeps its size.
    EXPECT_EQ(InsertPartitionItem(f.disk.state, f.disk.tree, "Partition - 3 ( FAT16 )", f.ntfs), f.ntfs);
    EXPECT_EQ(f.disk.tree.snapshot().size(), before);
    // Inserting under the disk re-reads the disk's facts.
    f.disk.state.diskTotalSectors = 0;
    InsertPartitionItem(f.disk.state, f.disk.tree, "Partition - 3 ( FAT16 )", f.disk.item);
    // diskTotalSectors was zeroed just before, so reading 4,000,000 again shows the insert under
    // the disk refreshed it.
    EXPECT_EQ(f.disk.state.diskTotalSectors, kSectors);
    const auto order = f.disk.tree.snapshot();
    // The new partition lands under the disk, so the roots keep their places and the logical drive
    // stays last.
    EXPECT_EQ(order[0].text, "My Computer");
    EXPECT_EQ(order[1].text, "Physical Drives");
    EXPECT_EQ(order.back().kind, DriveItemKind::LogicalDrive);
}

TEST(DriveSelection, SelectingSetsTheKindAndTheState) {
    SelectionFixture f;
    AppState& s = f.disk.state;
    s.selectionKind = "Logical";
    // selectionKind was preset to Logical, so an unchanged value shows that clicking a root writes
    // nothing.
    SelectDriveItem(s, f.disk.tree, f.disk.tree.physicalRoot());
    EXPECT_EQ(s.selectionKind, "Logical");  // roots leave it
    SelectDriveItem(s, f.disk.tree, f.disk.item);
    EXPECT_EQ(s.selectionKind, "Hard Disk");
    EXPECT_EQ(s.currentDisk, 1);
    EXPECT_EQ(s.diskTotalSectors, kSectors);
    // A partition click sets the kind to part and also moves the tree's selection.
    SelectDriveItem(s, f.disk.tree, f.ntfs);
    EXPECT_EQ(s.selectionKind, "part");
    EXPECT_EQ(f.disk.tree.selected(), f.ntfs);
    // A logical drive click copies the extent and device path from the drive's details into the
    // state.
    SelectDriveItem(s, f.disk.tree, f.drive);
    EXPECT_EQ(s.selectionKind, "Logical");
    EXPECT_EQ(s.extentDisk, 1);
    EXPECT_EQ(s.extentStart, 200000u);
    EXPECT_EQ(s.extentEnd, 250000u);
    EXPECT_EQ(s.logicalDevicePath, LogicalDrivePath('E'));

    // A partition item whose text is not in the row changes nothing.
    const TreeItemId stray = f.disk.tree.insert(f.disk.item, DriveItemKind::Partition, "Partition - 9 ( NTFS )");
    // Partition - 9 has no entry in the disk's partition row, so the previous kind stays and the
    // details view has no rows for the item.
    SelectDriveItem(s, f.disk.tree, stray);
    EXPECT_EQ(s.selectionKind, "Logical");
    EXPECT_TRUE(DriveItemDetailsRows(s, f.disk.tree, stray).empty());
}

TEST(DriveSelection, ScanTargetsFollowTheSelectionRules) {
    SelectionFixture f;
    {  // roots and nothing
        // No item, the computer root and the logical root each refuse with that one message.
        for (TreeItemId id : {kNoTreeItem, f.disk.tree.computer(), f.disk.tree.logicalRoot()}) {
            ScriptedPrompt prompt;
            const auto r = f.choose(id, kModePhotoSearch, prompt);
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(prompt.messages, (Strings{kSelectFirst}));
        }
    }
    {  // the second partition scans exactly its stretch
        ScriptedPrompt prompt;
        // Basic Search on a partition asks nothing and reads just that partition's stretch from
        // the physical disk, 200,000 to 250,000.
        const auto r = f.choose(f.ntfs, kModeBasicSearch, prompt);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->devicePath, PhysicalDrivePath(1));
        EXPECT_EQ(r->fsName, "NTFS");
        EXPECT_EQ(r->firstSector, 200000u);
        EXPECT_EQ(r->lastSector, 250000u);
        EXPECT_TRUE(prompt.questions.empty());
    }
    {  // Basic Search on the disk itself: "OK, Go Back" cancels
        // The second argument is the button the scripted prompt answers with; button 0 is the
        // go-back choice.
        ScriptedPrompt prompt(false, 0);
        const auto r = f.choose(f.disk.item, kModeBasicSearch, prompt);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code, ErrorCode::Cancelled);
        ASSERT_EQ(prompt.questions.size(), 1u);
        EXPECT_TRUE(prompt.questions[0].starts_with("Please select the Partition to start searching"));
        EXPECT_TRUE(prompt.messages.empty());
    }
    {  // ... the other button scans the whole disk from sector 63
        // Button 1 covers the disk from sector 63 to its last sector, and FAT32 is reported as the
        // file system name.
        ScriptedPrompt prompt(false, 1);
        const auto r = f.choose(f.disk.item, kModeBasicSearch, prompt);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->firstSector, 63u);
        EXPECT_EQ(r->lastSector, kSectors);
        EXPECT_EQ(r->fsName, "FAT32");
    }
    {  // other modes take the disk without asking
        ScriptedPrompt prompt;
        // Deep Search takes the disk from sector 0 without a question, unlike Basic Search on the
        // disk, which asks and starts at 63.
        const auto r = f.choose(f.disk.item, kModeDeepSearch, prompt);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->firstSector, 0u);
        EXPECT_TRUE(prompt.questions.empty());
    }
    struct DriveCase {
        int button;
        bool ok;
        std::string device;
        std::uint64_t first, last;
        bool onPhysical;
    };
    // Button 0 reads through E:'s own path with sectors counted from the drive's start (0 to
    // 50,000). Button 1 reads the same bytes on disk 1 (200,000 to 250,000) and sets
    // logicalOnPhysical. Buttons 2 and -1 cancel. The question is asked once in every case.
    for (const DriveCase& c : {DriveCase{0, true, LogicalDrivePath('E'), 0, 50000, false},
                               DriveCase{1, true, PhysicalDrivePath(1), 200000, 250000, true},
                               DriveCase{2, false, "", 0, 0, false}, DriveCase{-1, false, "", 0, 0, false}}) {
        ScriptedPrompt prompt(false, c.button);
        const auto r = f.choose(f.drive, kModeSignatureSearch, prompt);
        ASSERT_EQ(r.ok(), c.ok) << c.button;
        ASSERT_EQ(prompt.questions.size(), 1u);
        EXPECT_TRUE(prompt.questions[0].starts_with("When a disk partition is scanned"));
        if (!r.ok()) {
            EXPECT_EQ(r.error().code, ErrorCode::Cancelled);
            continue;
        }
        EXPECT_EQ(r->devicePath, c.device);
        EXPECT_EQ(r->firstSector, c.first);
        EXPECT_EQ(r->lastSector, c.last);
        EXPECT_EQ(r->logicalOnPhysical, c.onPhysical);
        EXPECT_EQ(r->fsName, "NTFS");
    }
    {  // an empty stretch is refused
        // Row 1, entry 1 is the NTFS partition walked on disk 1. Setting its end to its start,
        // 200,000, leaves an empty stretch, which the chooser refuses.
        f.disk.state.partitionList[1].part[1].endSector = 200000;
        ScriptedPrompt prompt;
        const auto r = f.choose(f.ntfs, kModeBasicSearch, prompt);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(prompt.messages, (Strings{kEndBeforeStart}));
    }
}

// A partition that the table places partly past the disk's end is scanned
// up to the disk's end; one wholly past it is refused with a message that
// says why.
TEST(DriveSelection, PartitionsPastTheDiskEndAreReadOnlyOnTheDisk) {
    // The table gives FAT32 an end of 2,048 + 200,000 = 202,048 and NTFS a start of 300,000, both
    // past this 100,000-sector disk.
    constexpr std::uint64_t kShort = 100000;
    TestDisk disk(kShort);
    disk.write(0, TableSector({{0x0C, 2048, 200000}, {0x07, 300000, 5000}}));
    disk.write(2048, BootSectorBytes("FAT32", 200000));
    WalkPartitionTable(disk.state, disk.tree, 0, kShort, disk.item, TablePathKind::Physical);
    const auto parts = disk.tree.children(disk.item);
    ASSERT_EQ(parts.size(), 2u);
    {
        ScriptedPrompt prompt;
        const auto r = ChooseScanTarget(disk.state, disk.tree, parts[0], kModeBasicSearch, prompt);
        ASSERT_TRUE(r.ok());
        // The scan is clipped at 100,000, the disk's end, and no message is shown for it.
        EXPECT_EQ(r->firstSector, 2048u);
        EXPECT_EQ(r->lastSector, kShort);
        EXPECT_TRUE(prompt.messages.empty());
    }
    {
        ScriptedPrompt prompt;
        // The NTFS entry starts past the end, so even Deep Search refuses it; the message names
        // the start and the disk's size.
        const auto r = ChooseScanTarget(disk.state, disk.tree, parts[1], kModeDeepSearch, prompt);
        ASSERT_FALSE(r.ok());
        ASSERT_EQ(prompt.messages.size(), 1u);
        EXPECT_NE(prompt.messages[0].find("beyond the end of the disk"), std::string::npos);
        EXPECT_NE(prompt.messages[0].find("300000"), std::string::npos);
        EXPECT_NE(prompt.messages[0].find("100000 sectors"), std::string::npos);
    }
}

TEST(DriveSelection, LinuxNamesBesideTheCaptionsAndEachVolumeOnce) {
    SelectionFixture f;
    DriveTree& tree = f.disk.tree;
    const AppState& s = f.disk.state;
    DriveItemDetails disk = *tree.item(f.disk.item)->details;
    disk.linuxPath = "/dev/sdb";
    disk.readerName = "Generic SD/MMC";
    // 4,000,000 × 512 = 2,048,000,000 bytes, which the text below shows as 1.91 GB, that is,
    // divided by 1,073,741,824 and rounded to two places.
    disk.sizeBytes = kSectors * 512;
    tree.setDetails(f.disk.item, disk);
    DriveItemDetails drive = *tree.item(f.drive)->details;
    drive.linuxPath = "/dev/sdb2";
    drive.volumeLabel = "PHONE";
    drive.mountPoint = "/media/me/PHONE";
    tree.setDetails(f.drive, drive);

    EXPECT_EQ(LinuxFactsText(s, tree, f.disk.item), "/dev/sdb \xC2\xB7 Generic SD/MMC \xC2\xB7 1.91 GB");
    // The NTFS partition is the drive E: (same disk, same first sector).
    EXPECT_EQ(PartitionItemOfDrive(s, tree, f.drive), f.ntfs);
    EXPECT_EQ(DriveItemOfPartition(s, tree, f.ntfs), f.drive);
    // No drive shares the FAT partition's disk and first sector, so it pairs with nothing and its
    // text is just its file system name.
    EXPECT_EQ(DriveItemOfPartition(s, tree, f.fat), kNoTreeItem);
    EXPECT_EQ(LinuxFactsText(s, tree, f.ntfs),
              "/dev/sdb2 \xC2\xB7 PHONE \xC2\xB7 NTFS \xC2\xB7 mounted at /media/me/PHONE");
    EXPECT_EQ(LinuxFactsText(s, tree, f.fat), "FAT32");
    // A root has no facts and yields an empty string.
    EXPECT_EQ(LinuxFactsText(s, tree, tree.physicalRoot()), "");
    // Same bytes either way: scanned on the disk without a question.
    EXPECT_EQ(LogicalChoiceWithoutQuestion(drive), 1);

    // On a dynamic disk the two read different bytes: the question stays,
    // and the drive is its own entry.
    drive.dynamic = true;
    tree.setDetails(f.drive, drive);
    // Once the drive is marked dynamic there is no answer without a question, and it no longer
    // pairs with the NTFS partition, even though its extent still matches.
    EXPECT_EQ(LogicalChoiceWithoutQuestion(drive), std::nullopt);
    EXPECT_EQ(PartitionItemOfDrive(s, tree, f.drive), kNoTreeItem);

    // A volume image lies on no disk: read through its own path, named by its file.
    DriveItemDetails image;
    image.linuxPath = "/home/me/card-volume.img";
    image.imageFile = true;
    image.fsName = "FAT16";
    // The trailing spaces of this label are dropped in the text checked below.
    image.volumeLabel = "NO NAME    ";
    const TreeItemId volume = tree.insert(tree.logicalRoot(), DriveItemKind::LogicalDrive, "F:\\ (1.00 MB -  - FAT16)");
    tree.setDetails(volume, image);
    // For an image file the answer is 0: it is read through its own path, since it lies on no
    // disk.
    EXPECT_EQ(LogicalChoiceWithoutQuestion(image), 0);
    EXPECT_EQ(PartitionItemOfDrive(s, tree, volume), kNoTreeItem);
    EXPECT_EQ(LinuxFactsText(s, tree, volume), "card-volume.img \xC2\xB7 NO NAME \xC2\xB7 FAT16");
}
