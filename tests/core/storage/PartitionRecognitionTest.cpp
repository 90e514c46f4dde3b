// Partitions recognised inside a logical drive: NTFS, FAT16, FAT32 and exFAT boot
// sectors anywhere in the drive, the duplicate rule, and the messages.
#include <gtest/gtest.h>

#include "app/AppState.h"
#include "app/DriveView.h"
#include "common/Progress.h"
#include "common/Prompt.h"
#include "storage/DeviceMap.h"
#include "storage/DriveTree.h"
#include "storage/PartitionRecognition.h"
#include "support/ExfatImageBuilder.h"
#include "support/NtfsImageBuilder.h"
#include "support/TestSupport.h"

namespace vantorell {
namespace {

// One logical drive E: backed by a sparse image in a temporary directory. Each test writes boot
// sectors into the image, calls attach with the drive's sector count, and then calls recognise.
struct Drive {
    test::TempDir dir;
    std::filesystem::path image = dir / "drive.img";
    AppState state;
    DriveTree tree;
    TreeItemId item = kNoTreeItem;
    // Kept across recognise calls, so a second run sees the first run's rows and can skip
    // duplicates.
    RecoveryTable recognised = MakeRecognisedTable();

    void attach(std::uint64_t sectors) {
        // Maps E:'s device path onto the image file, so reads of the drive go to the file.
        state.deviceMap.add({LogicalDrivePath('E'), image.string(), DeviceKind::ImageFile, 0, 0, {}});
        item = tree.insert(tree.logicalRoot(), DriveItemKind::LogicalDrive, "E: (CARD)");
        DriveItemDetails details;
        details.devicePath = LogicalDrivePath('E');
        details.totalSectors = sectors;
        tree.setDetails(item, details);
    }
    RecognitionResult recognise(ScriptedPrompt& prompt) {
        NullProgress progress;
        return RecognisePartitions(state, tree, item, recognised, progress, prompt);
    }
};

// A minimal FAT32 boot sector: only the low 24 bits of total go into bytes 32 to 34, and bytes 510
// and 511 carry the 0x55 0xAA signature.
std::vector<std::uint8_t> Fat32Boot(std::uint32_t total) {
    std::vector<std::uint8_t> b(512, 0);
    b[13] = 8;
    b[14] = 32;
    b[16] = 2;
    b[32] = static_cast<std::uint8_t>(total);
    b[33] = static_cast<std::uint8_t>(total >> 8);
    b[34] = static_cast<std::uint8_t>(total >> 16);
    b[36] = 100;  // sectors per FAT
    b[44] = 2;
    const char* type = "FAT32   ";
    std::copy(type, type + 8, b.begin() + 82);
    b[510] = 0x55;
    b[511] = 0xAA;
    return b;
}

TEST(PartitionRecognition, NtfsVolumeInsideADriveAndASecondRunAddsNothing) {
    Drive drive;
    test::NtfsVolumeLayout layout;
    layout.totalSectors = 8192;
    test::NtfsVolumeBuilder builder(layout);
    const auto volume = drive.dir / "ntfs.img";
    builder.write(volume);
    // 14,336 sectors: 2,048 before the NTFS volume, its 8,192, then 4,096 more, with a FAT32 boot
    // sector at 12,288.
    const std::uint64_t sectors = 2048 + 8192 + 4096;
    test::MakeSparseFile(drive.image, sectors * 512);
    test::WriteAt(drive.image, 2048 * 512, test::ReadFileBytes(volume));
    test::WriteAt(drive.image, 12288 * 512, Fat32Boot(2000));
    drive.attach(sectors);

    ScriptedPrompt prompt;
    const RecognitionResult first = drive.recognise(prompt);
    // The NTFS boot sector at 2,048 (not its backup at the volume's end) and the FAT32 one.
    ASSERT_EQ(first.added.size(), 2u);
    EXPECT_EQ(first.added[0].itemText.substr(0, 14), "Recognised1 - ");
    // The volume spans 8,191 sectors, 4,193,792 bytes, just under 4 MiB, and is shown as 3 MB: the
    // size is truncated, just as the FAT32 volume's 2,000 sectors show as 0 MB.
    EXPECT_EQ(first.added[0].itemText, "Recognised1 - 3 MB - NTFS");
    EXPECT_EQ(first.added[0].startSector, 2048u);
    EXPECT_EQ(first.added[0].endSector, 2048u + 8191);
    EXPECT_EQ(first.added[1].fsName, "FAT32");
    EXPECT_EQ(first.added[1].startSector, 12288u);
    EXPECT_EQ(drive.tree.children(drive.item).size(), 2u);
    EXPECT_EQ(drive.tree.text(drive.tree.children(drive.item)[0]), "Recognised1 - 3 MB - NTFS");
    // Recognition leaves the last added item selected.
    EXPECT_EQ(drive.tree.selected(), first.added.back().item);
    EXPECT_EQ(drive.recognised.cell(0, recognised_col::SNo), "Log|\\\\.\\E:|");
    EXPECT_EQ(drive.recognised.cell(0, recognised_col::Spf), "8");  // NTFS rows: sectors per cluster
    EXPECT_EQ(FindRecognisedRow(drive.recognised, LogicalDrivePath('E'), "Recognised2 - 0 MB - FAT32"), 1u);
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_EQ(prompt.messages[0], "Found 2 more partitions in selected Drive ( Drive - E: )");

    // Same drive and same table again: every boot sector matches an existing row, so nothing is
    // added and the message says so.
    const RecognitionResult second = drive.recognise(prompt);
    EXPECT_TRUE(second.added.empty());
    EXPECT_EQ(drive.recognised.rowCount(), 2u);
    EXPECT_EQ(prompt.messages.back(), "No more partitions found in selected Drive ( Drive - E: )");
}

TEST(PartitionRecognition, NtfsVolumeRunningPastTheDriveEndsWithIt) {
    Drive drive;
    const std::uint64_t sectors = 4096;
    test::MakeSparseFile(drive.image, sectors * 512);
    // An NTFS boot sector at 100 that claims 1,000,000 sectors on a 4,096-sector drive.
    test::WriteAt(drive.image, 100 * 512, test::NtfsBootSectorBytes(8, 4, 2, 0xF6, 0xF4, 1'000'000));
    // A FAT boot sector whose values describe no volume is not offered.
    auto broken = Fat32Boot(2000);
    // Changing byte 13 from 8 to 3 is enough for this sector to be turned down.
    broken[13] = 3;
    test::WriteAt(drive.image, 200 * 512, broken);
    drive.attach(sectors);
    ScriptedPrompt prompt;
    const RecognitionResult result = drive.recognise(prompt);
    ASSERT_EQ(result.added.size(), 1u);
    // The end is the start plus the drive's 4,096 sectors, 4,196, not the 1,000,000 the boot
    // sector claims.
    EXPECT_EQ(result.added[0].endSector, 100u + sectors);
}

TEST(PartitionRecognition, ExfatVolumeInsideADriveAndItsBackupRegionIsNoSecondVolume) {
    Drive drive;
    test::ExfatImageBuilder builder(16384, 8);
    builder.addFile(builder.root(), "IMG_0001.JPG", test::ExfatImageBuilder::Pattern(5000, 1));
    const std::uint64_t sectors = 4096 + 16384;
    test::MakeSparseFile(drive.image, sectors * 512);
    test::WriteAt(drive.image, 4096 * 512, builder.build());
    drive.attach(sectors);
    ScriptedPrompt prompt;
    const RecognitionResult result = drive.recognise(prompt);
    // The main boot sector at 4,096; the backup at 4,108 is the same volume.
    ASSERT_EQ(result.added.size(), 1u);
    EXPECT_EQ(result.added[0].fsName, "exFAT");
    EXPECT_EQ(result.added[0].itemText, "Recognised1 - 8 MB - exFAT");
    EXPECT_EQ(result.added[0].startSector, 4096u);
    // Unlike NTFS, the exFAT end is the start plus all 16,384 sectors, and 16,384 × 512 is exactly
    // the 8 MB in the label.
    EXPECT_EQ(result.added[0].endSector, 4096u + 16384);
    EXPECT_EQ(drive.recognised.cell(0, recognised_col::Spc), "8");
}

}  // namespace
}  // namespace vantorell
