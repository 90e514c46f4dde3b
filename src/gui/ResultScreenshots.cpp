/*
 * Steps a Basic or Deep Search window through a scan, a folder listing, a preview and, in Basic
 * Search, a save, capturing each stage as a PNG. The helpers spin local event loops. WaitFor
 * returns once a window signal fires or a timeout passes, Settle only lets queued work and
 * painting run, and Save grabs a widget into the folder and prints the path or an error.
 * SaveResultScreenshots needs a CFileSystemWindow with a partition selected. It waits for
 * scanFinished before listingFinished and previewFinished, and once it has scanned it leaves the
 * results with OnBack.
 */
#include "ResultScreenshots.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QFileInfo>
#include <QHeaderView>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTimer>
#include <iostream>

#include "CFileSystemWindow.h"
#include "CHideColumn.h"
#include "CResultTree.h"
#include "ResultTreeModel.h"
#include "SaveWindows.h"

namespace vantorell::gui {

namespace {

template <typename Signal>
bool WaitFor(CFileSystemWindow* window, Signal signal, int milliseconds) {
    QEventLoop loop;
    // fired tells a real signal apart from the timeout, because both quit the same loop.
    bool fired = false;
    auto connection = QObject::connect(window, signal, &loop, [&] {
        fired = true;
        loop.quit();
    });
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(connection);
    return fired;
}

void Settle(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

bool Save(QWidget& widget, const QDir& dir, const QString& name) {
    const QString path = dir.filePath(name);
    if (!widget.grab().save(path, "PNG")) {
        std::cerr << "Could not save " << path.toStdString() << "\n";
        return false;
    }
    std::cout << path.toStdString() << "\n";
    return true;
}

TreeItemId FolderWithPictures(const ResultTree& tree) {
    // The candidates are tried in this order, so a camera folder beats DCIM and DCIM beats
    // screenshots; with none of them present the first item is used.
    for (const char* wanted : {"Root/DCIM/Camera", "Root/DCIM", "Root/Pictures/Screenshots"})
        for (std::size_t i = 0; i < tree.itemCount(); ++i)
            if (tree.path(static_cast<TreeItemId>(i)) == wanted) return static_cast<TreeItemId>(i);
    return tree.firstItem();
}

}  // namespace

bool SaveResultScreenshots(CModeWindow& frame, const QDir& dir) {
    auto* window = qobject_cast<CFileSystemWindow*>(&frame);
    // Other mode windows have no result page, and returning true counts that as nothing failed.
    if (!window) return true;
    const bool basic = frame.mode() == kModeBasicSearch;
    AppState& state = frame.services().state;
    if (state.selectionKind != "part") return true;  // nothing to scan
    window->OnNext();
    // OnNext may neither start a scan nor leave results behind, and then there is nothing to
    // capture.
    if (!window->scanRunning() && !window->hasResults()) return true;
    // A scan that does not finish within 60 seconds is the only wait treated as failure; the
    // timeouts of the listing and preview waits are ignored.
    if (window->scanRunning() && !WaitFor(window, &CFileSystemWindow::scanFinished, 60000)) return false;
    WaitFor(window, &CFileSystemWindow::listingFinished, 10000);
    Settle(100);

    ResultTree& tree = window->resultTreeData();
    const TreeItemId folder = FolderWithPictures(tree);
    window->resultTree()->expandAll();
    window->resultTree()->selectId(folder);
    // A second listing wait is made only when a folder other than the first item was selected.
    if (folder != tree.firstItem()) WaitFor(window, &CFileSystemWindow::listingFinished, 10000);
    // The first picture that is not deleted, else the first picture.
    int chosen = -1;
    const auto& rows = window->listedRows();
    // Pass 0 accepts only rows that are not deleted, and pass 1 also accepts deleted ones, so any
    // previewable non-folder row in the listing gets chosen.
    for (int pass = 0; pass < 2 && chosen < 0; ++pass)
        for (std::size_t i = 0; i < rows.size() && chosen < 0; ++i)
            if (!rows[i].folder && IsPreviewable(QString::fromStdString(rows[i].cells[0])) &&
                (pass == 1 || !rows[i].deleted))
                chosen = static_cast<int>(i);
    // Tick the folder, as a user about to save it would.
    window->resultTree()->resultModel()->toggleCheck(window->resultTree()->resultModel()->indexOf(folder));
    if (chosen >= 0) {
        window->fileList()->selectRow(window->tableRowOf(chosen));
        WaitFor(window, &CFileSystemWindow::previewFinished, 10000);
    }
    Settle(200);
    bool ok = Save(*window, dir, basic ? "basic-search-results.png" : "deep-search-results.png");
    // Deep Search stops after its results page; only Basic Search goes on to the saving window and
    // the save flow.
    if (!basic) {
        window->OnBack();
        Settle(100);
        return ok;
    }

    // The saving window as it looks half-way through a file.
    CSavingDlg saving(window);
    // progressValue and counterText are queued through post(), so they reach the dialog only while
    // Settle spins the event loop.
    SaveProgressBridge bridge;
    saving.connectBridge(&bridge);
    const std::string name = chosen >= 0 ? rows[static_cast<std::size_t>(chosen)].cells[0] : "IMG_0001.JPG";
    bridge.fileNameText(name);
    bridge.filePathText(PathText("/home/user/Recovered/DCIM/Camera/" + name));
    bridge.progressRange(186942);
    bridge.progressValue(118784);
    bridge.counterText(ByteText(118784, 186942));
    bridge.totalFilesRange(7);
    bridge.totalFilesValue(3);
    bridge.totalText(CountText(3, 7));
    bridge.folderCountText(CountText(2, 2));
    saving.show();
    Settle(200);
    // Save is called before the && so every picture is still attempted, and ok stays false once
    // any of them has failed.
    ok = Save(saving, dir, "saving-files.png") && ok;
    saving.hide();

    // "Save the deleted pictures of this folder": the filter bar, Select all
    // shown, Save into a scratch folder, and the outcome line naming it.
    QTemporaryDir scratch;
    if (scratch.isValid()) {
        // Toggling the folder a second time undoes the tick made for the results picture, before
        // the filtered selection is made.
        window->resultTree()->resultModel()->toggleCheck(window->resultTree()->resultModel()->indexOf(folder));
        window->deletedOnlyBox()->setChecked(true);
        window->kindBox()->setCurrentIndex(1);  // Pictures
        window->SelectAllShown();
        const QString destination = scratch.filePath("Recovered");
        // The chooser returns the scratch path instead of asking, so OnSave opens no folder
        // dialog; QTemporaryDir removes that folder when scratch goes out of scope.
        window->setDestinationChooser([destination] { return destination; });
        window->OnSave();
        WaitFor(window, &CFileSystemWindow::saveFinished, 30000);
        Settle(200);
        ok = Save(*window, dir, "basic-search-saved.png") && ok;
        // The filters are reset so that the window is unfiltered again before OnBack.
        window->deletedOnlyBox()->setChecked(false);
        window->kindBox()->setCurrentIndex(0);
    }

    window->OnBack();  // leaves the results
    Settle(100);
    return ok;
}

}  // namespace vantorell::gui
