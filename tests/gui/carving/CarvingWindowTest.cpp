/*
 * Drives the carving windows through their drive, options and results pages, mostly over the
 * sample card and over sparse images written in place. Each test gets a window from
 * CarvingWorld::openOn, picks the card's partition with selectFirst, presses Next for the options
 * page, and lets runScan fill the destination and wait for scanFinished. Results are read from the
 * window's lists and tables, from the files below the output folder, and from world.prompt and
 * world.opened, which record messages and desktop opens instead of showing them. Tests that need
 * the sample card skip when its tools are absent.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTableWidget>
#include <filesystem>
#include <set>

#include "CClearingWait.h"
#include "CRawSearch.h"
#include "CSignatureSearch.h"
#include "CThumbsListCtrl.h"
#include "CarvingFixture.h"
#include "CarvingTexts.h"
#include "SectorRangeGroup.h"
#include "UiTexts.h"
#include "carving/CarvingScan.h"

using namespace vantorell;
using namespace vantorell::gui;
using namespace vantorell::gui::test;
namespace fs = std::filesystem;

namespace {

// Pairs column 0 and column 1 of each summary row so the whole table compares in one EXPECT_EQ;
// every row must have both cells set, since the items are dereferenced.
std::vector<std::pair<QString, QString>> SummaryRows(CCarvingWindow& window) {
    std::vector<std::pair<QString, QString>> rows;
    for (int row = 0; row < window.summaryList()->rowCount(); ++row)
        rows.emplace_back(window.summaryList()->item(row, 0)->text(), window.summaryList()->item(row, 1)->text());
    return rows;
}

// Names of the files below a folder, recursively.
std::set<std::string> FilesBelow(const fs::path& folder) {
    // Relative paths in a std::set come out sorted, so comparisons and the size list built from
    // them do not depend on directory iteration order; a folder that does not exist gives an empty
    // set instead of reaching the iterator.
    std::set<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) names.insert(fs::relative(entry.path(), folder).string());
    return names;
}

QPoint ItemPosition(QListWidget& list, int row) {
    // visualItemRect is in viewport coordinates, so scrolling to the top first gives the item's
    // place in the layout whatever an earlier scroll did.
    list.scrollToTop();
    return list.visualItemRect(list.item(row)).topLeft();
}

}  // namespace

TEST(PhotoSearchWindow, CarvesTheSampleCardWithThumbnailsAndWalksBackThePages) {
    VANTORELL_REQUIRE_SAMPLE_CARD();
    CarvingWorld world;
    // openOn returns null when the window made for the mode is not a CRawSearch, hence the ASSERT
    // before any use.
    auto window = world.openOn<CRawSearch>(kModePhotoSearch, SampleCard());
    ASSERT_TRUE(window);
    CarvingWorld::selectFirst(*window);

    // Drive page -> options page.
    window->OnNext();
    // On failure the recorded prompt messages are printed, as they say why Next was refused.
    ASSERT_EQ(window->page(), CCarvingWindow::kOptionsPage) << testing::PrintToString(world.prompt.messages);
    EXPECT_FALSE(window->driveTree()->isVisible());
    EXPECT_TRUE(window->thoroughBox()->isChecked());
    EXPECT_EQ(window->thoroughBox()->text(), texts::kThoroughCheckBox);
    EXPECT_TRUE(window->nameByDateBox()->isChecked());  // on in the window, off on the command line
    EXPECT_TRUE(window->nameByDateBox()->isVisible());
    EXPECT_TRUE(window->findChild<QLabel*>("informationText")->text().startsWith("\nVantorell Primary scanning"));
    EXPECT_EQ(window->helpLine()->text().toStdString(), WhereSavedMessage(CarvingMode::Photo));
    // The labels carry their own numbering and trailing " : "; the values describe the partition
    // chosen by selectFirst.
    const std::vector<std::pair<QString, QString>> summary = {{"1. Search Type : ", "Photo Search"},
                                                              {"2. Partition Type : ", "FAT32"},
                                                              {"3. Start Sector : ", "2048"},
                                                              {"4. End Sector : ", "131072"}};
    EXPECT_EQ(SummaryRows(*window), summary);
    EXPECT_FALSE(window->progressBar()->isVisible());

    // Options page -> results page; the scan runs to its end.
    const std::string destination = world.output.path().string();
    ASSERT_TRUE(CarvingWorld::runScan(*window, destination));
    // Both the count and thumbnailsSettled are awaited, so the icons checked below are the final
    // ones.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->thumbnailsSettled() && window->thumbsList()->count() == 11; },
                                20000))
        << window->thumbsList()->count();
    EXPECT_TRUE(world.prompt.messages.empty()) << world.prompt.messages.front();
    CThumbsListCtrl& thumbs = *window->thumbsList();
    // The photos are named after their Exif dates, the screenshots keep their numbers.
    for (int i = 0; i < thumbs.count(); ++i) {
        const QString name = thumbs.item(i)->text();
        // arg pads the number to five digits with zeros, so i = 2 must give GNDR00003.png: a png's
        // number is its list position plus one.
        if (name.endsWith(".png"))
            EXPECT_EQ(name, QString("GNDR%1.png").arg(i + 1, 5, 10, QChar('0')));
        else
            EXPECT_TRUE(QRegularExpression("^IMG_2024\\d{4}_\\d{6}\\.jpg$").match(name).hasMatch()) << name.toStdString();
        // Each icon is asked for at 100x100 and must come back filling that size.
        const QPixmap picture = thumbs.item(i)->icon().pixmap(100, 100);
        EXPECT_EQ(picture.size(), QSize(100, 100));
        EXPECT_TRUE(fs::exists(CThumbsListCtrl::PathOf(thumbs.item(i)).toStdString()));
    }
    // All three items share x = 35 and their rows are 135 pixels apart (35, 170, 305), so items 0,
    // 5 and 10 each begin a row of five.
    EXPECT_EQ(ItemPosition(thumbs, 0), QPoint(35, 35));
    EXPECT_EQ(ItemPosition(thumbs, 5), QPoint(35, 170));
    EXPECT_EQ(ItemPosition(thumbs, 10), QPoint(35, 305));
    // Saved files go under the destination in "Vantorell Android Recovery" and then the mode's
    // name.
    const auto saved = FilesBelow(world.output.path() / "Vantorell Android Recovery" / "Photo Search");
    EXPECT_EQ(saved.size(), 11u);
    for (const char* photo : {"IMG_20240504_101500.jpg", "IMG_20240504_101512.jpg", "IMG_20240504_101530.jpg",
                              "IMG_20240504_101544.jpg", "IMG_20240420_160210.jpg", "IMG_20240420_160233.jpg",
                              "IMG_20240504_101602.jpg"})
        EXPECT_TRUE(saved.count(std::string("General/jpg/") + photo)) << photo << testing::PrintToString(saved);
    EXPECT_EQ(window->helpLine()->text(), texts::kStepCarvingFinished);
    EXPECT_TRUE(window->outcomeLine()->text().startsWith("11 files saved in ")) << window->outcomeLine()->text().toStdString();
    EXPECT_TRUE(window->openFolderButton()->isVisible());
    EXPECT_TRUE(window->backButton()->isEnabled());
    EXPECT_FALSE(window->nextButton()->isEnabled());
    EXPECT_FALSE(window->progressBar()->isVisible());
    // The type table's first row counts the seven jpg photos listed above.
    EXPECT_EQ(window->photoTypeTable()->item(0, 0)->text(), "jpg");
    EXPECT_EQ(window->photoTypeTable()->item(0, 1)->text(), "7");

    // The saved picture opens on a double click; the mode's folder from the button.
    emit thumbs.itemDoubleClicked(thumbs.item(0));
    window->openFolderButton()->click();
    // Two opens, in order: the picture, then the mode's folder from the button.
    ASSERT_EQ(world.opened.size(), 2u);
    EXPECT_EQ(world.opened[0], CThumbsListCtrl::PathOf(thumbs.item(0)));
    EXPECT_TRUE(world.opened[0].contains("Photo Search/General/")) << world.opened[0].toStdString();
    EXPECT_EQ(world.opened[1].toStdString(),
              (world.output.path() / "Vantorell Android Recovery" / "Photo Search").string());

    // Back: options page with the list emptied, then the drive page, then the main window.
    window->OnBack();
    EXPECT_EQ(window->page(), CCarvingWindow::kOptionsPage);
    EXPECT_EQ(window->thumbsList()->count(), 0);
    EXPECT_TRUE(window->nextButton()->isEnabled());
    EXPECT_FALSE(window->openFolderButton()->isVisible());
    window->OnBack();
    EXPECT_EQ(window->page(), CCarvingWindow::kDrivePage);
    EXPECT_TRUE(window->driveTree()->isVisible());
    // Leaving the options page for the drive page empties the destination box.
    EXPECT_TRUE(window->destinationBox()->text().isEmpty());
    EXPECT_EQ(window->helpLine()->text(), texts::kStepChooseDrive);
    bool toMain = false;
    // Connected before the last Back, since leaving the drive page for the main window is
    // signalled by closedToMain.
    QObject::connect(window.get(), &CModeWindow::closedToMain, [&] { toMain = true; });
    window->OnBack();
    EXPECT_TRUE(toMain);
}

TEST(PhotoSearchWindow, WithoutThoroughOnlyTheGeneralPassRuns) {
    VANTORELL_REQUIRE_SAMPLE_CARD();
    CarvingWorld world;
    auto window = world.openOn<CRawSearch>(kModePhotoSearch, SampleCard());
    CarvingWorld::selectFirst(*window);
    window->OnNext();
    window->thoroughBox()->setChecked(false);
    ASSERT_TRUE(CarvingWorld::runScan(*window, world.output.path().string()));
    // The text, double space included, must match exactly: only the general procedure is named.
    EXPECT_EQ(window->statusLine()->text(), "(Currently performing Search based on:  General Recovery Procedure)");
    // With thorough unticked the scan reports a single pass.
    EXPECT_TRUE(window->rateLine()->text().startsWith("Pass 1 of 1")) << window->rateLine()->text().toStdString();
}

TEST(SignatureSearchWindow, CarvesOnlyTheTickedTypes) {
    VANTORELL_REQUIRE_SAMPLE_CARD();
    CarvingWorld world;
    // The signature search window is a CSigDuplicate here, and openOn asserts that.
    auto window = world.openOn<CSigDuplicate>(kModeSignatureSearch, SampleCard());
    CarvingWorld::selectFirst(*window);
    window->OnNext();
    ASSERT_EQ(window->page(), CCarvingWindow::kOptionsPage);
    QTableWidget& extensions = *window->extensionList();
    // More than three rows are required before the first row is read and all rows are checked
    // ticked.
    ASSERT_GT(extensions.rowCount(), 3);
    EXPECT_EQ(extensions.item(0, 0)->text(), "PDF");
    EXPECT_EQ(extensions.item(0, 1)->text(), "PDF document");
    for (int row = 0; row < extensions.rowCount(); ++row) EXPECT_EQ(extensions.item(row, 0)->checkState(), Qt::Checked);
    // Two selected items means the first row is selected across both its cells.
    EXPECT_EQ(extensions.selectedItems().size(), 2);  // the first row, both cells
    // ASSERT so that a failure to untick PDF stops the test before any scan runs.
    ASSERT_TRUE(window->SetChecked("PDF", false));

    ASSERT_TRUE(CarvingWorld::runScan(*window, world.output.path().string()));
    // After runScan returns, the result list is polled for up to five seconds until both files are
    // listed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->resultList()->count() == 2; }, 5000))
        << window->resultList()->count();
    EXPECT_TRUE(world.prompt.messages.empty());

    // The "File Types" table: one row per ticked type, PDF absent.
    QTableWidget& types = *window->fileTypesTable();
    // Keyed by type name, so row order does not matter; counts["WAV"] on a missing row inserts an
    // empty string, which fails against "1".
    std::map<QString, QString> counts;
    for (int row = 0; row < types.rowCount(); ++row) counts[types.item(row, 0)->text()] = types.item(row, 1)->text();
    EXPECT_EQ(counts.count("PDF"), 0u);
    EXPECT_EQ(counts["WAV"], "1");
    EXPECT_EQ(counts["ZIP"], "1");
    // In this table the last-path column is hidden and the found column is shown.
    EXPECT_TRUE(types.isColumnHidden(kLastPathColumn));
    EXPECT_FALSE(types.isColumnHidden(kFoundColumn));
    std::set<QString> listed;
    for (int i = 0; i < window->resultList()->count(); ++i) {
        QListWidgetItem* item = window->resultList()->item(i);
        listed.insert(item->text());
        EXPECT_FALSE(item->icon().isNull());
        EXPECT_TRUE(fs::exists(CTypeSearch::PathOf(item).toStdString())) << CTypeSearch::PathOf(item).toStdString();
    }
    // Numbering runs within each type, so each type's first file is 00001.
    EXPECT_EQ(listed, (std::set<QString>{"WAV00001.WAV", "ZIP00001.ZIP"}));
    emit window->resultList()->itemDoubleClicked(window->resultList()->item(0));
    ASSERT_EQ(world.opened.size(), 1u);
    EXPECT_EQ(world.opened[0], CTypeSearch::PathOf(window->resultList()->item(0)));
    const auto saved = FilesBelow(world.output.path() / "Vantorell Android Recovery" / "Signature Search");
    EXPECT_EQ(saved, (std::set<std::string>{"General/WAV/WAV00001.WAV", "General/ZIP/ZIP00001.ZIP"}));

    // Back and Next again: the rows are made afresh and numbering starts at 00001.
    window->OnBack();
    EXPECT_EQ(types.rowCount(), 0);
    EXPECT_EQ(window->resultList()->count(), 0);
    // The earlier output is removed so the set checked below holds only the second scan's files.
    fs::remove_all(world.output.path() / "Vantorell Android Recovery");
    ASSERT_TRUE(CarvingWorld::runScan(*window, world.output.path().string()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->resultList()->count() == 2; }, 5000));
    EXPECT_EQ(FilesBelow(world.output.path() / "Vantorell Android Recovery" / "Signature Search"),
              (std::set<std::string>{"General/WAV/WAV00001.WAV", "General/ZIP/ZIP00001.ZIP"}));
}

TEST(SignatureSearchWindow, OptionsPageRefusals) {
    VANTORELL_REQUIRE_SAMPLE_CARD();
    CarvingWorld world;
    // The video search mode opens a CSignatureSearch, whose caption names the mode.
    auto window = world.openOn<CSignatureSearch>(kModeVideoSearch, SampleCard());
    CarvingWorld::selectFirst(*window);
    EXPECT_EQ(window->captionText(), "Vantorell Android Recovery - Video Search");

    // Drive page: an empty start box; then equal sectors pass here.
    window->sectorRange()->startField()->setText("");
    window->OnNext();
    EXPECT_EQ(world.prompt.messages, std::vector<std::string>{kStartSectorMessage});
    EXPECT_EQ(window->page(), CCarvingWindow::kDrivePage);
    // Start and end both 4096 get past the drive page; the options page refuses them, which the
    // first case checks.
    window->sectorRange()->startField()->setText("4096");
    window->sectorRange()->endField()->setText("4096");
    world.prompt.clear();
    window->OnNext();
    ASSERT_EQ(window->page(), CCarvingWindow::kOptionsPage);
    EXPECT_TRUE(world.prompt.messages.empty());

    // Each case sets up one fault; Next must then show exactly its message, stay on the options
    // page and start no scan.
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string message;
    };
    const Case cases[] = {
        {"equal sectors", [] {}, kEndSectorMessage},
        {"nothing ticked", [&] { window->OnUncheckAll(); }, kNoExtensionMessage},
        {"no destination", [&] { window->OnCheckAll(); }, texts::kNoDestination},
    };
    // Equal sectors first; the other cases over a proper range.
    for (const Case& c : cases) {
        // Later cases go back and pick the partition again, which replaces the 4096 to 4096 range
        // with the partition's own, so only the arranged fault remains.
        if (std::string(c.what) != "equal sectors") {
            window->OnBack();  // the drive page selects the tree's root
            CarvingWorld::selectFirst(*window);
            window->OnNext();
            ASSERT_EQ(window->page(), CCarvingWindow::kOptionsPage) << c.what;
        }
        // "nothing ticked" unticks every type; "no destination" ticks them all again, since the
        // previous case left none.
        c.arrange();
        // Only the "no destination" case leaves the box empty; every other case names the output
        // folder.
        window->destinationBox()->setText(std::string(c.what) == "no destination"
                                              ? QString()
                                              : QString::fromStdString(world.output.path().string()));
        world.prompt.clear();
        window->OnNext();
        EXPECT_EQ(world.prompt.messages, std::vector<std::string>{c.message}) << c.what;
        EXPECT_EQ(window->page(), CCarvingWindow::kOptionsPage) << c.what;
        EXPECT_FALSE(window->scanRunning()) << c.what;
    }
    // No refused case may write anything to the output folder.
    EXPECT_TRUE(FilesBelow(world.output.path()).empty());
}

TEST(CarvingWindows, StopEndsThePassAndSkipsTheThoroughPass) {
    TempDir dir;
    const fs::path image = dir / "large.img";
    // 8ull << 30 is 8,589,934,592 bytes; the file is sparse, so it costs little disk yet keeps the
    // pass running long enough for Stop.
    MakeSparseFile(image, 8ull << 30);  // zeros: the scan reads it all, finds nothing
    for (int mode : {kModePhotoSearch, kModeSignatureSearch}) {
        CarvingWorld world;
        std::unique_ptr<CCarvingWindow> window =
            mode == kModePhotoSearch
                ? std::unique_ptr<CCarvingWindow>(world.openOn<CRawSearch>(mode, image.string()))
                : std::unique_ptr<CCarvingWindow>(world.openOn<CSigDuplicate>(mode, image.string()));
        CarvingWorld::selectFirst(*window);
        window->OnNext();
        ASSERT_EQ(window->page(), CCarvingWindow::kOptionsPage) << mode;
        bool finished = false;
        QObject::connect(window.get(), &CCarvingWindow::scanFinished, [&] { finished = true; });
        window->destinationBox()->setText(QString::fromStdString(world.output.path().string()));
        window->OnNext();
        ASSERT_TRUE(window->scanRunning()) << mode;
        EXPECT_EQ(window->helpLine()->text(), texts::kStepCarvingRunning);
        EXPECT_FALSE(window->backButton()->isEnabled());
        // Stop is pressed only once the counter shows text, so it lands inside a running pass.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window->counterLabel()->text().isEmpty(); }, 10000)) << mode;
        window->OnStop();
        // The help line changes as soon as OnStop is called, before scanFinished arrives.
        EXPECT_EQ(window->helpLine()->text(), texts::kStepCarvingFinished);
        ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 20000)) << mode;
        // No "Thorough" in the status line means the second pass never started after Stop.
        EXPECT_FALSE(window->statusLine()->text().contains("Thorough")) << mode;
        EXPECT_TRUE(window->outcomeLine()->text().startsWith("Stopped: 0 files saved")) << mode;
        EXPECT_TRUE(window->openFolderButton()->isVisible()) << mode;
        EXPECT_TRUE(window->backButton()->isEnabled()) << mode;
        EXPECT_TRUE(world.prompt.messages.empty()) << mode;
    }
}

TEST(CarvingWindows, VanishedDeviceAsksAndCancelSearchingEndsTheScan) {
    VANTORELL_REQUIRE_SAMPLE_CARD();
    CarvingWorld world;
    TempDir dir;
    const fs::path copy = dir / "card.img";
    // A copy is scanned, so removing it leaves the shared sample card in place for the other
    // tests.
    fs::copy_file(SampleCard(), copy);
    auto window = world.openOn<CRawSearch>(kModePhotoSearch, copy.string());
    CarvingWorld::selectFirst(*window);
    window->OnNext();
    fs::remove(copy);  // the card is pulled out
    // Button 0 is the first one offered, kMediaPromptCancel, as the offered list checked below
    // shows.
    world.prompt.button = 0;  // Cancel Searching
    // Cancelling at the media prompt still ends the scan through scanFinished on the results page.
    ASSERT_TRUE(CarvingWorld::runScan(*window, world.output.path().string()));
    EXPECT_EQ(world.prompt.questions, std::vector<std::string>{kMediaPromptText});
    EXPECT_EQ(world.prompt.offered, (std::vector<std::string>{kMediaPromptCancel, kMediaPromptRetry}));
    EXPECT_EQ(window->thumbsList()->count(), 0);
    EXPECT_EQ(window->helpLine()->text(), texts::kStepCarvingFinished);
}

TEST(CarvingWindows, BrowseFillsTheDestinationAndCancelEmptiesIt) {
    World world;
    std::unique_ptr<CModeWindow> frame(MakeModeWindow(kModeVideoSearch, world.services));
    auto* window = dynamic_cast<CCarvingWindow*>(frame.get());
    ASSERT_NE(window, nullptr);
    window->setDestinationNoticeShown(false);
    QString answer = "/media/backup";
    QString shownWith;
    // The chooser stub records the folder it was shown with and returns answer in place of a
    // dialog.
    window->setFolderChooser([&](QWidget*, const QString& current) {
        shownWith = current;
        return answer;
    });
    window->OnBrowse();
    EXPECT_EQ(window->destinationBox()->text(), "/media/backup");
    // An empty answer is a cancel; the box is emptied, while the chooser was still shown the
    // previous folder.
    answer.clear();
    window->OnBrowse();
    EXPECT_EQ(shownWith, "/media/backup");
    EXPECT_TRUE(window->destinationBox()->text().isEmpty());
}

TEST(CarvingWindows, TheTwoThousandAndFirstFileEmptiesTheListAfterAPause) {
    struct Case {
        int mode;
        std::vector<std::uint8_t> signature;
        QString first;  // the first item after the clearing
        const char* notice;
    };
    // Whole little files, since carving cuts a file at its format's end and
    // passes over bare headers.
    std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0,
                                      0xFF, 0xDB, 0x00, 0x43, 0x00};
    // Each whole file is written at the start of every one of the first 2010 sectors.
    jpeg.insert(jpeg.end(), 64, 1);
    jpeg.insert(jpeg.end(), {0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x08, 0x00, 0x08, 0x01, 0x01, 0x11, 0x00,
                             0xFF, 0xC4, 0x00, 0x14, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                             0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0xFF, 0xD9});
    const std::string pdf = "%PDF-1.4\n%%EOF\n";
    const Case cases[] = {
        {kModePhotoSearch, jpeg, "GNDR02001.jpg", kThumbnailClearingNotice},
        {kModeSignatureSearch, std::vector<std::uint8_t>(pdf.begin(), pdf.end()), "PDF02001.PDF",
         "To maintain the speed of recovery, recovered file window is cleared after every 2000 files."},
    };
    for (const Case& c : cases) {
        CarvingWorld world;
        TempDir dir;
        const fs::path image = dir / "many.img";
        // 4096 sectors of 512 bytes is 2,097,152 bytes; the first 2010 sectors each hold one file.
        MakeSparseFile(image, 4096 * 512);
        // 2010 files: the list is emptied after the 2000th, leaving 10, the first numbered 02001.
        for (std::uint64_t sector = 0; sector < 2010; ++sector) vantorell::test::WriteAt(image, sector * 512, c.signature);
        std::unique_ptr<CCarvingWindow> window =
            c.mode == kModePhotoSearch
                ? std::unique_ptr<CCarvingWindow>(world.openOn<CRawSearch>(c.mode, image.string()))
                : std::unique_ptr<CCarvingWindow>(world.openOn<CSigDuplicate>(c.mode, image.string()));
        CarvingWorld::selectFirst(*window);
        window->OnNext();
        ASSERT_EQ(window->page(), CCarvingWindow::kOptionsPage) << c.mode;
        // Thorough is unticked so that a single pass runs over the image.
        window->thoroughBox()->setChecked(false);
        window->destinationBox()->setText(QString::fromStdString(world.output.path().string()));
        window->OnNext();
        // While the list is emptied the window waits, disabled, under the wait window.
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->clearingPaused(); }, 60000)) << c.mode;
        EXPECT_FALSE(window->isEnabled()) << c.mode;
        EXPECT_TRUE(window->clearingWait()->isVisible()) << c.mode;
        EXPECT_EQ(window->clearingWait()->secondLine(), c.notice) << c.mode;
        EXPECT_EQ(window->noticeLine()->text(), c.notice) << c.mode;
        // The list is chosen by mode; the thumbnails control is used through its QListWidget base.
        QListWidget* list = c.mode == kModePhotoSearch ? static_cast<QListWidget*>(
                                                             static_cast<CRawSearch*>(window.get())->thumbsList())
                                                       : static_cast<CSigDuplicate*>(window.get())->resultList();
        // The scan and the pause must both be over and the list must hold 2010 − 2000 = 10 items.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !window->scanRunning() && !window->clearingPaused() && list->count() == 10; }, 60000))
            << c.mode << " " << list->count();
        EXPECT_TRUE(window->isEnabled()) << c.mode;
        EXPECT_FALSE(window->clearingWait()->isVisible()) << c.mode;
        EXPECT_TRUE(window->noticeLine()->isVisible()) << c.mode;
        EXPECT_EQ(list->item(0)->text(), c.first) << c.mode;
        // After the clearing the first thumbnail is back in the top-left slot, and the signature
        // window's types table still counts all 2010.
        if (c.mode == kModePhotoSearch) EXPECT_EQ(ItemPosition(*list, 0), QPoint(35, 35));
        else EXPECT_EQ(static_cast<CSigDuplicate*>(window.get())->fileTypesTable()->item(0, 1)->text(), "2010");
    }
}

TEST(PhotoSearchWindow, FormatEndAndEveryByteBoxesReachTheScan) {
    // A whole little JPEG at sector 0 with junk behind it, and the same
    // picture 100 bytes into sector 20.
    std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1,
                                      0,    0,    0xFF, 0xDB, 0x00, 0x43, 0x00};
    jpeg.insert(jpeg.end(), 64, 1);
    jpeg.insert(jpeg.end(), {0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x08, 0x00, 0x08, 0x01, 0x01, 0x11, 0x00,
                             0xFF, 0xC4, 0x00, 0x14, 0x00, 1,    0,    0,    0,    0,    0,    0,    0,
                             0,    0,    0,    0,    0,    0,    0,    0,    0,    0xFF, 0xDA, 0x00, 0x08, 0x01,
                             0x01, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0xFF, 0xD9});
    TempDir dir;
    const fs::path image = dir / "pictures.img";
    // 64 sectors of 512 bytes is 32,768 bytes, which is the size expected when a picture runs to
    // the image's end.
    MakeSparseFile(image, 64 * 512);
    vantorell::test::WriteAt(image, 0, jpeg);
    // The 4000 filler bytes follow the first picture and end before byte 10,240, where sector 20
    // starts.
    vantorell::test::WriteAt(image, jpeg.size(), std::vector<std::uint8_t>(4000, 0x5A));
    // The second copy starts at byte 20 × 512 + 100 = 10,340, off a sector boundary, so only an
    // every-byte scan can find it.
    vantorell::test::WriteAt(image, 20 * 512 + 100, jpeg);

    struct Case {
        bool formatEnd, everyByte;
        std::vector<std::uintmax_t> sizes;  // of the saved pictures, in order
    };
    // Format end cuts each picture at its format's end, so it is jpeg.size() bytes; without it the
    // picture at sector 0 runs to the image's end, 64 × 512; every byte adds the copy at 10,340.
    const Case cases[] = {
        {true, false, {jpeg.size()}},
        {false, false, {64 * 512}},
        {true, true, {jpeg.size(), jpeg.size()}},
    };
    for (const Case& c : cases) {
        CarvingWorld world;
        auto window = world.openOn<CRawSearch>(kModePhotoSearch, image.string());
        CarvingWorld::selectFirst(*window);
        window->OnNext();
        ASSERT_EQ(window->page(), CCarvingWindow::kOptionsPage);
        // Every fresh window starts with format end ticked and every byte unticked.
        EXPECT_TRUE(window->formatEndBox()->isChecked());
        EXPECT_FALSE(window->everyByteBox()->isChecked());
        window->thoroughBox()->setChecked(false);
        window->formatEndBox()->setChecked(c.formatEnd);
        window->everyByteBox()->setChecked(c.everyByte);
        ASSERT_TRUE(CarvingWorld::runScan(*window, world.output.path().string()));
        std::vector<std::uintmax_t> sizes;
        // Sizes follow FilesBelow's sorted path order, which is the order the expected lists give.
        for (const auto& name : FilesBelow(world.output.path()))
            sizes.push_back(fs::file_size(world.output.path() / name));
        EXPECT_EQ(sizes, c.sizes) << c.formatEnd << c.everyByte;
        // The thumbnails list must come to hold one item per saved picture within five seconds.
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->thumbsList()->count() == static_cast<int>(c.sizes.size()); },
                                    5000))
            << c.formatEnd << c.everyByte;
    }
}
