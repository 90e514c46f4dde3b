// A whole Basic Search of the sample card through the desktop windows: Next,
// the result tree, listing folders, opening, previewing and saving files,
// Stop, the Replace window and Back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFocusEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <atomic>
#include <fstream>
#include <map>

#include "../frame/FrameFixture.h"
#include "CAdviceWindows.h"
#include "CDestNotice.h"
#include "CFileSystemWindow.h"
#include "CHideColumn.h"
#include "CResultTree.h"
#include "CTreeClass.h"
#include "ProgressBridge.h"
#include "ResultTreeModel.h"
#include "SaveWindows.h"
#include "UiTexts.h"
#include "fsrecovery/deep/DeepSearch.h"
#include "output/RecoveryLog.h"
#include <QComboBox>

using namespace vantorell;
using namespace vantorell::gui;
using namespace vantorell::gui::test;
namespace fs = std::filesystem;

namespace {

bool HaveCardTools() {
    for (const char* tool : {"sfdisk", "mkfs.fat", "mcopy", "mmd", "mdel", "mdeltree", "cjpeg"})
        if (!vantorell::test::HaveTool(tool)) return false;
    return true;
}

// The sample card, made once for the suite by the project's script.
class BasicSearchWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!HaveCardTools()) return;
        dir_ = std::make_unique<TempDir>();
        made_ = Shell("bash '" + (vantorell::test::SourceDir() / "scripts/make-sample-card.sh").string() + "' '" +
                      card().string() + "' '" + (vantorell::test::BinDir() / "vantorell-make-samples").string() +
                      "' >/dev/null 2>&1") == 0;
    }
    static void TearDownTestSuite() { dir_.reset(); }
    static fs::path card() { return dir_->path() / "sample-card.img"; }

    void SetUp() override {
        if (!HaveCardTools()) GTEST_SKIP() << "the sample card needs sfdisk, mkfs.fat, mtools and cjpeg";
        ASSERT_TRUE(made_);
        world_ = std::make_unique<World>();
        world_->services.startScan[kModeBasicSearch] = {};
        world_->state.tempPath = (world_->dir / "tmp").string();
        openMode(kModeBasicSearch);
    }
    void openMode(int mode) {
        window_.reset();
        world_->services.startScan[mode] = {};
        window_.reset(static_cast<CFileSystemWindow*>(MakeModeWindow(mode, world_->services)));
        window_->show();
        window_->OnInitDialog();
        ASSERT_TRUE(World::waitForTree(*window_));
        QTest::qWait(20);
        // The world keeps the card attached for the windows opened later.
        if (window_->physicalDrivesItem()->childCount() == 0) {
            ASSERT_TRUE(window_->AttachImage(QString::fromStdString(card().string()), false));
            ASSERT_TRUE(World::waitForTree(*window_));
            QTest::qWait(20);
        }
        QTreeWidgetItem* disk = window_->physicalDrivesItem()->child(0);
        ASSERT_NE(disk, nullptr);
        ASSERT_EQ(disk->childCount(), 1);
        window_->driveTree()->setCurrentItem(disk->child(0));
    }
    void TearDown() override {
        window_.reset();
        world_.reset();
    }

    // Next, and the scan to its end with Root listed.
    void scan() {
        QSignalSpy listed(window_.get(), &CFileSystemWindow::listingFinished);
        window_->OnNext();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->scanRunning(); }, 30000));
        ASSERT_TRUE(listed.wait(10000) || listed.count() > 0);
    }
    TreeItemId find(const std::string& path) {
        const ResultTree& tree = window_->resultTreeData();
        for (std::size_t i = 0; i < tree.itemCount(); ++i)
            if (tree.path(static_cast<TreeItemId>(i)) == path) return static_cast<TreeItemId>(i);
        return kNoTreeItem;
    }
    void list(const std::string& path) {
        const TreeItemId item = find(path);
        ASSERT_NE(item, kNoTreeItem) << path;
        // A selection made while a listing runs is passed over.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->listing(); }, 10000));
        QTest::qWait(20);
        QSignalSpy listed(window_.get(), &CFileSystemWindow::listingFinished);
        window_->resultTree()->selectId(item);
        ASSERT_TRUE(listed.wait(10000));
        // The end of an earlier listing (Root's, after a scan or a log load)
        // may be the one that arrived: let this one end too.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->listing(); }, 10000));
        QTest::qWait(50);
    }
    int rowNamed(const std::string& name) {
        const auto& rows = window_->listedRows();
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].cells[0] == name) return static_cast<int>(i);
        return -1;
    }
    // The bytes of a live file of the card, through mtools.
    std::vector<std::uint8_t> cardFile(const std::string& path) {
        const fs::path out = world_->dir / "mcopy.out";
        fs::remove(out);
        EXPECT_EQ(vantorell::test::Mtools("mcopy -n -i '" + card().string() + "@@1048576' '::" + path + "' '" +
                                          out.string() + "'"),
                  0)
            << path;
        return vantorell::test::ReadFileBytes(out);
    }

    // A new world whose window is over a copy of the card (copy_), which the
    // test may remove while a scan or a save reads it; its partition selected.
    void openOnCopy() {
        window_.reset();
        world_ = std::make_unique<World>();
        world_->services.startScan[kModeBasicSearch] = {};
        world_->state.tempPath = (world_->dir / "tmp").string();
        copy_ = world_->dir / "pulled-card.img";
        const fs::path& copy = copy_;
        fs::copy_file(card(), copy);
        window_.reset(static_cast<CFileSystemWindow*>(MakeModeWindow(kModeBasicSearch, world_->services)));
        window_->show();
        window_->OnInitDialog();
        ASSERT_TRUE(World::waitForTree(*window_));
        ASSERT_TRUE(window_->AttachImage(QString::fromStdString(copy.string()), false));
        ASSERT_TRUE(World::waitForTree(*window_));
        QTest::qWait(20);
        QTreeWidgetItem* disk = window_->physicalDrivesItem()->child(0);
        ASSERT_NE(disk, nullptr);
        ASSERT_EQ(disk->childCount(), 1);
        window_->driveTree()->setCurrentItem(disk->child(0));
    }
    bool messageSays(const std::string& text) const {
        for (const std::string& message : world_->prompt.messages)
            if (message.find(text) != std::string::npos) return true;
        return false;
    }

    fs::path copy_;
    static inline std::unique_ptr<TempDir> dir_;
    static inline bool made_ = false;
    std::unique_ptr<World> world_;
    std::unique_ptr<CFileSystemWindow> window_;
};

}  // namespace

TEST_F(BasicSearchWindow, NextScansAndTheBrowserListsFolders) {
    scan();
    EXPECT_TRUE(world_->prompt.messages.empty());
    EXPECT_EQ(window_->helpLine()->text(), texts::kStepBrowseResults);
    EXPECT_TRUE(window_->resultTree()->isVisible());
    EXPECT_FALSE(window_->driveTree()->isVisible());
    EXPECT_TRUE(window_->resultTree()->isEnabled());
    EXPECT_FALSE(window_->stopButton()->isEnabled());
    EXPECT_EQ(world_->state.resultCount[0], 1);

    // Root is listed at the end of the scan: its folders, no files.
    EXPECT_EQ(window_->countsLabel()->text(), "6 Folders, 0 Files");
    EXPECT_EQ(window_->folderPathLabel()->text(), "Root");
    ResultTreeModel* model = window_->resultTree()->resultModel();
    const QModelIndex root = model->index(0, 0);
    EXPECT_EQ(model->data(root).toString(), "Root");
    QStringList top;
    for (int row = 0; row < model->rowCount(root); ++row) top << model->data(model->index(row, 0, root)).toString();
    EXPECT_EQ(top, QStringList({"DCIM", "Pictures", "Documents", "Download", "Recordings", "QTX_Miscellaneous"}));

    list("Root/DCIM/Camera");
    EXPECT_EQ(window_->countsLabel()->text(), "0 Folders, 7 Files");
    EXPECT_EQ(window_->folderPathLabel()->text(), "DCIM/Camera");
    EXPECT_EQ(window_->fileList()->rowCount(), 7);
    const int deleted = rowNamed("IMG_20240504_101512.jpg");
    ASSERT_GE(deleted, 0);
    EXPECT_TRUE(window_->listedRows()[static_cast<std::size_t>(deleted)].deleted);
    const int table = window_->tableRowOf(deleted);
    EXPECT_EQ(window_->fileList()->item(table, 1)->text(), "Image File");
    EXPECT_EQ(window_->fileList()->item(table, 2)->text(), "113.20 KB");  // 115,918 bytes
    EXPECT_TRUE(window_->fileList()->item(table, 0)->font().italic());

    // The deleted Holiday folder is drawn as such, with its files listed.
    const QModelIndex holiday = model->indexOf(find("Root/DCIM/Holiday"));
    ASSERT_TRUE(holiday.isValid());
    EXPECT_TRUE(model->data(holiday, Qt::FontRole).value<QFont>().italic());
    EXPECT_FALSE(model->data(model->indexOf(find("Root/DCIM/Camera")), Qt::FontRole).isValid());
    list("Root/DCIM/Holiday");
    EXPECT_EQ(window_->countsLabel()->text(), "0 Folders, 3 Files");

    // A folder row opened from the list selects and lists that folder.
    list("Root/DCIM");
    EXPECT_EQ(window_->countsLabel()->text(), "2 Folders, 0 Files");
    QSignalSpy listed(window_.get(), &CFileSystemWindow::listingFinished);
    window_->OnOpenRow(rowNamed("Camera"));
    ASSERT_TRUE(listed.wait(10000));
    EXPECT_EQ(window_->resultTree()->currentId(), find("Root/DCIM/Camera"));
    EXPECT_EQ(window_->countsLabel()->text(), "0 Folders, 7 Files");
    EXPECT_TRUE(world_->prompt.messages.empty());

    // Refresh Tree keeps the results; Back leaves them and shows the drives.
    window_->OnRefreshTree();
    EXPECT_EQ(world_->prompt.messages, std::vector<std::string>{texts::kRefreshRefused});
    window_->OnBack();
    EXPECT_EQ(world_->state.resultCount[0], 0);
    EXPECT_TRUE(window_->driveTree()->isVisible());
    EXPECT_FALSE(window_->resultTree()->isVisible());
    EXPECT_EQ(window_->helpLine()->text(), texts::kStepChooseDrive);
    EXPECT_TRUE(window_->nextButton()->isEnabled());
}

TEST_F(BasicSearchWindow, FileListTakingTheFocusSelectsTheMarkedRow) {
    scan();
    list("Root/DCIM/Camera");
    CHideColumn* files = window_->fileList();
    ASSERT_EQ(files->rowCount(), 7);
    const auto selectedRows = [files] {
        std::vector<int> rows;
        for (const QModelIndex& index : files->selectionModel()->selectedRows()) rows.push_back(index.row());
        return rows;
    };
    const auto focusIn = [files] {
        QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
        QApplication::sendEvent(files, &in);
    };
    // No mark: row 0 is selected and becomes the mark.
    files->clearSelection();
    files->selectionModel()->clearCurrentIndex();
    focusIn();
    EXPECT_EQ(selectedRows(), std::vector<int>{0});
    EXPECT_EQ(files->currentRow(), 0);
    // A mark without a selection: the marked row is selected.
    files->selectionModel()->setCurrentIndex(files->model()->index(4, 0), QItemSelectionModel::NoUpdate);
    files->clearSelection();
    focusIn();
    EXPECT_EQ(selectedRows(), std::vector<int>{4});
    // A selection the user made stays as it is.
    files->selectRow(2);
    focusIn();
    EXPECT_EQ(selectedRows(), std::vector<int>{2});
}

TEST_F(BasicSearchWindow, CancelInThePopulatingWindowEndsTheListing) {
    scan();
    const TreeItemId camera = find("Root/DCIM/Camera");
    ASSERT_NE(camera, kNoTreeItem);
    QSignalSpy listed(window_.get(), &CFileSystemWindow::listingFinished);
    window_->resultTree()->selectId(camera);
    ASSERT_NE(window_->populateWindow(), nullptr);
    emit window_->populateWindow()->cancelRequested();
    ASSERT_TRUE(listed.wait(10000) || listed.count() > 0);
    // The window answers again and the next listing is whole.
    EXPECT_FALSE(window_->listing());
    EXPECT_EQ(window_->populateWindow(), nullptr);
    EXPECT_TRUE(window_->resultTree()->isEnabled());
    list("Root/DCIM/Holiday");
    EXPECT_EQ(window_->countsLabel()->text(), "0 Folders, 3 Files");
    list("Root/DCIM/Camera");
    EXPECT_EQ(window_->countsLabel()->text(), "0 Folders, 7 Files");
}

TEST_F(BasicSearchWindow, TickedFolderIsSavedByteExact) {
    // Saving before a scan is refused.
    window_->OnSave();
    EXPECT_EQ(world_->prompt.messages.size(), 1u);
    world_->prompt.clear();
    scan();
    window_->OnTreeSave();  // nothing ticked
    EXPECT_EQ(world_->prompt.messages,
              std::vector<std::string>{
                  "No item has been selected. Please select the item you want to save from left panel."});
    world_->prompt.clear();

    // A click on the folder's check box ticks it with its subtree; its
    // ancestors become partly ticked.
    ResultTreeModel* model = window_->resultTree()->resultModel();
    const TreeItemId dcim = find("Root/DCIM");
    window_->resultTree()->scrollTo(model->indexOf(dcim));
    QSignalSpy listedOnClick(window_.get(), &CFileSystemWindow::listingFinished);
    QTest::mouseClick(window_->resultTree()->viewport(), Qt::LeftButton, {},
                      window_->resultTree()->checkBoxRect(dcim).center());
    ASSERT_TRUE(listedOnClick.wait(10000));  // the clicked folder is listed too
    EXPECT_EQ(window_->resultTree()->currentId(), dcim);
    EXPECT_EQ(window_->resultTreeData().checkState(dcim), vantorell::kChecked);
    EXPECT_EQ(window_->resultTreeData().checkState(find("Root/DCIM/Holiday")), vantorell::kChecked);
    EXPECT_EQ(model->data(model->index(0, 0), Qt::CheckStateRole).value<Qt::CheckState>(), Qt::PartiallyChecked);
    const fs::path out = world_->dir / "out";
    window_->setDestinationChooser([&] { return QString::fromStdString(out.string()); });
    QSignalSpy saved(window_.get(), &CFileSystemWindow::saveFinished);
    window_->OnSave();
    ASSERT_TRUE(saved.wait(20000));
    EXPECT_TRUE(world_->prompt.messages.empty());
    EXPECT_EQ(window_->lastSave().filesWritten, 10u);
    EXPECT_EQ(window_->lastSave().filesFailed, 0u);
    for (const char* live : {"DCIM/Camera/IMG_20240504_101500.jpg", "DCIM/Camera/IMG_20240504_101530.jpg",
                             "DCIM/Camera/IMG_20240504_101544.jpg", "DCIM/Camera/VID_20240504_102000.avi"}) {
        const auto expected = cardFile(live);
        ASSERT_FALSE(expected.empty()) << live;
        EXPECT_EQ(vantorell::test::ReadFileBytes(out / live), expected) << live;
    }
    // Deleted files come back at their recorded sizes, the deleted folder too.
    EXPECT_EQ(fs::file_size(out / "DCIM/Camera/IMG_20240504_101512.jpg"), 115918u);
    EXPECT_EQ(fs::file_size(out / "DCIM/Holiday/IMG_20240420_160233.jpg"), 165106u);
    EXPECT_FALSE(fs::exists(out / "Pictures"));
    // The outcome line names the destination, which the desktop can open.
    const QString outFolder = QString::fromStdString(out.string());
    EXPECT_TRUE(window_->statusLabel()->text().contains(outFolder)) << window_->statusLabel()->text().toStdString();
    ASSERT_TRUE(window_->openFolderButton()->isVisible());
    EXPECT_EQ(window_->openFolderButton()->text(), "Open Containing Folder");
    QStringList opened;
    window_->setDesktopOpener([&](const QString& path) {
        opened << path;
        return true;
    });
    window_->openFolderButton()->click();
    EXPECT_EQ(opened, QStringList{outFolder});

    // Again into the same folder: the Replace window asks; Skip for all.
    int asked = 0;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* replace = qobject_cast<CReplace*>(widget);
            if (!replace || !replace->isVisible()) continue;
            ++asked;
            EXPECT_EQ(replace->windowTitle(), "Information");
            // Which file exists where, above the buttons.
            EXPECT_TRUE(replace->question()->text().contains(" already exists in " + outFolder + "/DCIM/"))
                << replace->question()->text().toStdString();
            EXPECT_TRUE(replace->newNameBox()->text().endsWith("_dd_0.jpg")) << replace->newNameBox()->text().toStdString();
            replace->applyBox()->setChecked(true);
            replace->button(kButtonSkip)->click();
        }
    });
    answer.start(20);
    window_->OnSave();
    ASSERT_TRUE(saved.wait(20000));
    answer.stop();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(window_->lastSave().filesSkipped, 10u);
    EXPECT_EQ(window_->lastSave().filesWritten, 0u);

    // The list's Save All: every row of the folder into another place, and a
    // destination on the card itself is refused.
    list("Root/Documents");
    const fs::path rowsOut = world_->dir / "rows";
    window_->setDestinationChooser([&] { return QString::fromStdString(rowsOut.string()); });
    window_->OnListSave(true);
    ASSERT_TRUE(saved.wait(20000));
    EXPECT_EQ(window_->lastSave().filesWritten, 3u);
    // The short entry of notes.txt carries lower-case bits.
    EXPECT_EQ(vantorell::test::ReadFileBytes(rowsOut / "notes.txt"), cardFile("Documents/notes.txt"));
}

// "Save the deleted pictures of this folder": Deleted only, Pictures,
// Select all shown, Save.
TEST_F(BasicSearchWindow, FilterBarSavesTheDeletedPicturesOfAFolder) {
    scan();
    list("Root/DCIM/Camera");
    CHideColumn* files = window_->fileList();
    ASSERT_EQ(files->rowCount(), 7);
    EXPECT_EQ(window_->shownLabel()->text(), "7 of 7 shown, 0 selected");
    // Date and Time are in view at the window's first size.
    const int listWidth = files->viewport()->width();
    for (int column : {3, 4}) {
        const int right = files->columnViewportPosition(column) + files->columnWidth(column);
        EXPECT_LE(right, listWidth) << "column " << column << " ends at " << right << " of " << listWidth;
    }

    window_->deletedOnlyBox()->click();
    EXPECT_EQ(window_->shownLabel()->text(), "3 of 7 shown, 0 selected");  // two photos and a video
    window_->kindBox()->setCurrentIndex(1);  // Pictures
    EXPECT_EQ(window_->shownRowCount(), 2);
    window_->selectShownButton()->click();
    EXPECT_EQ(window_->shownLabel()->text(), "2 of 7 shown, 2 selected");

    const fs::path out = world_->dir / "deleted-pictures";
    window_->setDestinationChooser([&] { return QString::fromStdString(out.string()); });
    QSignalSpy saveEnd(window_.get(), &CFileSystemWindow::saveFinished);
    window_->saveButton()->click();
    ASSERT_TRUE(saveEnd.wait(20000));
    EXPECT_TRUE(world_->prompt.messages.empty());
    EXPECT_EQ(window_->lastSave().filesWritten, 2u);
    std::map<std::string, std::uintmax_t> saved;
    for (const auto& entry : fs::recursive_directory_iterator(out))
        if (entry.is_regular_file()) saved[entry.path().filename().string()] = entry.file_size();
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved["IMG_20240504_101512.jpg"], 115918u);
    EXPECT_TRUE(saved.count("IMG_20240504_101602.jpg"));
    EXPECT_TRUE(window_->openFolderButton()->isVisible());

    // A selection outside the filter is not saved: the name box narrows to one.
    window_->nameBox()->setText("101602");
    EXPECT_EQ(window_->shownLabel()->text(), "1 of 7 shown, 1 selected");
    window_->nameBox()->clear();
    window_->deletedOnlyBox()->click();
    window_->kindBox()->setCurrentIndex(0);
    EXPECT_EQ(window_->shownRowCount(), 7);

    // A click on the Size header sorts by size as numbers, and back.
    const auto sizes = [&] {
        std::vector<std::uint64_t> column;
        for (int row = 0; row < files->rowCount(); ++row) {
            const int listed = files->item(row, 0)->data(Qt::UserRole).toInt();
            column.push_back(std::stoull(window_->listedRows()[static_cast<std::size_t>(listed)].cells[2]));
        }
        return column;
    };
    QTest::mouseClick(files->horizontalHeader()->viewport(), Qt::LeftButton, {},
                      QPoint(files->horizontalHeader()->sectionViewportPosition(2) + 10, 5));
    auto ascending = sizes();
    EXPECT_TRUE(std::is_sorted(ascending.begin(), ascending.end()));
    QTest::mouseClick(files->horizontalHeader()->viewport(), Qt::LeftButton, {},
                      QPoint(files->horizontalHeader()->sectionViewportPosition(2) + 10, 5));
    auto descending = sizes();
    EXPECT_TRUE(std::is_sorted(descending.rbegin(), descending.rend()));
    // Opening a row still opens that file after sorting.
    EXPECT_GE(window_->tableRowOf(rowNamed("IMG_20240504_101500.jpg")), 0);
}

TEST_F(BasicSearchWindow, StopEndsTheScanWithWhatWasFound) {
    QSignalSpy listed(window_.get(), &CFileSystemWindow::listingFinished);
    window_->OnNext();
    window_->stopButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->scanRunning(); }, 30000));
    ASSERT_TRUE(listed.wait(10000) || listed.count() > 0);
    QTest::qWait(50);
    EXPECT_TRUE(window_->hasResults());
    EXPECT_EQ(window_->resultTreeData().text(window_->resultTreeData().firstItem()), "Root");
    EXPECT_FALSE(window_->stopButton()->isEnabled());
    EXPECT_TRUE(window_->backButton()->isEnabled());
    // The status line tells what the stopped scan found, and the advice that
    // recovery is not possible comes only when it found nothing.
    const auto* status = window_->findChild<QLabel*>("statusLine");
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->text().startsWith("The scan was stopped. Found before the stop: ")) << status->text().toStdString();
    // Found: a file, or a folder other than the catch-all for orphans.
    bool found = false;
    for (const auto& row : window_->listedRows())
        found = found || !row.folder || row.cells[0] != "QTX_Miscellaneous";
    for (std::size_t i = 0; i < window_->resultTreeData().itemCount(); ++i) {
        const std::string text = window_->resultTreeData().text(static_cast<TreeItemId>(i));
        found = found || (i > 0 && text != "QTX_Miscellaneous");
    }
    CMsgStand* advice = window_->findChild<CMsgStand*>();
    EXPECT_EQ(advice != nullptr, !found);
    if (advice) {
        EXPECT_EQ(advice->heading(), kBasicAdviceHeading);
        advice->close();
    }
}

TEST_F(BasicSearchWindow, OpenAndPreviewAFile) {
    scan();
    list("Root/DCIM/Camera");
    QStringList opened;
    window_->setDesktopOpener([&](const QString& path) {
        opened << path;
        return true;
    });
    QSignalSpy done(window_.get(), &CFileSystemWindow::fileOpened);
    window_->OnOpenRow(rowNamed("IMG_20240504_101500.jpg"));
    ASSERT_TRUE(done.wait(10000));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened[0].endsWith("/RVF0.jpg")) << opened[0].toStdString();
    EXPECT_EQ(vantorell::test::ReadFileBytes(opened[0].toStdString()),
              cardFile("DCIM/Camera/IMG_20240504_101500.jpg"));

    QSignalSpy previewed(window_.get(), &CFileSystemWindow::previewFinished);
    window_->fileList()->setCurrentCell(window_->tableRowOf(rowNamed("IMG_20240504_101530.jpg")), 0);
    ASSERT_TRUE(previewed.wait(10000));
    EXPECT_EQ(window_->previewedFile(), "IMG_20240504_101530.jpg");
    ASSERT_FALSE(window_->previewLabel()->pixmap().isNull());
    EXPECT_GT(window_->previewLabel()->pixmap().width(), 10);
    // The temporary copy of a preview does not stay behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(world_->state.tempPath), fs::directory_iterator{}), 1);
}

TEST(ScanRate, ThroughputAndTimeLeft) {
    EXPECT_EQ(ScanRateText(0, 1000, 5), "");
    EXPECT_EQ(ScanRateText(2048, 4096, 0.1), "");
    EXPECT_EQ(ScanRateText(2048 * 10, 2048 * 40, 1.0), "10.0 MB/s, 00:03 left");
    EXPECT_EQ(ScanRateText(2048, 2048ull * 7201, 1.0), "1.0 MB/s, 2:00:00 left");
    EXPECT_TRUE(IsPreviewable("IMG.JPG"));
    EXPECT_FALSE(IsPreviewable("clip.avi"));
}

TEST_F(BasicSearchWindow, SaveButtonGoesThroughTheNoticeAndSaveAs) {
    scan();
    list("Root/Documents");
    const fs::path out = world_->dir / "chosen";
    // The user reads the notice, types the folder into "Save As" and presses OK.
    QStringList seen;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) return;
        if (auto* notice = qobject_cast<CDestNotice*>(modal)) {
            seen << "notice";
            notice->findChild<QPushButton*>("continue")->click();
        } else if (auto* saveAs = qobject_cast<CSaveAs*>(modal)) {
            seen << saveAs->windowTitle();
            saveAs->setFolder(QString::fromStdString(out.string()));
            saveAs->okButton()->click();
        }
    });
    answer.start(20);
    window_->fileList()->selectRow(window_->tableRowOf(rowNamed("Trip-report.pdf")));
    QSignalSpy saved(window_.get(), &CFileSystemWindow::saveFinished);
    window_->saveButton()->click();
    ASSERT_TRUE(saved.count() > 0 || saved.wait(20000));
    answer.stop();
    EXPECT_EQ(seen, QStringList({"notice", "Save As"}));
    EXPECT_EQ(window_->lastSave().filesWritten, 1u);
    EXPECT_EQ(vantorell::test::ReadFileBytes(out / "Trip-report.pdf"), cardFile("Documents/Trip-report.pdf"));

    // A destination that cannot be a folder (the card image itself) is refused
    // before anything runs.
    window_->setDestinationChooser([&] { return QString::fromStdString(card().string()); });
    world_->prompt.clear();
    window_->OnSave();
    ASSERT_EQ(world_->prompt.messages.size(), 1u);
    EXPECT_FALSE(window_->saving());
}

TEST_F(BasicSearchWindow, DeepSearchOfTheCard) {
    openMode(kModeDeepSearch);
    auto* deep = static_cast<CDeepSearch*>(window_.get());
    // Nothing is asked: every file system is looked for, and each volume
    // found shows under a folder of its own.
    EXPECT_EQ(deep->fileSystemBox()->currentText(), kAllFileSystems);
    world_->prompt.clear();
    scan();
    EXPECT_TRUE(world_->prompt.messages.empty());
    EXPECT_EQ(world_->state.target.modeName, "Deep Search");
    EXPECT_EQ(world_->state.resultCount[1], 1);
    const ResultTree& tree = window_->resultTreeData();
    const auto volumes = tree.children(tree.firstItem());
    ASSERT_EQ(volumes.size(), 1u);
    const std::string volume = "Root/" + tree.text(volumes.front());
    EXPECT_TRUE(volume.starts_with("Root/FAT32 volume at sector ")) << volume;
    EXPECT_EQ(window_->folderPathLabel()->text(), "Root");
    // Root lists the volume's folder, which stands for no entry and has no date.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->listing(); }, 10000));
    ASSERT_EQ(window_->listedRows().size(), 1u);
    EXPECT_EQ(window_->listedRows()[0].cells[3], "");
    EXPECT_EQ(window_->listedRows()[0].cells[4], "");
    list(volume + "/DCIM/Camera");
    EXPECT_EQ(window_->countsLabel()->text(), "0 Folders, 7 Files");

    // Narrowed to FAT32, the volume's folders sit under Root.
    deep->fileSystemBox()->setCurrentText("FAT32");
    scan();
    EXPECT_NE(find("Root/DCIM/Camera"), kNoTreeItem);
    list("Root/DCIM/Camera");
    EXPECT_EQ(window_->countsLabel()->text(), "0 Folders, 7 Files");

    ResultTreeModel* model = window_->resultTree()->resultModel();
    model->toggleCheck(model->indexOf(find("Root/DCIM/Camera")));
    const fs::path out = world_->dir / "deep";
    window_->setDestinationChooser([&] { return QString::fromStdString(out.string()); });
    QSignalSpy saved(window_.get(), &CFileSystemWindow::saveFinished);
    window_->OnSave();
    ASSERT_TRUE(saved.wait(20000));
    EXPECT_EQ(window_->lastSave().filesWritten, 7u);
    EXPECT_EQ(vantorell::test::ReadFileBytes(out / "DCIM/Camera/IMG_20240504_101544.jpg"),
              cardFile("DCIM/Camera/IMG_20240504_101544.jpg"));
}

TEST_F(BasicSearchWindow, SavedLogLoadsTheSameTreeInANewWindow) {
    scan();
    std::vector<std::string> paths;
    const ResultTree& scanned = window_->resultTreeData();
    for (std::size_t i = 0; i < scanned.itemCount(); ++i) paths.push_back(scanned.path(static_cast<TreeItemId>(i)));
    const fs::path log = world_->dir / "card.KDX";
    window_->setLogPathChooser([&](bool save) {
        EXPECT_TRUE(save);
        return QString::fromStdString(log.string());
    });
    QSignalSpy saved(window_.get(), &CFileSystemWindow::logSaveFinished);
    window_->saveLogButton()->click();
    ASSERT_TRUE(saved.wait(10000));
    EXPECT_TRUE(saved.front().front().toBool());
    EXPECT_EQ(world_->prompt.messages, std::vector<std::string>{kLogSavedMessage});
    EXPECT_TRUE(window_->logSaved());
    // With the log saved, closing asks only whether to exit.
    world_->prompt.clear();
    window_->close();
    EXPECT_EQ(world_->prompt.questions.size(), 1u);
    world_->prompt.clear();

    // Load Log is refused while results are shown.
    window_->OnLoadLog();
    EXPECT_EQ(world_->prompt.messages, std::vector<std::string>{kLoadLogResultsExist});
    world_->prompt.clear();

    openMode(kModeBasicSearch);
    window_->setLogPathChooser([&](bool save) {
        EXPECT_FALSE(save);
        return QString::fromStdString(log.string());
    });
    QSignalSpy loaded(window_.get(), &CFileSystemWindow::logLoadFinished);
    QSignalSpy listed(window_.get(), &CFileSystemWindow::listingFinished);
    window_->loadLogButton()->click();
    ASSERT_TRUE(loaded.wait(10000));
    ASSERT_TRUE(loaded.front().front().toBool());
    EXPECT_EQ(world_->prompt.messages, std::vector<std::string>{kLogLoadedMessage});
    EXPECT_EQ(world_->state.resultCount[0], 10);
    ASSERT_TRUE(listed.count() > 0 || listed.wait(10000));
    const ResultTree& reloaded = window_->resultTreeData();
    std::vector<std::string> again;
    for (std::size_t i = 0; i < reloaded.itemCount(); ++i) again.push_back(reloaded.path(static_cast<TreeItemId>(i)));
    std::sort(again.begin(), again.end());
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(again, paths);
    EXPECT_TRUE(window_->resultTree()->isVisible());
    list("Root/DCIM/Camera");
    EXPECT_EQ(window_->countsLabel()->text(), "0 Folders, 7 Files");

    // The same log given on the command line is loaded when the window opens.
    world_->prompt.clear();
    world_->state.commandLineLog = log.string();
    openMode(kModeBasicSearch);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->hasResults() && !window_->busy(); }, 10000));
    EXPECT_EQ(world_->state.resultCount[0], 10);
    EXPECT_EQ(world_->prompt.messages, std::vector<std::string>{kLogLoadedMessage});
}

TEST_F(BasicSearchWindow, DeepLogInTheBasicWindowOffersTheSwitch) {
    openMode(kModeDeepSearch);
    scan();
    const fs::path log = world_->dir / "deep.KDX";
    window_->setLogPathChooser([&](bool) { return QString::fromStdString(log.string()); });
    QSignalSpy saved(window_.get(), &CFileSystemWindow::logSaveFinished);
    window_->OnSaveLog();
    ASSERT_TRUE(saved.wait(10000));

    for (const bool yes : {false, true}) {
        openMode(kModeBasicSearch);
        window_->setLogPathChooser([&](bool) { return QString::fromStdString(log.string()); });
        world_->prompt.clear();
        world_->prompt.yes = yes;
        world_->state.commandLineLog.clear();
        QSignalSpy switched(window_.get(), &CModeWindow::openModeRequested);
        QSignalSpy loaded(window_.get(), &CFileSystemWindow::logLoadFinished);
        window_->OnLoadLog();
        ASSERT_TRUE(loaded.wait(10000));
        EXPECT_EQ(world_->prompt.questions, std::vector<std::string>{kSwitchToDeepQuestion});
        EXPECT_FALSE(window_->hasResults());
        EXPECT_TRUE(window_->driveTree()->isVisible()) << yes;
        ASSERT_EQ(switched.count(), yes ? 1 : 0);
        if (yes) {
            EXPECT_EQ(switched.front().front().toInt(), kModeDeepSearch);
            EXPECT_EQ(world_->state.commandLineLog, log.string());
        }
    }
}

TEST_F(BasicSearchWindow, DeepSearchOfAPartitionRecognisedInADrive) {
    openMode(kModeDeepSearch);
    auto* deep = static_cast<CDeepSearch*>(window_.get());
    QTreeWidgetItem* drive = window_->logicalDrivesItem()->child(0);
    ASSERT_NE(drive, nullptr);
    window_->driveTree()->setCurrentItem(drive);
    QSignalSpy searched(window_.get(), &CModeWindow::partitionSearchFinished);
    window_->searchButton()->click();
    EXPECT_TRUE(deep->recognising());
    ASSERT_TRUE(searched.wait(30000));
    QTest::qWait(20);
    ASSERT_GE(drive->childCount(), 1);
    QTreeWidgetItem* found = drive->child(0);
    EXPECT_TRUE(found->text(0).startsWith("Recognised1 - ")) << found->text(0).toStdString();
    EXPECT_TRUE(found->text(0).endsWith("FAT32")) << found->text(0).toStdString();
    EXPECT_EQ(deep->recognisedTable().rowCount(), static_cast<std::size_t>(drive->childCount()));

    window_->driveTree()->setCurrentItem(found);
    deep->fileSystemBox()->setCurrentText("FAT32");
    world_->prompt.clear();
    scan();
    EXPECT_TRUE(world_->prompt.messages.empty());
    EXPECT_EQ(world_->state.selectionKind, "Recognised");
    EXPECT_EQ(world_->state.target.itemStart, 0u);
    list("Root/DCIM/Camera");
    EXPECT_EQ(window_->countsLabel()->text(), "0 Folders, 7 Files");
}

TEST_F(BasicSearchWindow, ClosingWithUnsavedResultsOffersToSaveTheLog) {
    scan();
    const fs::path log = world_->dir / "on-close.KDX";
    window_->setLogPathChooser([&](bool save) {
        EXPECT_TRUE(save);
        return QString::fromStdString(log.string());
    });
    world_->prompt.clear();
    world_->prompt.yes = true;
    window_->close();
    EXPECT_EQ(world_->prompt.questions.size(), 2u);  // the log, then the exit
    EXPECT_EQ(world_->prompt.questions.front(), texts::kSaveLogQuestion);
    EXPECT_TRUE(fs::exists(log));
    EXPECT_GT(fs::file_size(log), 0u);
    EXPECT_EQ(world_->exitCode, 0);
    EXPECT_EQ(world_->purges, 1);
}

// The card's image removed while the scan reads it: the scan ends with the
// device named as gone, in a message and on the status line, and neither the
// advice that nothing can be recovered nor unreadable sectors are reported.
TEST_F(BasicSearchWindow, ACardRemovedDuringTheScanIsSaidToBeGone) {
    openOnCopy();
    const fs::path copy = copy_;
    // Removed on the scan's own thread at its first status text after it
    // began reading, so the removal falls inside the scan whatever the timing.
    std::atomic<bool> removed{false};
    for (ProgressBridge* bridge : window_->findChildren<ProgressBridge*>())
        QObject::connect(
            bridge, &ProgressBridge::statusChanged, bridge,
            [&, copy](const QString& text) {
                if (text.isEmpty() || removed.exchange(true)) return;
                fs::remove(copy);
            },
            Qt::DirectConnection);
    QSignalSpy listed(window_.get(), &CFileSystemWindow::listingFinished);
    window_->OnNext();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->scanRunning(); }, 30000));
    ASSERT_TRUE(listed.wait(10000) || listed.count() > 0);
    QTest::qWait(50);
    ASSERT_TRUE(removed);
    const std::string gone = "The device " + copy.string() + " is no longer available.";
    EXPECT_TRUE(messageSays(gone)) << ::testing::PrintToString(world_->prompt.messages);
    EXPECT_FALSE(messageSays("unreadable sector")) << ::testing::PrintToString(world_->prompt.messages);
    EXPECT_TRUE(window_->statusLabel()->text().startsWith(QString::fromStdString(gone)))
        << window_->statusLabel()->text().toStdString();
    EXPECT_EQ(window_->findChild<CMsgStand*>(), nullptr);
    // A scan of a card that stays: nothing of the kind.
    openOnCopy();
    scan();
    EXPECT_FALSE(messageSays("no longer available")) << ::testing::PrintToString(world_->prompt.messages);
    EXPECT_FALSE(window_->statusLabel()->text().contains("no longer available"));
}

// The card's image removed while the save reads it: the save ends with the
// device named as gone, never as a success, and keeps what it saved.
TEST_F(BasicSearchWindow, ACardRemovedDuringTheSaveIsSaidToBeGone) {
    openOnCopy();
    const fs::path copy = copy_;
    scan();
    const TreeItemId root = window_->resultTreeData().firstItem();
    QSignalSpy listedOnClick(window_.get(), &CFileSystemWindow::listingFinished);
    QTest::mouseClick(window_->resultTree()->viewport(), Qt::LeftButton, {},
                      window_->resultTree()->checkBoxRect(root).center());
    ASSERT_EQ(window_->resultTreeData().checkState(root), vantorell::kChecked);
    QTest::qWait(50);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->listing(); }, 10000));
    auto* bridge = window_->findChild<SaveProgressBridge*>();
    ASSERT_NE(bridge, nullptr);
    std::atomic<int> names{0};
    QObject::connect(
        bridge, &SaveProgressBridge::nameText, bridge,
        [&, copy](const QString& name) {
            // Gone once the save is under way: after its first file.
            if (!name.isEmpty() && ++names == 2) fs::remove(copy);
        },
        Qt::DirectConnection);
    const fs::path out = world_->dir / "saved";
    window_->setDestinationChooser([&] { return QString::fromStdString(out.string()); });
    world_->prompt.clear();
    QSignalSpy saved(window_.get(), &CFileSystemWindow::saveFinished);
    window_->OnSave();
    ASSERT_TRUE(saved.wait(30000));
    QTest::qWait(50);
    ASSERT_FALSE(fs::exists(copy));
    const std::string gone = "The device " + copy.string() + " is no longer available.";
    EXPECT_TRUE(messageSays(gone)) << ::testing::PrintToString(world_->prompt.messages);
    EXPECT_TRUE(window_->statusLabel()->text().contains("before the device was no longer available"))
        << window_->statusLabel()->text().toStdString();
    // What was saved before stays.
    EXPECT_GT(window_->lastSave().filesWritten, 0u);
    EXPECT_GT(vantorell::test::FilesUnder(out), 0u);
}
