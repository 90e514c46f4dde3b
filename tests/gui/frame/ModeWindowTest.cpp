/*
 * Runs each CModeWindow through its drive page against the FrameFixture World. The tests cover the
 * caption and size per mode, and the tree and details for the attached card image. They check how
 * Next turns a selection and the answers to its questions into a ScanTarget, and how the sector
 * range fields bound a scan. They also cover the refusals while results exist or a scan runs, the
 * window shown when no device is found, and the scan worker's start, progress, stop and shutdown.
 * No scan really runs: the World's starters record state.target, so a test reads world.scans after
 * OnNext.
 */
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <atomic>

#include "CRangeSlider.h"
#include "CTreeClass.h"
#include "FrameFixture.h"
#include "SectorRangeGroup.h"
#include "UiTexts.h"

using namespace vantorell;
using namespace vantorell::gui;
using namespace vantorell::gui::test;

namespace {

// Null when the window has no physical root yet or the root has no disk.
QTreeWidgetItem* FirstDisk(CModeWindow& window) {
    QTreeWidgetItem* physical = window.physicalDrivesItem();
    return physical && physical->childCount() ? physical->child(0) : nullptr;
}

}  // namespace

TEST(ModeWindow, CaptionNamesTheMode) {
    World world;
    const char* titles[] = {"", "Basic Search", "Deep Search", "Photo Search", "Video Search", "Signature Search"};
    for (int mode = 1; mode <= 5; ++mode) {
        std::unique_ptr<CModeWindow> window(MakeModeWindow(mode, world.services));
        EXPECT_EQ(window->captionText(), QString("Vantorell Android Recovery - ") + titles[mode]);
        EXPECT_EQ(window->windowTitle(), window->captionText());
        // Only Basic Search has no sector range.
        EXPECT_EQ(window->sectorRange() != nullptr, mode != kModeBasicSearch) << mode;
    }
}

TEST(ModeWindow, AttachedCardShowsDiskPartitionAndDetails) {
    VANTORELL_REQUIRE_TOOL("sfdisk");
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    World world;
    auto window = world.openWithCard(kModeBasicSearch);
    EXPECT_EQ(window->helpLine()->text(), texts::kStepChooseDrive);
    QTreeWidgetItem* disk = FirstDisk(*window);
    ASSERT_NE(disk, nullptr);
    // The card is 64 MiB, shown as 64.00 MB.
    EXPECT_TRUE(disk->text(0).contains("(Disk0 - 64.00 MB)")) << disk->text(0).toStdString();
    ASSERT_EQ(disk->childCount(), 1);
    QTreeWidgetItem* partition = disk->child(0);
    EXPECT_EQ(partition->text(0), "Partition - 1 ( FAT32 )");

    window->driveTree()->setCurrentItem(partition);
    EXPECT_EQ(world.state.selectionKind, "part");
    const auto rows = Rows(*window);
    // End Sector 131072 is the card's sector count; the size is (131072 - 2048) * 512 = 66060288
    // bytes, which is 63 MiB and is shown as 63.00 MB.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"1. Disk Number : ", "0"},         {"2. Partition Number : ", "1"}, {"3. Partition Type : ", "FAT32"},
        {"4. Search Mode : ", "Basic Search"}, {"5. Start Sector : ", "2048"}, {"6. End Sector : ", "131072"},
        {"7. Size : ", "63.00 MB"}, {"8. Image File : ", world.cardImage()}};
    EXPECT_EQ(rows, expected);

    window->driveTree()->setCurrentItem(disk);
    EXPECT_EQ(world.state.selectionKind, "Hard Disk");
    const auto diskRows = Rows(*window);
    // A disk gives 14 rows, and 7. Sectors carries the same 131072.
    ASSERT_EQ(diskRows.size(), 14u);
    EXPECT_EQ(diskRows[13], std::make_pair(std::string("14. Image File : "), world.cardImage()));
    EXPECT_EQ(diskRows[0].first, "1. Model :");
    EXPECT_EQ(diskRows[6].first, "7. Sectors :");
    EXPECT_EQ(diskRows[6].second, "131072");
    EXPECT_EQ(diskRows[12].first, "13. Physical Device ID :");
    // The C++ literal reads \\.\PhysicalDrive0, the name disk 0 is given here although it is an
    // image file.
    EXPECT_EQ(diskRows[12].second, "\\\\.\\PhysicalDrive0");

    // Beside each caption, what Linux calls it: the image by its file name,
    // the partition by its label and file system.
    const QString imageName = QFileInfo(QString::fromStdString(world.cardImage())).fileName();
    // Column 1 joins the file name, the kind and the size with middle dots.
    EXPECT_EQ(disk->text(1), imageName + " \u00B7 disk image \u00B7 64.00 MB");
    EXPECT_TRUE(partition->text(1).endsWith("FAT32")) << partition->text(1).toStdString();
    EXPECT_TRUE(window->driveTree()->headerItem()->text(1).contains("Linux"));

    // The card's volume is the partition: shown once, under its disk.
    ASSERT_GE(window->logicalDrivesItem()->childCount(), 1);
    // The hidden logical item can still be made current, and then gives 10 rows of its own.
    EXPECT_TRUE(window->logicalDrivesItem()->child(0)->isHidden());
    window->driveTree()->setCurrentItem(window->logicalDrivesItem()->child(0));
    EXPECT_EQ(world.state.selectionKind, "Logical");
    ASSERT_EQ(Rows(*window).size(), 10u);
    EXPECT_EQ(Rows(*window)[9].second, world.cardImage());
}

TEST(ModeWindow, EveryWindowFitsA1024By768Screen) {
    World world;
    // The screen less a title bar (about 30 pixels) and a desktop panel (48).
    const QSize screen(1024, 768 - 30 - 48);
    for (int mode = 1; mode <= 5; ++mode) {
        std::unique_ptr<CModeWindow> window(MakeModeWindow(mode, world.services));
        window->show();
        QTest::qWait(10);
        EXPECT_LE(window->width(), screen.width()) << mode;
        EXPECT_LE(window->height(), screen.height()) << mode;
        // The minimum size hint is checked as well as the shown size, so no window needs more room
        // than the screen offers.
        EXPECT_LE(window->minimumSizeHint().width(), screen.width()) << mode;
        EXPECT_LE(window->minimumSizeHint().height(), screen.height()) << mode;
        window->hide();
    }
}

TEST(ModeWindow, NextFollowsTheSelectionRules) {
    VANTORELL_REQUIRE_TOOL("sfdisk");
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    World world;
    auto window = world.openWithCard(kModeBasicSearch);
    QTreeWidgetItem* disk = FirstDisk(*window);
    ASSERT_NE(disk, nullptr);
    CTreeClass* tree = window->driveTree();

    struct Case {
        const char* what;
        QTreeWidgetItem* item;
        int button;                  // the answer to a choice window
        std::string message;         // expected message, or empty
        std::string question;        // expected question, or empty
        bool scans;
        std::uint64_t start, end;
    };
    // Worked through: a root item gives kSelectDriveFirst and no scan. The disk asks
    // kWholeDiskText, where button 0 goes back without a scan and button 1 scans the whole drive
    // from sector 63 to 131072. The partition scans 2048 to 131072 without asking.
    const Case cases[] = {
        {"a root item", window->physicalDrivesItem(), 0, texts::kSelectDriveFirst, "", false, 0, 0},
        {"the disk, OK Go Back", disk, 0, "", texts::kWholeDiskText, false, 0, 0},
        {"the disk, whole drive", disk, 1, "", texts::kWholeDiskText, true, 63, 131072},
        {"the partition", disk->child(0), 0, "", "", true, 2048, 131072},
        // The card's volume reads the same bytes as its partition: no
        // logical-or-physical question, the partition's stretch of the disk.
        {"the card's logical drive", window->logicalDrivesItem()->child(0), 2, "", "", true, 2048, 131072},
    };
    for (const Case& c : cases) {
        world.prompt.clear();
        world.scans.clear();
        // Each case starts from an empty record; the button only matters where a choice is asked,
        // so the 2 in the logical-drive case is never used, as its empty question list proves.
        world.prompt.button = c.button;
        tree->setCurrentItem(c.item);
        window->OnNext();
        EXPECT_EQ(world.prompt.messages, c.message.empty() ? std::vector<std::string>{}
                                                           : std::vector<std::string>{c.message})
            << c.what;
        EXPECT_EQ(world.prompt.questions, c.question.empty() ? std::vector<std::string>{}
                                                             : std::vector<std::string>{c.question})
            << c.what;
        ASSERT_EQ(world.scans.size(), c.scans ? 1u : 0u) << c.what;
        if (c.scans) {
            EXPECT_EQ(world.scans[0].startSector, c.start) << c.what;
            EXPECT_EQ(world.scans[0].endSector, c.end) << c.what;
            EXPECT_EQ(world.scans[0].fsName, "FAT32") << c.what;
            EXPECT_EQ(world.scans[0].modeName, "Basic Search") << c.what;
            // Every scan here is on disk 0 of the card, so the device path is the same in all
            // cases.
            EXPECT_EQ(world.state.devicePath, "\\\\.\\PhysicalDrive0") << c.what;
        }
    }
}

TEST(ModeWindow, SliderWindowsScanTheRangeOfTheFields) {
    VANTORELL_REQUIRE_TOOL("sfdisk");
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    World world;
    auto window = world.openWithCard(kModeDeepSearch);
    QTreeWidgetItem* partition = FirstDisk(*window)->child(0);
    window->driveTree()->setCurrentItem(partition);
    SectorRangeGroup* range = window->sectorRange();
    EXPECT_EQ(range->slider()->Max(), 131072);
    // The slider spans the disk up to 131072 and starts on the partition's 2048 to 131072.
    EXPECT_EQ(range->slider()->GetRange(), std::make_pair(2048.0, 131072.0));

    range->endField()->setText("4096");
    window->OnNext();
    ASSERT_EQ(world.scans.size(), 1u);
    EXPECT_EQ(world.scans[0].startSector, 2048u);
    EXPECT_EQ(world.scans[0].endSector, 4096u);
    // itemEnd keeps the partition's end while endSector follows the field.
    EXPECT_EQ(world.scans[0].itemEnd, 131072u);

    range->endField()->setText("2048");  // not above the start
    window->OnNext();
    // Still one scan: the end equal to the start was refused before any scan started.
    EXPECT_EQ(world.scans.size(), 1u);
    EXPECT_EQ(world.prompt.messages, std::vector<std::string>{texts::kEndNotAboveStart});
}

TEST(ModeWindow, RefreshTreeIsRefusedOnceAScanHasResults) {
    VANTORELL_REQUIRE_TOOL("sfdisk");
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    World world;
    auto window = world.openWithCard(kModeBasicSearch);
    QTreeWidgetItem* disk = FirstDisk(*window);
    ASSERT_NE(disk, nullptr);
    // One result in the first slot is enough to refuse both a rebuild and a new attach.
    world.state.resultCount[0] = 1;
    window->OnRefreshTree();
    EXPECT_EQ(world.prompt.messages, std::vector<std::string>{texts::kRefreshRefused});
    EXPECT_FALSE(window->treeBusy());
    EXPECT_EQ(FirstDisk(*window), disk);  // the tree was kept
    EXPECT_FALSE(window->AttachImage(QString::fromStdString(world.cardImage()), false));

    // Back leaves the results first and stays open on the drive page.
    bool toMain = false;
    QObject::connect(window.get(), &CModeWindow::closedToMain, [&] { toMain = true; });
    // The first Back drops the results, resetting resultCount[0] to 0, without emitting
    // closedToMain; only the second Back leaves.
    window->OnBack();
    EXPECT_EQ(world.state.resultCount[0], 0);
    EXPECT_FALSE(toMain);
    window->OnBack();
    EXPECT_TRUE(toMain);
}

TEST(ModeWindow, NoDeviceWindowWhenNothingIsAttached) {
    World world;
    auto window = world.open(kModeBasicSearch);
    QTest::qWait(20);
    ASSERT_NE(window->noDeviceWindow(), nullptr);
    EXPECT_TRUE(window->noDeviceWindow()->isVisible());
    // Next refuses while it is shown.
    window->OnNext();
    EXPECT_TRUE(world.prompt.messages.empty());
    // Retry with still nothing: it stays.
    window->noDeviceWindow()->findChild<QPushButton*>("retry")->click();
    ASSERT_TRUE(World::waitForTree(*window));
    QTest::qWait(20);
    ASSERT_NE(window->noDeviceWindow(), nullptr);
    EXPECT_TRUE(window->noDeviceWindow()->isVisible());
    // Exit goes back to the main window.
    bool toMain = false;
    QObject::connect(window.get(), &CModeWindow::closedToMain, [&] { toMain = true; });
    window->noDeviceWindow()->findChild<QPushButton*>("exit")->click();
    EXPECT_TRUE(toMain);
}

TEST(ModeWindow, AttachingAnImageClosesTheNoDeviceWindow) {
    VANTORELL_REQUIRE_TOOL("sfdisk");
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    World world;
    auto window = world.open(kModePhotoSearch);
    QTest::qWait(20);
    ASSERT_NE(window->noDeviceWindow(), nullptr);
    // Attaching rebuilds the tree and closes the no-device window, leaving noDeviceWindow null.
    ASSERT_TRUE(window->AttachImage(QString::fromStdString(world.cardImage()), false));
    ASSERT_TRUE(World::waitForTree(*window));
    QTest::qWait(20);
    EXPECT_EQ(window->noDeviceWindow(), nullptr);
    EXPECT_NE(FirstDisk(*window), nullptr);
    // A file that cannot be read is refused with a message.
    world.prompt.clear();
    EXPECT_FALSE(window->AttachImage(QString::fromStdString((world.dir / "missing.img").string()), false));
    ASSERT_EQ(world.prompt.messages.size(), 1u);
    // It names the file and why.
    EXPECT_NE(world.prompt.messages[0].find((world.dir / "missing.img").string()), std::string::npos);
    // The message carries the system's own text for the missing file.
    EXPECT_NE(world.prompt.messages[0].find("No such file or directory"), std::string::npos);
}

TEST(ModeWindow, ScanWorkerReportsProgressAndStopsOnce) {
    World world;
    auto window = world.open(kModeDeepSearch);
    std::atomic<int> stopsSeen{0};
    bool done = false;
    // The work lambda reports through ProgressSink from the worker thread, cycling 0 to 999 every
    // 2 ms until its stop token is set; the second callback runs once it has ended.
    ASSERT_TRUE(window->StartScanWorker(
        [&](std::stop_token stop, ProgressSink& progress, Prompt&) {
            progress.progressRange(1000);
            progress.totalText("sectors scanned of total 1000");
            for (std::uint64_t i = 0; !stop.stop_requested(); i = (i + 1) % 1000) {
                progress.progressValue(i);
                progress.counterText(std::to_string(i));
                QThread::msleep(2);
            }
            ++stopsSeen;
        },
        [&] { done = true; }));
    EXPECT_TRUE(window->scanRunning());
    EXPECT_EQ(window->helpLine()->text(), texts::kStepScanRunning);
    // The worker's texts arrive through queued signals; wait for them rather
    // than for a fixed time, which a loaded machine can overrun.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return window->totalLabel()->text() == "sectors scanned of total 1000" &&
               !window->counterLabel()->text().isEmpty();
    }, 10000));
    // Back and Refresh Tree refuse while it runs.
    window->OnBack();
    window->OnRefreshTree();
    // Same order as the calls: Back first, then Refresh Tree.
    EXPECT_EQ(world.prompt.messages, (std::vector<std::string>{texts::kBackRefused, texts::kRefreshRefused}));
    window->OnStop();
    window->OnStop();  // a second press does nothing more
    EXPECT_FALSE(window->stopButton()->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    // The loop ended once, so the repeated OnStop did not start or end the worker a second time.
    EXPECT_EQ(stopsSeen.load(), 1);
    EXPECT_TRUE(window->backButton()->isEnabled());
    // Stop while nothing runs does nothing.
    window->OnStop();
}

TEST(ModeWindow, ClosingWithARunningWorkerStopsIt) {
    World world;
    auto window = world.open(kModePhotoSearch);
    std::atomic<bool> ended{false};
    window->StartScanWorker(
        [&](std::stop_token stop, ProgressSink&, Prompt&) {
            while (!stop.stop_requested()) QThread::msleep(1);
            ended = true;
        },
        {});
    window.reset();  // must not hang
    // ended is set by the worker after its loop, so its being true right after reset shows that
    // destruction stopped the worker and waited for it.
    EXPECT_TRUE(ended);
}

TEST(ModeWindow, CloseAsksToSaveTheLogThenToExit) {
    World world;
    auto window = world.open(kModeBasicSearch);
    int saves = 0;
    // Set after the window was opened; this is the saveLog called on close.
    world.services.saveLog = [&](CModeWindow&) { ++saves; };
    world.state.resultCount[0] = 1;
    world.prompt.yes = false;
    window->close();
    // With a result recorded, close asks two questions in turn, and the exit question is asked
    // even though the first was answered no.
    EXPECT_EQ(world.prompt.questions,
              (std::vector<std::string>{texts::kSaveLogQuestion, "Do you want to exit from Vantorell Android Recovery?"}));
    EXPECT_EQ(world.exitCode, -1);
    // No to exit keeps the window open and calls no exitProcess.
    EXPECT_TRUE(window->isVisible());
    world.prompt.clear();
    world.prompt.yes = true;
    window->close();
    // With yes to both: the log is saved once, temporary copies are purged and the exit code is 0.
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(world.purges, 1);
    EXPECT_EQ(world.exitCode, 0);
}
