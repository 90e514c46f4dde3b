/*
 * Drives the application through its main window, the Basic and Deep Search windows and the
 * carving windows, grabbing a PNG of each into one folder and printing each saved path. Short
 * local event loops give the windows time to paint, and the drive tree time to fill, before each
 * grab. The exit code is 0 only when every save and both helper calls report success.
 */
#include "Screenshots.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QPixmap>
#include <QTimer>
#include <QTreeWidgetItem>
#include <iostream>

#include "CModeWindow.h"
#include "CarvingScreenshots.h"
#include "CStelvoDlg.h"
#include "CTreeClass.h"
#include "GuiPrompt.h"
#include "GuiServices.h"
#include "ResultScreenshots.h"

namespace vantorell::gui {

namespace {

// Runs a local event loop until the single-shot timer quits it, so pending paint and layout events
// are handled before the next grab.
void Settle(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Waits for treeBuilt or at most 20 seconds, whichever comes first; the result tells whether the
// tree is done, though the caller goes on either way.
bool WaitForTree(CModeWindow& window) {
    if (!window.treeBusy()) return true;
    QEventLoop loop;
    QObject::connect(&window, &CModeWindow::treeBuilt, &loop, &QEventLoop::quit);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    return !window.treeBusy();
}

// The first partition, else the first disk, else the first drive.
QTreeWidgetItem* FirstDriveItem(CModeWindow& window) {
    QTreeWidgetItem* physical = window.physicalDrivesItem();
    if (physical->childCount() > 0) {
        QTreeWidgetItem* disk = physical->child(0);
        return disk->childCount() > 0 ? disk->child(0) : disk;
    }
    QTreeWidgetItem* logical = window.logicalDrivesItem();
    // Null when there are neither disks nor logical drives; the caller then grabs the window with
    // no drive selected.
    return logical->childCount() > 0 ? logical->child(0) : nullptr;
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

int SaveScreenshots(CStelvoDlg& mainWindow, GuiServices& services, const QString& folder) {
    QDir dir(folder);
    if (!dir.mkpath(".")) {
        std::cerr << "Could not create " << folder.toStdString() << "\n";
        return 1;
    }
    // When the prompt is a GuiPrompt, every question shown during the run is printed and answered
    // at once, so no modal question blocks it.
    if (auto* prompt = dynamic_cast<GuiPrompt*>(&services.prompt))
        prompt->setResponder([](const std::string&, const std::string& text) {
            std::cout << "message: " << text << "\n";
            return PromptAnswer{1, false};  // No / the second choice
        });
    mainWindow.show();
    mainWindow.OnInitDialog();
    Settle(300);
    bool ok = Save(mainWindow, dir, "main-window.png");

    const struct {
        int mode;
        const char* file;
    } shots[] = {{1, "basic-search.png"}, {2, "deep-search.png"}};
    for (const auto& shot : shots) {
        mainWindow.OnGo(shot.mode);
        CModeWindow* window = mainWindow.modeWindow();
        // A mode window missing after OnGo ends the run with exit code 1 at once.
        if (!window) return 1;
        WaitForTree(*window);
        Settle(200);
        if (QTreeWidgetItem* item = FirstDriveItem(*window)) window->driveTree()->setCurrentItem(item);
        Settle(300);
        // Save comes before && ok, so a failed earlier picture does not skip the later ones.
        ok = Save(*window, dir, shot.file) && ok;
        if (window->noDeviceWindow()) ok = Save(*window->noDeviceWindow(), dir, "no-device.png") && ok;
        ok = SaveResultScreenshots(*window, dir) && ok;
        window->OnBack();
        Settle(200);
    }
    ok = SaveCarvingScreenshots(mainWindow, dir) && ok;
    return ok ? 0 : 1;
}

}  // namespace vantorell::gui
