/*
 * Drives the main window through Photo, Video and Signature Search, spinning the event loop by
 * hand, saving window grabs as PNG files and printing each saved path. For each mode it opens the
 * window, waits for the drive tree, picks the first disk's first child and moves to the options
 * page, which it saves. It then points the destination at a temporary folder, runs the scan to its
 * end, saves the results page and goes back three pages.
 */
#include "CarvingScreenshots.h"

#include <QEventLoop>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidgetItem>
#include <iostream>

#include "CCarvingWindow.h"
#include "CRawSearch.h"
#include "CStelvoDlg.h"
#include "CTreeClass.h"

namespace vantorell::gui {

namespace {

// A local event loop, so pending layouts and paints are processed before the next step or grab.
void Settle(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until done() or the time is up.
bool WaitUntil(const std::function<bool()>& done, int milliseconds) {
    QEventLoop loop;
    QTimer poll;
    // Polls every 50 ms. Either the condition or the time limit ends the loop, and done() is asked
    // again on return, so a late finish still counts.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    poll.start(50);
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    if (!done()) loop.exec();
    return done();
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

}  // namespace

bool SaveCarvingScreenshots(CStelvoDlg& mainWindow, const QDir& dir) {
    // The scan output goes into a folder that is removed when the function returns.
    QTemporaryDir output;
    if (!output.isValid()) return false;
    bool ok = true;
    const struct {
        int mode;
        const char* name;
    } shots[] = {{kModePhotoSearch, "photo-search"}, {kModeVideoSearch, "video-search"},
                 {kModeSignatureSearch, "signature-search"}};
    for (const auto& shot : shots) {
        mainWindow.OnGo(shot.mode);
        auto* window = dynamic_cast<CCarvingWindow*>(mainWindow.modeWindow());
        // A mode window that is not a CCarvingWindow ends the run at once, skipping the remaining
        // modes.
        if (!window) return false;
        WaitUntil([window] { return !window->treeBusy(); }, 20000);
        QTreeWidgetItem* physical = window->physicalDrivesItem();
        // With no disk under Physical Drives, no picture is saved for the mode and the run moves
        // on.
        if (physical->childCount() == 0) {  // nothing attached: the drive page is all there is
            window->OnBack();
            Settle(100);
            continue;
        }
        QTreeWidgetItem* disk = physical->child(0);
        window->driveTree()->setCurrentItem(disk->childCount() ? disk->child(0) : disk);
        Settle(100);
        window->OnNext();
        Settle(200);
        // Save comes before "&& ok", so every picture is attempted even after a failure.
        ok = Save(*window, dir, QString("%1-options.png").arg(shot.name)) && ok;
        window->destinationBox()->setText(output.path());
        bool finished = false;
        QObject::connect(window, &CCarvingWindow::scanFinished, window, [&finished] { finished = true; });
        window->OnNext();
        WaitUntil([&] { return finished; }, 120000);
        // Photo Search also waits for its thumbnails before the results grab.
        if (auto* photo = dynamic_cast<CRawSearch*>(window)) WaitUntil([photo] { return photo->thumbnailsSettled(); }, 20000);
        Settle(300);
        ok = Save(*window, dir, QString("%1-results.png").arg(shot.name)) && ok;
        window->OnBack();
        window->OnBack();
        window->OnBack();
        Settle(200);
    }
    return ok;
}

}  // namespace vantorell::gui
