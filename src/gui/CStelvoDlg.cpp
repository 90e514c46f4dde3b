/*
 * Builds the main window: one row per entry of kModes, each with a title, a description and a Go
 * button, plus About, Help and Exit. A Go press, or a command-line log, leads to OpenModeWindow.
 * That method makes the mode window through MakeModeWindow, disables the main window and places
 * the new window over it on screen; OnModeWindowClosed undoes all of this. modeWindow_ holds at
 * most one mode window at a time. The wait dialog runs from the start of OpenModeWindow until the
 * tree is built or the window closes. Closing the main window goes through OnExit's question and
 * ends the process through the services.
 */
#include "CStelvoDlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "CModeWindow.h"
#include "CWaitDlg.h"
#include "CaptionBand.h"
#include "GuiServices.h"
#include "UiTexts.h"
#include "common/Prompt.h"

namespace vantorell::gui {

namespace {

// One Go row: the mode number passed to OnGo and the texts shown beside the button.
struct ModeEntry {
    int mode;
    const char* title;
    const char* description;
};

constexpr ModeEntry kModes[] = {
    {kModeBasicSearch, "Basic Search",
     "Basic Search is quick and recovers data in most common data loss cases on the basis of fundamental partition "
     "parameters."},
    {kModeDeepSearch, "Deep Search",
     "Deep Search thoroughly scans the storage media to recover data even in complicated data loss cases. Deep "
     "Search may be slower than Basic Search."},
    {kModePhotoSearch, "Photo Search",
     "This mode uses signature search algorithm to find individual photo file regardless of file system structure "
     "of storage media."},
    {kModeVideoSearch, "Video Search",
     "Video Search mode searched for lost videos using signature search algorithm regardless of file system "
     "structure of storage media."},
    {kModeSignatureSearch, "Signature Search",
     "This mode uses signature search algorithm to find different file types regardless of file system structure "
     "of storage media."},
};

}  // namespace

CStelvoDlg::CStelvoDlg(GuiServices& services, QWidget* parent) : QWidget(parent), services_(services) {
    setObjectName("mainWindow");
    setWindowTitle(texts::kProductTitle);
    resize(860, 560);
    auto* outer = new QVBoxLayout(this);
    outer->addWidget(new CaptionBand(texts::kProductTitle, services_.fonts.captionFont));
    auto* modes = new QVBoxLayout;
    for (const ModeEntry& entry : kModes) {
        auto* title = new QLabel(entry.title);
        title->setFont(services_.fonts.bold);
        auto* description = new QLabel(entry.description);
        description->setWordWrap(true);
        auto* go = new QPushButton("Go");
        // The object name comes from the mode number, so each Go button can be found by its mode.
        go->setObjectName(QString("go%1").arg(entry.mode));
        go->setToolTip(QString("Start with '%1' mode").arg(entry.title));
        // go_ is indexed by the mode number.
        go_[entry.mode] = go;
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(title);
        texts->addWidget(description);
        auto* row = new QHBoxLayout;
        row->addLayout(texts, 1);
        row->addWidget(go, 0, Qt::AlignVCenter);
        modes->addLayout(row);
        // A stretch after each row spreads the rows evenly over the height.
        modes->addStretch(1);
        // The mode is captured by value, so each button opens its own mode.
        connect(go, &QPushButton::clicked, this, [this, mode = entry.mode] { OnGo(mode); });
    }
    outer->addLayout(modes, 1);
    auto* bottom = new QHBoxLayout;
    auto* about = new QPushButton("About Us");
    auto* help = new QPushButton("Need Help");
    auto* exit = new QPushButton("Exit");
    bottom->addWidget(about);
    bottom->addWidget(help);
    bottom->addStretch();
    bottom->addWidget(exit);
    outer->addLayout(bottom);
    connect(about, &QPushButton::clicked, this, &CStelvoDlg::OnAbout);
    connect(help, &QPushButton::clicked, this, &CStelvoDlg::OnHelp);
    connect(exit, &QPushButton::clicked, this, &CStelvoDlg::OnExit);
    wait_ = new CWaitDlg(this);
}

// Deletes a mode window that is still open when the main window goes; deleting a null pointer does
// nothing.
CStelvoDlg::~CStelvoDlg() { delete modeWindow_.data(); }

void CStelvoDlg::OnInitDialog() {
    AppState& state = services_.state;
    state.mode = kModeNone;
    state.selectionKind.clear();
    state.partitionsFound = 0;
    state.partitionSearchActive = 0;
    // The temporary folder is recorded here; the purge of temporary copies on exit reads it.
    state.tempPath = QDir::tempPath().toStdString();
    if (state.commandLineLog.empty()) return;
    const int mode = services_.peekLogMode ? services_.peekLogMode(state.commandLineLog) : 0;
    // Only Basic or Deep Search logs are accepted. Anything else, including the 0 that a missing
    // peekLogMode gives, shows the invalid-log message and forgets the log so no window loads it.
    if (mode != kModeBasicSearch && mode != kModeDeepSearch) {
        services_.prompt.message(texts::kInvalidLog);
        state.commandLineLog.clear();
        return;
    }
    state.mode = mode;
    OpenModeWindow();
}

void CStelvoDlg::OnGo(int mode) {
    if (modeWindow_ && modeWindow_->scanRunning()) return;
    if (modeWindow_) return;  // one mode window at a time
    services_.state.mode = mode;
    // A Go press clears any command-line log, so the new window starts without loading it.
    services_.state.commandLineLog.clear();
    OpenModeWindow();
}

void CStelvoDlg::OpenModeWindow() {
    if (modeWindow_) return;
    wait_->start();
    CModeWindow* window = MakeModeWindow(services_.state.mode, services_);
    // If MakeModeWindow gives null, the wait dialog is stopped and nothing opens.
    if (!window) {
        wait_->finish();
        return;
    }
    modeWindow_ = window;
    // Disabling the main window keeps its Go buttons from being pressed while a mode window is
    // open.
    setEnabled(false);
    connect(window, &CModeWindow::closedToMain, this, &CStelvoDlg::OnModeWindowClosed);
    connect(window, &CModeWindow::openModeRequested, this, [this](int mode) {
        // The log stays in AppState::commandLineLog; the new window loads it.
        const std::string log = services_.state.commandLineLog;
        // The old window is hidden at once and deleted later. The mode is set after
        // OnModeWindowClosed, because that call resets it to none.
        if (modeWindow_) modeWindow_->hide();
        OnModeWindowClosed();
        services_.state.mode = mode;
        services_.state.commandLineLog = log;
        OpenModeWindow();
    });
    // The wait dialog ends when the new window reports its tree built.
    connect(window, &CModeWindow::treeBuilt, wait_, &CWaitDlg::finish);
    // Centred over the main window, and kept on its screen (a 1000-pixel
    // mode window over a smaller main window would start left of the screen).
    QRect placed(QPoint(), window->size());
    placed.moveCenter(geometry().center());
    if (const QScreen* screen = this->screen()) {
        const QRect available = screen->availableGeometry();
        // The left edge is kept between the screen's left and the last position where the window
        // still fits. The outer max keeps that upper bound from falling below the left edge when
        // the window is wider than the screen. For example, with a screen 0..1279 wide, a
        // 1000-pixel window centred at x=200 starts at -300, and the allowed range is 0..280, so
        // it is clamped to 0.
        placed.moveLeft(std::clamp(placed.left(), available.left(),
                                   std::max(available.left(), available.right() + 1 - placed.width())));
        placed.moveTop(std::clamp(placed.top(), available.top(),
                                  std::max(available.top(), available.bottom() + 1 - placed.height())));
    }
    window->move(placed.topLeft());
    window->show();
    // Initialised after show(), matching the order the main window itself uses.
    window->OnInitDialog();
    emit modeWindowOpened(window);
}

void CStelvoDlg::OnModeWindowClosed() {
    wait_->finish();
    if (modeWindow_) {
        // deleteLater is used because this slot is reached from the window's own signals, while Qt
        // is still inside that window's emission.
        modeWindow_->deleteLater();
        modeWindow_ = nullptr;
    }
    services_.state.mode = kModeNone;
    setEnabled(true);
    // The main window is restored, raised and activated so the user comes back to the mode list.
    showNormal();
    raise();
    activateWindow();
}

void CStelvoDlg::OnExit() {
    showNormal();
    // A No answer leaves everything as it was.
    if (!services_.prompt.askYesNo(std::string("Do you want to exit from ") + texts::kProductTitle + "?")) return;
    wait_->finish();
    // Temporary copies are purged before exitProcess, which may never return.
    if (services_.purgeTempCopies) services_.purgeTempCopies();
    if (services_.exitProcess) services_.exitProcess(0);
}

void CStelvoDlg::closeEvent(QCloseEvent* event) {
    // The close is always refused here; only OnExit's confirmed path ends the program, through
    // exitProcess.
    event->ignore();
    OnExit();
}

void CStelvoDlg::OnAbout() {
    QMessageBox box(QMessageBox::Information, "About Us",
                    QString("%1\nVersion %2\n\nGets back lost and deleted files from phone storage, memory cards, "
                            "USB sticks and their images. It only ever reads the medium under recovery.")
                        .arg(texts::kProductTitle, QApplication::applicationVersion()),
                    QMessageBox::Ok, this);
    box.exec();
}

void CStelvoDlg::OnHelp() {
    QMessageBox box(QMessageBox::Information, "Need Help",
                    "Choose a recovery mode and press its Go button.\n\n"
                    "In the next window, select the card, its partition or its drive in the tree on the left and "
                    "press Next. A card that is not listed can be attached as an image with \"Attach Disk "
                    "Image...\" (for example one made with dd).\n\n"
                    "Basic Search is the quickest; try Deep Search when folders are missing, and Photo, Video or "
                    "Signature Search when the file system is damaged beyond repair.\n\n"
                    "Save the recovered files to another disk, never to the card you recover from.",
                    QMessageBox::Ok, this);
    box.exec();
}

}  // namespace vantorell::gui
