#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTreeWidgetItem>

#include "CImagingWindow.h"
#include "CTreeClass.h"
#include "FrameFixture.h"
#include "storage/RescueMap.h"

namespace vantorell::gui::test {
namespace {

// The card's partition, copied from the drive tree into an image, then
// attached with its map as a new disk of the tree.
TEST(CreateDiskImage, CopiesTheSelectedPartitionAndAttachesTheImage) {
    VANTORELL_REQUIRE_TOOL("sfdisk");
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    World world;
    auto window = world.openWithCard(kModeBasicSearch);
    QTreeWidgetItem* disk = window->physicalDrivesItem()->child(0);
    ASSERT_NE(disk, nullptr);
    ASSERT_GT(disk->childCount(), 0);
    EXPECT_TRUE(window->createImageButton()->isEnabled());
    EXPECT_EQ(window->createImageButton()->text(), "Create Disk Image...");

    // Nothing that names a medium selected: a message, no dialog.
    window->driveTree()->setCurrentItem(window->physicalDrivesItem());
    int chooserCalls = 0;
    const auto image = world.dir / "partition.img";
    QString proposed;
    window->imagePathChooser = [&](const QString& suggested) {
        ++chooserCalls;
        proposed = suggested;
        return QString::fromStdString(image.string());
    };
    window->OnCreateDiskImage();
    EXPECT_EQ(chooserCalls, 0);
    ASSERT_EQ(world.prompt.messages.size(), 1u);
    EXPECT_NE(world.prompt.messages[0].find("Select a disk or a partition"), std::string::npos);

    const int drivesBefore = window->logicalDrivesItem()->childCount();
    // The card itself chosen as the image (the save dialog asked whether to
    // replace it): refused, and the card is left whole.
    world.prompt.clear();
    world.prompt.yes = true;
    const auto cardSize = std::filesystem::file_size(world.cardImage());
    window->driveTree()->setCurrentItem(disk);
    window->imagePathChooser = [&](const QString&) { return QString::fromStdString(world.cardImage()); };
    window->OnCreateDiskImage();
    EXPECT_EQ(window->imagingWindow(), nullptr);
    ASSERT_EQ(world.prompt.messages.size(), 1u);
    EXPECT_NE(world.prompt.messages[0].find("nothing is written onto it"), std::string::npos);
    EXPECT_EQ(std::filesystem::file_size(world.cardImage()), cardSize);
    window->imagePathChooser = [&](const QString& suggested) {
        ++chooserCalls;
        proposed = suggested;
        return QString::fromStdString(image.string());
    };

    world.prompt.clear();
    world.prompt.yes = true;  // attach the image at the end
    window->driveTree()->setCurrentItem(disk->child(0));
    window->OnCreateDiskImage();
    EXPECT_EQ(chooserCalls, 1);
    EXPECT_TRUE(proposed.endsWith("card-copy-partition1.img")) << proposed.toStdString();
    ASSERT_NE(window->imagingWindow(), nullptr) << (world.prompt.messages.empty() ? "" : world.prompt.messages[0]);
    EXPECT_FALSE(window->createImageButton()->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->imagingWindow() == nullptr; }, 20000));
    ASSERT_TRUE(World::waitForTree(*window));
    QTest::qWait(20);

    ASSERT_EQ(world.prompt.questions.size(), 1u);
    EXPECT_NE(world.prompt.questions[0].find("The disk image is ready: " + image.string()), std::string::npos)
        << world.prompt.questions[0];
    // The image is the partition: sectors 2048 to the end of the card.
    const auto card = vantorell::test::ReadFileBytes(world.cardImage());
    const auto copied = vantorell::test::ReadFileBytes(image);
    ASSERT_EQ(copied.size(), card.size() - 2048 * 512);
    EXPECT_TRUE(std::equal(copied.begin(), copied.end(), card.begin() + 2048 * 512));
    auto map = RescueMap::Load(image.string() + ".map");
    ASSERT_TRUE(map);
    EXPECT_TRUE(map->finished());
    // Attached: an image of a partition is a drive of its own; the buttons
    // are back.
    EXPECT_EQ(window->physicalDrivesItem()->childCount(), 1);
    EXPECT_EQ(window->logicalDrivesItem()->childCount(), drivesBefore + 1);
    EXPECT_TRUE(window->createImageButton()->isEnabled());
}

}  // namespace
}  // namespace vantorell::gui::test
