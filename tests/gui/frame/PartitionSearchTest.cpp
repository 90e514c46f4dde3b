/*
 * Checks the search for partitions that the partition table does not list. A wiped card keeps its
 * FAT32 volume at sector 63 but loses its table entries, so it shows no partition until the search
 * finds one. The card from FrameFixture.h has a listed partition, so an explicit search there
 * finds nothing more. Found partitions are drawn in the tree's found colour and reported through
 * the prompt.
 */
#include <gtest/gtest.h>

#include <QPushButton>

#include "CTreeClass.h"
#include "FrameFixture.h"
#include "UiTexts.h"

using namespace vantorell;
using namespace vantorell::gui;
using namespace vantorell::gui::test;

namespace {

// A card whose partition table was wiped; its FAT32 volume still starts at
// sector 63, where the search looks first.
std::string WipedCard(World& world) {
    const auto image = world.dir / "wiped.img";
    MakeSparseFile(image, 64ull << 20);
    const std::string path = image.string();
    // The partition and its file system are laid down at sector 63 first, with the table still
    // present.
    EXPECT_EQ(Shell("echo 'start=63, type=c' | sfdisk -q '" + path + "' >/dev/null 2>&1"), 0);
    EXPECT_EQ(Shell("mkfs.fat -F 32 --offset 63 '" + path + "' >/dev/null 2>&1"), 0);
    // Zeroes the 64 bytes from byte 446, the four 16-byte entries of the classic table, leaving
    // the volume itself untouched.
    vantorell::test::WriteAt(image, 446, std::vector<std::uint8_t>(64, 0));
    return path;
}

}  // namespace

TEST(WindowPartitionSearch, BareCardIsSearchedWhenTheTreeIsBuiltAndFoundPartitionIsGreen) {
    VANTORELL_REQUIRE_TOOL("sfdisk");
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    World world;
    // The image is listed and the device map built before the window opens, so the search runs
    // while the first tree is built rather than after an attach.
    world.services.deviceOptions.diskImages.push_back(WipedCard(world));
    world.state.deviceMap = BuildDeviceMap(world.services.deviceOptions);
    auto window = world.open(kModeBasicSearch);
    QTest::qWait(20);
    QTreeWidgetItem* physical = window->physicalDrivesItem();
    ASSERT_EQ(physical->childCount(), 1);
    QTreeWidgetItem* disk = physical->child(0);
    ASSERT_EQ(disk->childCount(), 1);
    QTreeWidgetItem* found = disk->child(0);
    EXPECT_EQ(found->text(0), "Partition - 1 ( FAT32 )");
    EXPECT_TRUE(window->driveTree()->HasItemColor(found));
    EXPECT_EQ(found->foreground(0).color(), QColor(0, 0x80, 0));
    ASSERT_FALSE(world.prompt.messages.empty());
    // The message carries the count found and the disk number.
    EXPECT_EQ(world.prompt.messages.back(), "Found 1 more partitions in selected Disk ( Disk - 0 )");
}

TEST(WindowPartitionSearch, SearchMorePartitionsNeedsADiskAndReportsWhatItFound) {
    VANTORELL_REQUIRE_TOOL("sfdisk");
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    World world;
    auto window = world.openWithCard(kModePhotoSearch);
    QTreeWidgetItem* disk = window->physicalDrivesItem()->child(0);
    ASSERT_NE(disk, nullptr);
    world.prompt.clear();
    window->driveTree()->setCurrentItem(disk->child(0));
    // A partition selected: refused with kSelectDiskForSearch, and no search starts.
    window->OnSearchMorePartitions();
    EXPECT_EQ(world.prompt.messages, std::vector<std::string>{texts::kSelectDiskForSearch});
    EXPECT_FALSE(window->partitionSearchRunning());

    world.prompt.clear();
    window->driveTree()->setCurrentItem(disk);
    bool finished = false;
    QObject::connect(window.get(), &CModeWindow::partitionSearchFinished, [&] { finished = true; });
    window->OnSearchMorePartitions();
    // While the search runs, the Search button is swapped for Stop Search; they swap back when
    // partitionSearchFinished is emitted.
    EXPECT_TRUE(window->searchButton()->isHidden());
    EXPECT_FALSE(window->stopSearchButton()->isHidden());
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 20000));
    EXPECT_FALSE(window->searchButton()->isHidden());
    EXPECT_TRUE(window->stopSearchButton()->isHidden());
    EXPECT_EQ(world.prompt.messages, std::vector<std::string>{"No more partitions found in selected Disk ( Disk - 0 )"});
    EXPECT_EQ(disk->childCount(), 1);  // the table's partition is not listed twice
}
