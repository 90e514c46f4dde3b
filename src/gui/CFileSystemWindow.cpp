/*
 * Runs a file-system recovery scan, then lets the user browse, preview, open and save what it
 * found, and save or load the findings as a recovery log. Long work runs on separate workers
 * (scan, listing, file open or preview, save, log) while the window thread keeps the widgets.
 * Workers report back through queued calls, progress bridges, or shared results that the done
 * callbacks read once the worker has ended. A listing feeds rows into a mutex-guarded queue that
 * the window drains in slices into the table, whose column 0 carries each row's index into rows_
 * so that sorting and filtering never lose track of the data. Saving checks the destination
 * against the source device, plans on the worker and writes with counting and saving dialogs; the
 * destructor stops every worker before the members they use go.
 */
#include "CFileSystemWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImageReader>
#include <QItemSelection>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <cstdio>

#include "CAdviceWindows.h"
#include "CDestNotice.h"
#include "CHideColumn.h"
#include "CPopulate.h"
#include "CResultTree.h"
#include "CTreeClass.h"
#include "GuiServices.h"
#include "ProgressBridge.h"
#include "ResultTreeModel.h"
#include "SaveWindows.h"
#include "UiTexts.h"
#include "common/Progress.h"
#include "common/Prompt.h"
#include "common/FileTypes.h"
#include "common/Text.h"
#include "fsrecovery/BasicSearch.h"
#include "storage/GoneMedia.h"
#include "output/FolderPath.h"
#include "output/OpenRecoveredFile.h"
#include "output/OutputFile.h"
#include "storage/FormatSize.h"

namespace vantorell::gui {

namespace {

// Status text that EnterScanningState puts up until the scan's own status messages arrive through
// the bridge.
constexpr const char* kValidatingPartition = "Validating Partition ...";
// Shown by RefuseSaveWhileBusy when the window has no results yet, whether Save was clicked or
// chosen from the tree menu.
constexpr const char* kSaveNotAvailable =
    "Saving function is not available at this step.\n\nTo save recovered data, first you need to scan the drive and "
    "recover the lost data.\n\nSelect the Drive from tree and click next to continue.";
// Shown by RefuseSaveWhileBusy while a scan or a listing is still running.
constexpr const char* kSaveWhileScanning =
    "Disk scanning process is still going on.\n\nTo save recovered data, please allow the scanning process to be "
    "completed.";
// Shown when neither a tick in the tree nor a selected, shown list row gives anything to save.
constexpr const char* kNothingTicked = "No item has been selected. Please select the item you want to save from left panel.";
// The cleaned absolute path is appended after it when the destination cannot be made or is not a
// directory.
constexpr const char* kDestinationNotCreated = "The destination folder could not be created: ";
constexpr const char* kOpenContainingFolderText = "Open Containing Folder";

// Forwards a scan's progress to the frame (bar, counter, total) and to the
// window's own status line and rate.
class TeeProgress final : public ProgressSink {
public:
    // Holds references only: both sinks must outlive the tee, which StartModeScan keeps on the
    // scan worker's stack for the length of RunScan.
    TeeProgress(ProgressSink& frame, ProgressSink& window) : frame_(frame), window_(window) {}
    // Range and value go to both sides, so the frame's bar and the window's rate (OnScanRange,
    // OnScanValue) see the same numbers.
    void progressRange(std::uint64_t total) override {
        frame_.progressRange(total);
        window_.progressRange(total);
    }
    void progressValue(std::uint64_t done) override {
        frame_.progressValue(done);
        window_.progressValue(done);
    }
    // Percent and counter text reach only the frame and status text only the window; the total
    // goes to both because OnScanValue tests it to decide whether a rate is shown.
    void progressPercent(int percent) override { frame_.progressPercent(percent); }
    void counterText(const std::string& text) override { frame_.counterText(text); }
    void totalText(const std::string& text) override {
        frame_.totalText(text);
        window_.totalText(text);
    }
    void statusText(const std::string& text) override { window_.statusText(text); }

private:
    ProgressSink& frame_;
    ProgressSink& window_;
};

// Hands a recovered copy to the desktop on the window thread.
class DesktopShell final : public ShellOpener {
public:
    // The opener runs on the thread of context, which is the window; the worker that calls open or
    // openWith blocks until it has returned.
    DesktopShell(QObject* context, CFileSystemWindow::DesktopOpener opener)
        : context_(context), opener_(std::move(opener)) {}
    Result open(const std::string& path) override {
        bool opened = false;
        const QString file = QString::fromStdString(path);
        // Blocking lets the lambda capture the local flag and path by reference; open must be
        // called from a thread other than context's, since a blocking queued call made on that
        // same thread deadlocks.
        QMetaObject::invokeMethod(
            context_, [&] { opened = opener_(file); }, Qt::BlockingQueuedConnection);
        // A false from the opener is reported as no program for the file.
        return opened ? Result::Opened : Result::NoProgram;
    }
    void openWith(const std::string& path) override {
        // No program takes the file: show it in its folder instead.
        const QString folder = QFileInfo(QString::fromStdString(path)).absolutePath();
        // The opener's result is ignored here, so if the folder cannot be shown either, nothing
        // more is tried.
        QMetaObject::invokeMethod(
            context_, [&] { opener_(folder); }, Qt::BlockingQueuedConnection);
    }

private:
    QObject* context_;
    CFileSystemWindow::DesktopOpener opener_;
};

// Extracts without opening: the preview decodes the copy itself.
class NoShell final : public ShellOpener {
public:
    // Reporting Opened without launching anything makes OpenRecoveredFile hand back the extracted
    // path, which StartPreview then decodes and removes.
    Result open(const std::string&) override { return Result::Opened; }
    void openWith(const std::string&) override {}
};

// Short converter for the UTF-8 std::string texts of the core code.
QString Q(const std::string& text) { return QString::fromStdString(text); }

// A role of its own, because Qt::UserRole on column 0 already holds the row's index into rows_.
constexpr int kSortRole = Qt::UserRole + 1;

// A cell that sorts by its key, not by what it shows ("1.5 MB", "05-MAR-2021").
class SortableItem final : public QTableWidgetItem {
public:
    using QTableWidgetItem::QTableWidgetItem;
    // Plain string comparison of the keys built by FileListSortKey; the keys are shaped so that
    // text order is the wanted order, such as a zero-padded size.
    bool operator<(const QTableWidgetItem& other) const override {
        return data(kSortRole).toString() < other.data(kSortRole).toString();
    }
};

// "05-MAR-2021" as "20210305" (any case of the month); the text itself when
// it is no such date.
QString DateKey(const QString& date) {
    // Month names in upper case; the input month is upper-cased before the lookup, so "mar" and
    // "Mar" match as well.
    static const QStringList kMonths = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                        "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    const QStringList parts = date.trimmed().split('-');
    // Anything that does not split into exactly three parts on dashes is returned as it stands.
    if (parts.size() != 3) return date;
    // A month not in the list gives indexOf -1 and so month 0: "05-XYZ-2021" becomes "20210005",
    // not the text itself.
    const int month = kMonths.indexOf(parts[1].toUpper()) + 1;
    bool dayOk = false, yearOk = false;
    const int day = parts[0].toInt(&dayOk);
    const int year = parts[2].toInt(&yearOk);
    // Day and year must both parse as integers, otherwise the original text is kept.
    if (!dayOk || !yearOk) return date;
    // "05-MAR-2021" traces to day 5, month 2 + 1 = 3, year 2021 and the key "20210305", so string
    // order matches date order for four-digit years.
    return QString::asprintf("%04d%02d%02d", year, month, day);
}

}  // namespace

// The order matters: FileListRowPasses treats index 0 as no kind filter and maps indexes 1 to 6
// onto its own table of kinds in this same order.
QStringList FileKindFilterNames() {
    return {"All kinds", "Pictures", "Videos", "Audio", "Documents", "Archives", "Other"};
}

// The size of a file row (0 for a folder).
namespace {
// A row without a file record, as a folder has, counts as size 0.
std::uint64_t RowSize(const FileListRow& row) { return row.file ? row.file->size : 0; }
}  // namespace

QString FileListSortKey(const FileListRow& row, int column) {
    // Folders get "0 " and files "1 ", so in ascending order every folder comes before every file
    // whichever column sorts.
    const QString rank = row.folder ? "0 " : "1 ";
    const auto cell = [&](int c) { return Q(row.cells[static_cast<std::size_t>(c)]); };
    switch (column) {
    // The size is zero-padded to 20 digits so that text order is numeric order: 1536 bytes gives
    // "1 00000000000000001536", which sorts after 999 bytes' "1 00000000000000000999".
    case 2: return rank + QString::asprintf("%020llu", static_cast<unsigned long long>(RowSize(row)));
    // The date column sorts by date key then time, and the time column by time then date, so ties
    // fall back on the other column.
    case 3: return rank + DateKey(cell(3)) + " " + cell(4);
    case 4: return rank + cell(4) + " " + DateKey(cell(3));
    // Column 1 breaks ties by the name in column 0; every text key is lower-cased so that sorting
    // ignores case.
    case 1: return rank + cell(1).toLower() + " " + cell(0).toLower();
    default: return rank + cell(column).toLower();
    }
}

// Keeps a row only when it passes all three filters in turn: deleted-only, kind and name.
bool FileListRowPasses(const FileListRow& row, bool deletedOnly, int kind, const QString& name) {
    if (deletedOnly && !row.deleted) return false;
    // Kind index 0 means all kinds; any other index drops folders, drops indexes above 6, and
    // compares the kind derived from the name in column 0.
    if (kind > 0) {
        static const FileKind kKinds[] = {FileKind::Picture,  FileKind::Video,   FileKind::Audio,
                                          FileKind::Document, FileKind::Archive, FileKind::Other};
        if (row.folder || kind > 6) return false;
        if (FileKindOf(row.cells[0]) != kKinds[kind - 1]) return false;
    }
    // The name filter is trimmed and matched case-insensitively anywhere in the name; an empty or
    // blank filter passes every row.
    const QString wanted = name.trimmed();
    return wanted.isEmpty() || Q(row.cells[0]).contains(wanted, Qt::CaseInsensitive);
}

// Takes done and total in sectors, counted at 512 bytes each, and the seconds since the range was
// set.
QString ScanRateText(std::uint64_t done, std::uint64_t total, double seconds) {
    // Empty for the first half second and while done is 0; the latter also keeps sectorsPerSecond
    // from being zero in the division below.
    if (seconds < 0.5 || done == 0) return {};
    // Example: 2,048,000 sectors in 10 seconds is 1,048,576,000 bytes, or 104,857,600 bytes a
    // second, shown as "100.0 MB/s" with MB taken as 1,048,576 bytes.
    const double bytesPerSecond = static_cast<double>(done) * 512.0 / seconds;
    const double sectorsPerSecond = static_cast<double>(done) / seconds;
    // With a total of 4,096,000 sectors, the 2,048,000 left at 204,800 sectors a second give 10
    // seconds and "00:10 left"; a done at or past total gives 0.
    const double left = total > done ? static_cast<double>(total - done) / sectorsPerSecond : 0.0;
    const auto leftSeconds = static_cast<long long>(left + 0.5);
    // Rounded to whole seconds; from one hour on the hours are shown, so 3725 seconds reads
    // "1:02:05" and 125 seconds "02:05".
    QString leftText = leftSeconds >= 3600 ? QString::asprintf("%lld:%02lld:%02lld", leftSeconds / 3600,
                                                               leftSeconds / 60 % 60, leftSeconds % 60)
                                           : QString::asprintf("%02lld:%02lld", leftSeconds / 60, leftSeconds % 60);
    return QString::asprintf("%.1f MB/s, ", bytesPerSecond / 1048576.0) + leftText + " left";
}

// An empty folder gives an empty text, so nothing is added when no destination is known.
QString SavedToText(const QString& folder) {
    return folder.isEmpty() ? QString() : "Destination folder: " + folder;
}

bool IsPreviewable(const QString& fileName) {
    // The picture suffixes that may be previewed; the suffix is lower-cased before the lookup, so
    // "IMG.JPG" counts.
    static const QStringList kPictures = {"jpg", "jpeg", "jpe", "png", "gif", "bmp", "webp", "tif", "tiff"};
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (!kPictures.contains(suffix)) return false;
    // Only the formats this Qt can decode.
    const QList<QByteArray> formats = QImageReader::supportedImageFormats();
    // "jpe" is not looked up itself but is accepted whenever the jpeg format is supported.
    return formats.contains(suffix.toLatin1()) || (suffix == "jpe" && formats.contains("jpeg"));
}

CFileSystemWindow::CFileSystemWindow(GuiServices& services, int mode, QWidget* parent)
    : CModeWindow(services, mode, parent) {
    // The default opener hands a local path to the desktop as a file URL; it is a member so it can
    // be replaced, and both DesktopShell and OnOpenSavedFolder go through it.
    desktopOpener_ = [](const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
    // Likewise replaceable; RunSave calls it and treats an empty answer as a cancel.
    chooseDestination_ = [this] { return DefaultChooseDestination(); };
    BuildResultPage();
    // EnterScanningState adds one to this count for each scan started in this window.
    state().resultCount[static_cast<std::size_t>(windowIndex())] = 0;  // a new window has no results
    // A log named on the command line is loaded only after the drive tree exists
    // (OnTreeBuiltForLog).
    connect(this, &CModeWindow::treeBuilt, this, &CFileSystemWindow::OnTreeBuiltForLog);
}

CFileSystemWindow::~CFileSystemWindow() {
    // The workers use this window's members: stop them while those live.
    abandon_.request_stop();
    saveJob_.requestStop();
    openJob_.requestStop();
    populateWorker_.stopAndWait();
    fileWorker_.stopAndWait();
    saveWorker_.stopAndWait();
    logWorker_.stopAndWait();
    // The frame's own workers are stopped last.
    StopFrameWorkers();
}

void CFileSystemWindow::BuildResultPage() {
    // The widgets are parented through the layouts they are added to; the whole page goes to
    // setResultWidget at the end.
    auto* page = new QWidget;
    page->setObjectName("resultPage");
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    splitter_ = new QSplitter(Qt::Horizontal);
    // The model reads tree_ directly, so each change to tree_ elsewhere is followed by reload or
    // refresh.
    model_ = new ResultTreeModel(tree_, this);
    resultTree_ = new CResultTree;
    resultTree_->setObjectName("resultTree");
    resultTree_->setResultModel(model_);
    splitter_->addWidget(resultTree_);

    auto* right = new QWidget;
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    folderFrame_ = new QGroupBox("Current Folder");
    auto* frameLayout = new QVBoxLayout(folderFrame_);
    folderPath_ = new QLabel;
    folderPath_->setObjectName("folderPath");
    // Plain text, so a folder name holding markup characters is shown as it is.
    folderPath_->setTextFormat(Qt::PlainText);
    folderPath_->setWordWrap(true);
    frameLayout->addWidget(folderPath_);
    rightLayout->addWidget(folderFrame_);

    auto* filterBar = new QHBoxLayout;
    deletedOnly_ = new QCheckBox("Deleted only");
    deletedOnly_->setObjectName("deletedOnly");
    kindFilter_ = new QComboBox;
    kindFilter_->setObjectName("kindFilter");
    kindFilter_->addItems(FileKindFilterNames());
    nameFilter_ = new QLineEdit;
    nameFilter_->setObjectName("nameFilter");
    nameFilter_->setPlaceholderText("Name contains...");
    nameFilter_->setClearButtonEnabled(true);
    selectShown_ = new QPushButton("Select all shown");
    selectShown_->setObjectName("selectAllShown");
    filterBar->addWidget(deletedOnly_);
    filterBar->addWidget(kindFilter_);
    filterBar->addWidget(nameFilter_, 1);
    filterBar->addWidget(selectShown_);
    rightLayout->addLayout(filterBar);

    auto* listAndPreview = new QSplitter(Qt::Horizontal);
    // The file list's columns are made and remade by ResetFileList, not here.
    list_ = new CHideColumn;
    list_->setObjectName("fileList");
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    // Extended selection lets Save act on several rows at once; SelectedListedRows drops any that
    // the filter has hidden.
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->SetSelectMarkOnFocus(true);
    list_->setIconSize(QSize(16, 16));
    listAndPreview->addWidget(list_);
    auto* previewPanel = new QWidget;
    auto* previewLayout = new QVBoxLayout(previewPanel);
    previewLayout->setContentsMargins(4, 0, 0, 0);
    preview_ = new QLabel;
    preview_->setObjectName("preview");
    preview_->setAlignment(Qt::AlignCenter);
    // The preview box never goes below 160 by 120, the same floor StartPreview scales pictures
    // into.
    preview_->setMinimumSize(160, 120);
    preview_->setFrameShape(QFrame::StyledPanel);
    previewCaption_ = new QLabel;
    previewCaption_->setWordWrap(true);
    previewCaption_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    previewCaption_->setTextFormat(Qt::PlainText);
    previewLayout->addWidget(preview_, 1);
    previewLayout->addWidget(previewCaption_);
    listAndPreview->addWidget(previewPanel);
    listAndPreview->setStretchFactor(0, 3);
    listAndPreview->setStretchFactor(1, 1);
    rightLayout->addWidget(listAndPreview, 1);

    counts_ = new QLabel;
    counts_->setObjectName("counts");
    shownCounts_ = new QLabel;
    shownCounts_->setObjectName("shownCounts");
    auto* countsRow = new QHBoxLayout;
    countsRow->addWidget(counts_);
    countsRow->addStretch();
    countsRow->addWidget(shownCounts_);
    rightLayout->addLayout(countsRow);
    splitter_->addWidget(right);
    splitter_->setStretchFactor(0, 1);
    splitter_->setStretchFactor(1, 3);
    // Starting sizes for the tree against the right side, and for list against preview; the
    // stretch factors only share out later resizing.
    splitter_->setSizes({240, 740});
    listAndPreview->setSizes({540, 190});
    list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 8);
    outer->addWidget(splitter_, 1);

    auto* bottom = new QHBoxLayout;
    status_ = new QLabel;
    status_->setObjectName("statusLine");
    rate_ = new QLabel;
    rate_->setObjectName("rate");
    bottom->addWidget(status_, 1);
    bottom->addWidget(rate_);
    openFolder_ = new QPushButton(kOpenContainingFolderText);
    openFolder_->setObjectName("openContainingFolder");
    // Shown only after a save whose folder exists (OnSaveDone).
    openFolder_->hide();
    bottom->addWidget(openFolder_);
    save_ = new QPushButton("Save");
    loadLog_ = new QPushButton("Load Log");
    saveLog_ = new QPushButton("Save Log");
    bottom->addWidget(loadLog_);
    bottom->addWidget(saveLog_);
    bottom->addWidget(save_);
    outer->addLayout(bottom);
    setResultWidget(page);

    // The status bridge is the window-side ProgressSink handed to workers; its signals are
    // connected queued so that the labels change only on the window thread.
    statusBridge_ = new ProgressBridge(this);
    saveBridge_ = new SaveProgressBridge(this);
    connect(statusBridge_, &ProgressBridge::statusChanged, this, &CFileSystemWindow::OnStatus, Qt::QueuedConnection);
    connect(statusBridge_, &ProgressBridge::rangeChanged, this, &CFileSystemWindow::OnScanRange, Qt::QueuedConnection);
    connect(statusBridge_, &ProgressBridge::valueChanged, this, &CFileSystemWindow::OnScanValue, Qt::QueuedConnection);
    // The total text is only kept; OnScanValue reads it to decide whether a rate belongs with the
    // value.
    connect(statusBridge_, &ProgressBridge::totalChanged, this, [this](const QString& text) { totalText_ = text; },
            Qt::QueuedConnection);

    connect(resultTree_, &CResultTree::itemSelected, this, &CFileSystemWindow::OnResultSelected);
    connect(resultTree_, &QWidget::customContextMenuRequested, this, &CFileSystemWindow::OnTreeContextMenu);
    connect(list_, &QWidget::customContextMenuRequested, this, &CFileSystemWindow::OnListContextMenu);
    // The clicked table row is mapped to its index in rows_, since sorting moves table rows away
    // from listing order.
    connect(list_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { OnOpenRow(ListedRowOf(row)); });
    connect(list_, &QTableWidget::currentCellChanged, this, &CFileSystemWindow::OnCurrentRowChanged);
    // Reads false when no scan runs, so a click outside a scan clears the mark rather than setting
    // it.
    connect(stopButton(), &QPushButton::clicked, this, [this] { scanStopped_ = scanRunning(); });
    connect(save_, &QPushButton::clicked, this, &CFileSystemWindow::OnSave);
    // Each filter change re-checks every row of the table.
    connect(deletedOnly_, &QCheckBox::toggled, this, [this] { ApplyFilter(); });
    connect(kindFilter_, &QComboBox::currentIndexChanged, this, [this] { ApplyFilter(); });
    connect(nameFilter_, &QLineEdit::textChanged, this, [this] { ApplyFilter(); });
    connect(selectShown_, &QPushButton::clicked, this, &CFileSystemWindow::SelectAllShown);
    // The first click on a column header sorts by it; later ones turn the order.
    connect(list_->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
        // Once sorting is on, this returns at once and the view's own header handling turns the
        // order.
        if (list_->isSortingEnabled()) return;
        list_->setSortingEnabled(true);
        list_->sortByColumn(column, Qt::AscendingOrder);
    });
    // Keeps the "selected" figure of the counts line current.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CFileSystemWindow::ShowShownCounts);
    connect(openFolder_, &QPushButton::clicked, this, &CFileSystemWindow::OnOpenSavedFolder);
    connect(saveLog_, &QPushButton::clicked, this, &CFileSystemWindow::OnSaveLog);
    connect(loadLog_, &QPushButton::clicked, this, &CFileSystemWindow::OnLoadLog);
    // A log can be loaded before any scan, from the drive page.
    driveLoadLog_ = new QPushButton("Load Log");
    driveLoadLog_->setObjectName("driveLoadLog");
    addTreeButton(driveLoadLog_);
    connect(driveLoadLog_, &QPushButton::clicked, this, &CFileSystemWindow::OnLoadLog);
}

bool CFileSystemWindow::busy() const {
    // True while any of the five kinds of work runs; OnListSave refuses while it is.
    return scanRunning() || populateWorker_.running() || saveWorker_.running() || fileWorker_.running() ||
           logWorker_.running();
}

// ---------------------------------------------------------------------------
// Scanning

void CFileSystemWindow::StartModeScan() {
    // The widgets and per-scan state are reset on the window thread before the worker starts.
    EnterScanningState();
    ProgressBridge* bridge = statusBridge_;
    // Written by the worker after the scan and read by the done callback; shared ownership keeps
    // it alive for both lambdas.
    auto gone = std::make_shared<std::vector<std::string>>();
    const bool started = StartScanWorker(
        [this, bridge, gone](std::stop_token stop, ProgressSink& frame, Prompt& prompt) {
            TeeProgress tee(frame, *bridge);
            // One open of the medium for the whole scan: a card pulled out or
            // an image removed meanwhile is seen as gone, not as empty.
            const DeviceMap::Hold hold(state().deviceMap);
            // RunScan is the mode's own scan, such as CBasicSearch::RunScan below.
            RunScan(stop, tee, prompt);
            *gone = GoneMedia(state().deviceMap, state().devicePath);
        },
        [this, gone] { OnScanDone(*gone); });
    // When the worker could not start, the done handler runs at once with no gone media, so the
    // window leaves the scanning state.
    if (!started) OnScanDone({});
}

bool CFileSystemWindow::MediumGone() const {
    // Asked on the scan worker, before the scan's own message about
    // unreadable sectors: those of a medium that went away are not damage.
    return !GoneMedia(state().deviceMap, state().devicePath).empty();
}

void CFileSystemWindow::EnterScanningState() {
    AppState& s = state();
    const int w = windowIndex();
    // Everything from the last results goes first: tree, model, browser position, rows and list.
    tree_.clear();
    model_->reload();
    browser_ = {};
    rows_.clear();
    s.adviceState[static_cast<std::size_t>(w)] = 0;
    s.contentFound = false;
    logSaved_ = false;
    scanStopped_ = false;
    goneText_.clear();
    ResetFileList();
    folderFrame_->hide();
    counts_->clear();
    preview_->clear();
    previewCaption_->clear();
    previewedFile_.clear();
    showDrivePanel(false);
    showResultPage(true);
    resultTree_->setEnabled(false);
    SetResultButtonsEnabled(false);
    status_->setText(kValidatingPartition);
    status_->setToolTip({});
    openFolder_->hide();
    rate_->clear();
    totalText_.clear();
    rateTotal_ = 0;
    // The frame's counter starts at the target's first sector until the scan reports its own
    // count.
    counterLabel()->setText(QString::number(s.target.startSector));
    totalLabel()->clear();
    // One more for each scan, counting from 0 after construction.
    s.resultCount[static_cast<std::size_t>(w)] += 1;
    setFocus();
}

void CFileSystemWindow::OnStatus(const QString& text) { status_->setText(text); }

void CFileSystemWindow::OnScanRange(qulonglong total) {
    // The clock restarts with each new range, so rate and time left count from the start of the
    // current range.
    rateTotal_ = total;
    rateStart_ = std::chrono::steady_clock::now();
}

void CFileSystemWindow::OnScanValue(qulonglong done) {
    // Throughput only while sectors are read (the scans then show their
    // "sectors scanned of total" text).
    if (!totalText_.startsWith("sectors scanned") || rateTotal_ == 0) {
        // Before any range, or while the scan shows some other total text, the rate line is
        // emptied.
        rate_->clear();
        return;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - rateStart_).count();
    rate_->setText(ScanRateText(done, rateTotal_, seconds));
}

void CFileSystemWindow::OnScanDone(const std::vector<std::string>& gone) {
    // After Stop the advice is due only when nothing was found (the listing
    // decides); what was found stays, and the status line says so. A medium
    // that went away during the scan is said instead: what the scan found
    // stays, but "nothing found" would not be true.
    goneText_ = Q(NoLongerAvailableText(gone));
    // The stopped notice waits for the root listing (OnListingDone) and is dropped when a gone
    // medium takes its place.
    stopNoticeDue_ = scanStopped_ && goneText_.isEmpty();
    // A tree left empty gets a root item so there is always something to select and list.
    if (tree_.empty()) tree_.insertItem(kNoTreeItem, kRootText);
    model_->reload();
    status_->clear();
    rate_->clear();
    counterLabel()->clear();
    totalLabel()->clear();
    progressBar()->setValue(0);
    resultTree_->setEnabled(true);
    // The root is expanded and made current; its listing follows from that.
    const QModelIndex root = model_->indexOf(tree_.firstItem());
    resultTree_->expand(root);
    setHelpText(texts::kStepBrowseResults);
    SetResultButtonsEnabled(true);
    // Hidden again by the frame when it re-enables its drive buttons.
    showResultPage(true);
    nextButton()->setEnabled(false);
    // Clearing the last listed item keeps OnResultSelected from skipping the root as already
    // listed.
    browser_.lastPopulated = kNoTreeItem;
    if (!goneText_.isEmpty()) {
        status_->setText(goneText_ + " What the scan found is listed; it may be incomplete.");
        status_->setToolTip(goneText_);
    }
    emit scanFinished();
    resultTree_->setFocus();
    // When the root is already current, setting it again changes nothing, so the listing is
    // started directly.
    if (resultTree_->currentIndex() == root)
        OnResultSelected(tree_.firstItem());
    else
        resultTree_->setCurrentIndex(root);
    // The message comes last, after the tree and status line are in place.
    if (!goneText_.isEmpty())
        services().prompt.message(goneText_.toStdString() +
                                  " What the scan found is listed, but it may be incomplete. Attach the device "
                                  "again and search again for the rest.");
}

void CFileSystemWindow::SetResultButtonsEnabled(bool enabled) {
    save_->setEnabled(enabled);
    saveLog_->setEnabled(enabled);
    loadLog_->setEnabled(enabled);
    // Back follows the same switch, so it stays off from EnterScanningState, StartLogLoad and
    // OnSaveLog until their ends turn it on again.
    backButton()->setEnabled(enabled);
}

void CFileSystemWindow::OnBack() {
    // The four workers use tree_ and rows_; the scan is not checked here because Back is already
    // disabled while it runs.
    if (populateWorker_.running() || saveWorker_.running() || fileWorker_.running() || logWorker_.running()) {
        services().prompt.message(texts::kBackRefused);
        return;
    }
    CModeWindow::OnBack();
}

void CFileSystemWindow::DropModeResults() {
    AppState& s = state();
    // Dropping the results also clears the state's tables, which EnterScanningState and
    // StartLogLoad leave alone.
    s.tables.clearAll();
    tree_.clear();
    model_->reload();
    browser_ = {};
    rows_.clear();
    ResetFileList();
    counts_->clear();
    folderPath_->clear();
    preview_->clear();
    previewCaption_->clear();
    previewedFile_.clear();
    logSaved_ = false;
    openFolder_->hide();
    showDrivePanel(true);
    nextButton()->setEnabled(true);
}

// ---------------------------------------------------------------------------
// The result browser

void CFileSystemWindow::ResetFileList() {
    // The rows go first, then every column from the last one down.
    list_->setRowCount(0);
    while (list_->columnCount() > 0) list_->DeleteColumn(list_->columnCount() - 1);
    // Deep Search gets its own column names.
    const std::vector<std::string> names = FileListColumnNames(mode() == kModeDeepSearch);
    // Narrow enough that Date and Time show beside the preview at the
    // window's first size.
    const int widths[] = {190, 95, 70, 90, 65};
    for (std::size_t c = 0; c < names.size(); ++c)
        list_->InsertColumn(static_cast<int>(c), Q(names[c]), c < 5 ? widths[c] : 0);
    for (int c = 5; c < static_cast<int>(names.size()); ++c) list_->HideColumn(c);
    list_->horizontalHeader()->setStretchLastSection(false);
    // In listing order until a column header is clicked.
    list_->setSortingEnabled(false);
    // Sort indicator -1 shows no arrow, matching the unsorted listing order.
    list_->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    list_->horizontalHeader()->setSortIndicatorShown(true);
    list_->horizontalHeader()->setSectionsClickable(true);
    ShowShownCounts();
}

void CFileSystemWindow::ApplyFilter(int fromTableRow) {
    const bool deletedOnly = deletedOnly_->isChecked();
    const int kind = kindFilter_->currentIndex();
    const QString name = nameFilter_->text();
    // Painting is held off while rows are hidden or shown, and turned back on once at the end.
    list_->setUpdatesEnabled(false);
    // A negative start counts as 0; TakeRows passes the first new row so that only rows just added
    // are checked.
    for (int row = std::max(0, fromTableRow); row < list_->rowCount(); ++row) {
        const int listed = ListedRowOf(row);
        // A row whose listed index cannot be found is hidden.
        const bool shown =
            listed >= 0 && FileListRowPasses(rows_[static_cast<std::size_t>(listed)], deletedOnly, kind, name);
        list_->setRowHidden(row, !shown);
    }
    list_->setUpdatesEnabled(true);
    ShowShownCounts();
}

int CFileSystemWindow::shownRowCount() const {
    int shown = 0;
    // Walks the whole table on each call.
    for (int row = 0; row < list_->rowCount(); ++row) shown += list_->isRowHidden(row) ? 0 : 1;
    return shown;
}

void CFileSystemWindow::ShowShownCounts() {
    const int total = list_->rowCount();
    // Hidden rows do not count as selected.
    const auto selected = static_cast<int>(SelectedListedRows().size());
    shownCounts_->setText(QString("%1 of %2 shown, %3 selected").arg(shownRowCount()).arg(total).arg(selected));
}

void CFileSystemWindow::SelectAllShown() {
    QItemSelection selection;
    const int columns = list_->columnCount();
    // With no columns there is no cell to end a range on.
    if (columns == 0) return;
    // Whole runs of shown rows, one range each.
    for (int row = 0; row < list_->rowCount();) {
        if (list_->isRowHidden(row)) {
            ++row;
            continue;
        }
        int last = row;
        while (last + 1 < list_->rowCount() && !list_->isRowHidden(last + 1)) ++last;
        selection.select(list_->model()->index(row, 0), list_->model()->index(last, columns - 1));
        row = last + 1;
    }
    // The old selection is replaced, so hidden rows selected before are dropped.
    list_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    list_->setFocus();
}

void CFileSystemWindow::OnResultSelected(TreeItemId item) {
    // Nothing is listed while the no-device window shows, or while a listing, a partition search
    // or tree work runs.
    if (noDeviceWindow() && noDeviceWindow()->isVisible()) return;
    if (populateWorker_.running() || partitionSearchRunning() || treeBusy()) return;
    if (scanRunning()) {
        // During a scan the tree is not browsed, so the current index is cleared again.
        resultTree_->selectionModel()->clearCurrentIndex();
        return;
    }
    if (item == kNoTreeItem || !tree_.valid(item)) return;
    // Only the root is skipped when already listed; any other folder is listed afresh each time it
    // is selected.
    if (item == browser_.lastPopulated && item == tree_.firstItem()) return;
    StartListing(item);
}

void CFileSystemWindow::StartListing(TreeItemId item) {
    // An open or a preview switches nothing the listing needs, but in Deep
    // Search the listing switches the volume parameters: let it end first.
    StopFileWorker();
    // Restored in OnListingDone; each set here needs that one restore.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // A progress window left from an earlier listing is hidden and deleted later.
    if (populate_) {
        populate_->hide();
        populate_->deleteLater();
    }
    populate_ = new CPopulate(this);
    populate_->setText(CPopulate::kText);
    if (isMinimized()) showNormal();
    populate_->adjustSize();
    populate_->move(geometry().center() - populate_->rect().center());
    connect(populate_, &CPopulate::cancelRequested, this, [this] { populateWorker_.requestStop(); });
    // Shown once the listing takes longer than a glance, so that quick
    // folders do not flash a window.
    QTimer::singleShot(250, populate_, [this, window = populate_] {
        if (window && populateWorker_.running()) {
            window->show();
            window->raise();
        }
    });

    // The queue and flag are reset under the lock, so the first row of this listing posts a new
    // TakeRows.
    rows_.clear();
    {
        std::lock_guard lock(pendingMutex_);
        pendingRows_.clear();
        rowsPosted_ = false;
    }
    list_->setRowCount(0);
    ShowCounts(0, 0);
    ShowShownCounts();
    folderPath_->clear();
    preview_->clear();
    previewCaption_->clear();
    previewedFile_.clear();
    resultTree_->setEnabled(false);

    AppState& s = state();
    ListingRequest request;
    request.item = item;
    request.window = windowIndex();
    request.volumes = Volumes();
    // Filled on the worker and read by OnListingDone once the worker has ended.
    auto result = std::make_shared<ListingResult>();
    populateWorker_.start(
        this,
        [this, &s, request, result](std::stop_token stop) {
            *result = PopulateList(s, tree_, browser_, request, stop,
                                   [this](const FileListRow& row, std::uint64_t, std::uint64_t) {
                                       // Runs on the worker for each row; the lock guards the
                                       // queue it shares with TakeRows.
                                       std::lock_guard lock(pendingMutex_);
                                       pendingRows_.push_back(row);
                                       // Only one TakeRows is posted at a time: rowsPosted_ stays
                                       // true until TakeRows empties the queue.
                                       if (rowsPosted_) return;
                                       rowsPosted_ = true;
                                       QMetaObject::invokeMethod(this, &CFileSystemWindow::TakeRows,
                                                                 Qt::QueuedConnection);
                                   });
        },
        [this, result] { OnListingDone(*result); });
}

void CFileSystemWindow::TakeRows() {
    // A slice at a time, so that a folder of many thousands of files keeps
    // the window answering; the rest comes with the next call.
    constexpr std::size_t kSlice = 1500;
    std::vector<FileListRow> rows;
    bool more = false;
    {
        std::lock_guard lock(pendingMutex_);
        // Example: with 4000 rows waiting, the first call takes 1500 and posts itself again, the
        // second takes 1500 more, and the third takes the last 1000 and clears rowsPosted_, so the
        // worker's next row posts anew.
        if (pendingRows_.size() <= kSlice) {
            rows.swap(pendingRows_);
            rowsPosted_ = false;
        } else {
            rows.assign(std::make_move_iterator(pendingRows_.begin()),
                        std::make_move_iterator(pendingRows_.begin() + kSlice));
            pendingRows_.erase(pendingRows_.begin(), pendingRows_.begin() + kSlice);
            more = true;  // still posted
        }
    }
    if (!rows.empty()) {
        list_->setUpdatesEnabled(false);
        // Rows go in where they are put; a sorted list sorts them afterwards.
        const bool sorted = list_->isSortingEnabled();
        // With sorting on, a row would move as soon as one of its cells is set, so the new rows
        // are filled with sorting off and sorted once when it is turned back on.
        list_->setSortingEnabled(false);
        // The table grows by the slice first; AppendRow then fills the rows from firstNew on.
        list_->setRowCount(list_->rowCount() + static_cast<int>(rows.size()));
        const int firstNew = list_->rowCount() - static_cast<int>(rows.size());
        int tableRow = firstNew;
        for (const FileListRow& row : rows) AppendRow(row, tableRow++);
        ApplyFilter(firstNew);
        if (sorted) list_->setSortingEnabled(true);
        list_->setUpdatesEnabled(true);
        // AppendRow has already added each new row to these counters.
        ShowCounts(shownFolders_, shownFiles_);
    }
    if (more) QMetaObject::invokeMethod(this, &CFileSystemWindow::TakeRows, Qt::QueuedConnection);
}

void CFileSystemWindow::AppendRow(const FileListRow& source, int tableRow) {
    // The index this row gets in rows_, stored in column 0 so that it is found again after
    // sorting.
    const int listed = static_cast<int>(rows_.size());
    rows_.push_back(source);
    const FileListRow& row = rows_.back();
    if (row.folder) ++shownFolders_;
    else ++shownFiles_;
    const int columns = list_->columnCount();
    // Only columns that both the table and the row's cells have get an item.
    for (int c = 0; c < columns && c < static_cast<int>(kFileListColumns); ++c) {
        QString text = Q(row.cells[static_cast<std::size_t>(c)]);
        // Files show a formatted size in column 2 with the raw byte count as tooltip; folders keep
        // their cell text.
        if (c == 2 && !row.folder) text = Q(Trim(FormatSize(RowSize(row))));
        auto* cell = new SortableItem(text);
        cell->setData(kSortRole, FileListSortKey(row, c));
        if (c == 0) {
            cell->setData(Qt::UserRole, listed);
            // Folders get the folder icon, files an icon chosen by their name.
            cell->setIcon(icons_.Icon(row.folder ? icons_.FolderIconIndex() : icons_.IconIndex(text)));
            if (row.deleted) cell->setToolTip(text + (row.folder ? " (deleted folder)" : " (deleted file)"));
        }
        if (c == 2 && !row.folder) cell->setToolTip(Q(row.cells[2]) + " bytes");
        // Deleted rows are drawn italic in the disabled text colour.
        if (row.deleted) {
            QFont font = cell->font();
            font.setItalic(true);
            cell->setFont(font);
            cell->setForeground(palette().brush(QPalette::Disabled, QPalette::Text));
        }
        list_->setItem(tableRow, c, cell);
    }
}

void CFileSystemWindow::ShowCounts(std::uint64_t folders, std::uint64_t files) {
    // Also sets the running counters that AppendRow adds to.
    shownFolders_ = folders;
    shownFiles_ = files;
    counts_->setText(Q(FolderCountsText(folders, files)));
}

void CFileSystemWindow::OnListingDone(const ListingResult& result) {
    // The rows still on their way.
    for (bool pending = true; pending;) {
        TakeRows();
        std::lock_guard lock(pendingMutex_);
        pending = !pendingRows_.empty();
    }
    if (populate_) {
        populate_->hide();
        populate_->deleteLater();
        // Cleared so that the next StartListing finds no old window.
        populate_ = nullptr;
    }
    // Matches the set in StartListing.
    QApplication::restoreOverrideCursor();
    ShowCounts(shownFolders_, shownFiles_);
    ShowShownCounts();
    const TreeItemId item = browser_.lastPopulated;
    folderPath_->setText(Q(result.currentFolder));
    folderFrame_->setVisible(true);
    // The root is not marked as an open folder.
    model_->setOpenFolder(item == tree_.firstItem() ? kNoTreeItem : item);
    model_->refresh();  // the listing named child folders
    resultTree_->setEnabled(true);
    SetResultButtonsEnabled(true);
    resultTree_->setFocus();
    // The stopped notice is given once, with the first root listing after a stopped scan; 1 folder
    // and 3 files read "1 folder; 3 files listed in Root".
    if (stopNoticeDue_ && item == tree_.firstItem()) {
        stopNoticeDue_ = false;
        const std::uint64_t folders = tree_.nodeCount();
        status_->setText(QString("The scan was stopped. Found before the stop: %1 folder%2; %3 file%4 listed in Root.")
                             .arg(folders)
                             .arg(folders == 1 ? "" : "s")
                             .arg(shownFiles_)
                             .arg(shownFiles_ == 1 ? "" : "s"));
    }
    // Nothing found on a medium that went away is no advice about the medium.
    if (result.showAdvice && goneText_.isEmpty()) {
        // The first window gets one kind of advice window and any other window the other; both
        // delete themselves when closed.
        CAdviceWindow* advice = windowIndex() == 0 ? static_cast<CAdviceWindow*>(new CMsgStand(this))
                                                   : static_cast<CAdviceWindow*>(new CAdvanceDlg(this));
        advice->setAttribute(Qt::WA_DeleteOnClose);
        advice->open();
    }
    // Also deletes an open-file wait window still up (see OnOpenRow).
    emit listingFinished();
}

int CFileSystemWindow::ListedRowOf(int tableRow) const {
    // Gives -1 when there is no cell, its index is not an integer, or it lies outside rows_.
    const QTableWidgetItem* cell = list_->item(tableRow, 0);
    if (!cell) return -1;
    bool ok = false;
    const int listed = cell->data(Qt::UserRole).toInt(&ok);
    return ok && listed >= 0 && listed < static_cast<int>(rows_.size()) ? listed : -1;
}

int CFileSystemWindow::tableRowOf(int listedRow) const {
    // A linear search through the table.
    for (int row = 0; row < list_->rowCount(); ++row)
        if (ListedRowOf(row) == listedRow) return row;
    return -1;
}

std::vector<int> CFileSystemWindow::SelectedListedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& index : list_->selectionModel()->selectedRows()) {
        if (list_->isRowHidden(index.row())) continue;  // left out by the filter bar
        const int listed = ListedRowOf(index.row());
        if (listed >= 0) rows.push_back(listed);
    }
    // Sorted so that the rows come in listing order, whatever the table's sort.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void CFileSystemWindow::OnListContextMenu(const QPoint& at) {
    // No menu without results or without a selected, shown row.
    if (!hasResults() || SelectedListedRows().empty()) return;
    QMenu menu(this);
    // Open acts only on the first selected row in listing order.
    menu.addAction("Open", this, [this] {
        const auto rows = SelectedListedRows();
        if (!rows.empty()) OnOpenRow(rows.front());
    });
    menu.addSeparator();
    menu.addAction("Save", this, [this] { OnListSave(false); });
    menu.addAction("Save All", this, [this] { OnListSave(true); });
    menu.exec(list_->viewport()->mapToGlobal(at));
}

void CFileSystemWindow::OnTreeContextMenu(const QPoint& at) {
    if (!hasResults() || scanRunning()) return;
    QMenu menu(this);
    menu.addAction("Save", this, &CFileSystemWindow::OnTreeSave);
    menu.exec(resultTree_->viewport()->mapToGlobal(at));
}

// ---------------------------------------------------------------------------
// Opening and previewing files

bool CFileSystemWindow::StopFileWorker() {
    // Returns true in every case; with no worker running nothing is done.
    if (!fileWorker_.running()) return true;
    openJob_.requestStop();  // the extraction ends at its next read
    fileWorker_.stopAndWait();
    // An open had set the wait cursor; a preview had not.
    if (opening_) QApplication::restoreOverrideCursor();
    opening_ = false;
    return true;
}

void CFileSystemWindow::OnOpenRow(int listed) {
    if (listed < 0 || listed >= static_cast<int>(rows_.size()) || !hasResults()) return;
    // A copy, taken by value into the worker, since rows_ may be cleared by a later listing.
    const FileListRow row = rows_[static_cast<std::size_t>(listed)];
    // A row with an empty column 1 is not opened.
    if (Trim(row.cells[1]).empty()) return;
    if (row.folder) {
        // A folder row selects its tree item, which starts that folder's listing.
        resultTree_->selectId(row.folderItem);  // lists it
        return;
    }
    if (populateWorker_.running() || saveWorker_.running()) return;
    if (fileWorker_.running()) {
        // A running preview is stopped for the open, while a running open makes this request do
        // nothing.
        if (!previewedFile_.isEmpty() || pendingPreview_ >= 0) StopFileWorker();  // a preview gives way
        else return;                                                            // one open at a time
    }
    // Any waiting preview is dropped, since the open now takes the file worker.
    pendingPreview_ = -1;
    AppState& s = state();
    auto* wait = new QDialog(this);
    wait->setObjectName("openingFile");
    wait->setWindowTitle(Q(kOpeningFileCaption) + Q(Trim(FormatSize(RowSize(row)))));
    wait->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(wait);
    layout->addWidget(new QLabel(kOpeningFileWaitText));
    wait->show();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    opening_ = true;
    // The wait window may be deleted first by listingFinished; the guarded pointer lets the done
    // callback tell.
    QPointer<QDialog> waitWindow(wait);
    auto shell = std::make_shared<DesktopShell>(this, desktopOpener_);
    Prompt& prompt = services().prompt;
    auto opened = std::make_shared<QString>();
    openJob_.reset();  // no worker uses it now
    fileWorker_.start(
        this,
        [this, &s, &prompt, row, shell, opened, listedItem = browser_.lastPopulated](std::stop_token) {
            LoadVolumeOfRow(row, listedItem);
            NullProgress quiet;
            // No progress is shown; any message other than success goes to the prompt from the
            // worker.
            const OpenOutcome outcome = OpenRecoveredFile(s, openJob_, prompt, row, *shell, quiet);
            if (outcome.kind == OpenOutcome::Kind::Opened) *opened = Q(outcome.path);
            else if (!outcome.message.empty()) prompt.message(outcome.message);
        },
        [this, waitWindow, opened] {
            if (opening_) QApplication::restoreOverrideCursor();
            opening_ = false;
            if (waitWindow) waitWindow->deleteLater();
            if (!opened->isEmpty()) emit fileOpened(*opened);
        });
    // When the worker is abandoned (a listing starts), the wait window goes too.
    connect(this, &CFileSystemWindow::listingFinished, wait, &QObject::deleteLater);
}

void CFileSystemWindow::OnCurrentRowChanged() {
    // The current table row is mapped to rows_; a row without an index does nothing.
    const int listed = ListedRowOf(list_->currentRow());
    if (listed < 0) return;
    const FileListRow& row = rows_[static_cast<std::size_t>(listed)];
    // Folders clear the caption; files that cannot be previewed show only their name.
    if (row.folder || !IsPreviewable(Q(row.cells[0]))) {
        preview_->clear();
        previewCaption_->setText(row.folder ? QString() : Q(row.cells[0]));
        previewedFile_.clear();
        return;
    }
    if (RowSize(row) > kPreviewSizeLimit) {
        preview_->clear();
        previewCaption_->setText(Q(row.cells[0]) + "\n(too large to preview)");
        previewedFile_.clear();
        return;
    }
    // Each change overwrites pendingPreview_, so only the latest row waits.
    if (fileWorker_.running() || populateWorker_.running()) {
        pendingPreview_ = listed;  // taken when the worker ends
        return;
    }
    StartPreview(listed);
}

void CFileSystemWindow::StartPreview(int listed) {
    // Cleared first, so a preview started from OnPreviewDone does not start itself again.
    pendingPreview_ = -1;
    if (listed < 0 || listed >= static_cast<int>(rows_.size())) return;
    const FileListRow row = rows_[static_cast<std::size_t>(listed)];
    const QString name = Q(row.cells[0]);
    // Set before the worker starts; OnPreviewDone shows a result only when the name still matches,
    // so a result for an earlier row is dropped.
    previewedFile_ = name;
    previewCaption_->setText(name + "\n…");
    // The box is the label's size, but at least 160 by 120.
    const QSize box = preview_->size().expandedTo(QSize(160, 120));
    AppState& s = state();
    auto image = std::make_shared<QImage>();
    auto note = std::make_shared<QString>();
    auto pictureSize = std::make_shared<QSize>();
    openJob_.reset();  // no worker uses it now
    fileWorker_.start(
        this,
        [this, &s, row, box, image, note, pictureSize, listedItem = browser_.lastPopulated](std::stop_token) {
            LoadVolumeOfRow(row, listedItem);
            // A temporary copy, decoded here and deleted at once.
            ScriptedPrompt silent;
            NoShell shell;
            NullProgress quiet;
            const OpenOutcome outcome = OpenRecoveredFile(s, openJob_, silent, row, shell, quiet);
            if (outcome.kind != OpenOutcome::Kind::Opened) {
                *note = "(no preview)";
                return;
            }
            const QString path = Q(outcome.path);
            {
                QImageReader reader(path);
                reader.setAutoTransform(true);
                const QSize size = reader.size();
                *pictureSize = size;  // the picture's own, not the preview's
                // Only larger pictures are scaled, keeping their shape: 4000×3000 in a 400×300 box
                // becomes 400×300, and 3000×4000 becomes 225×300; smaller ones keep their size.
                if (size.isValid() && (size.width() > box.width() || size.height() > box.height()))
                    reader.setScaledSize(size.scaled(box, Qt::KeepAspectRatio));
                if (!reader.read(image.get())) *note = "(the picture cannot be read)";
            }
            // The copy is removed whether or not decoding worked.
            QFile::remove(path);
        },
        [this, name, image, note, pictureSize] { OnPreviewDone(name, *image, *note, *pictureSize); });
}

void CFileSystemWindow::LoadVolumeOfRow(const FileListRow& row, TreeItemId listed) {
    VolumeSwitcher* volumes = Volumes();
    // Without a switcher or without volumes, the current parameters stay.
    if (!volumes || volumes->volumeCount() == 0) return;
    // Root lists the files of every volume, each row naming its volume.
    if (listed == tree_.firstItem()) {
        volumes->loadVolumeRow(row.volumeRow);
    } else if (const auto node = tree_.nodeOf(listed)) {
        // Any other folder loads the volume whose cluster 0 start its tree node holds; an item
        // without a node loads nothing.
        volumes->loadVolumeWithCluster0Start(node->cluster0Start);
    }
}

void CFileSystemWindow::OnPreviewDone(const QString& name, const QImage& image, const QString& note,
                                      const QSize& pictureSize) {
    // A result for a file no longer previewed is dropped, but previewFinished and any waiting
    // preview still follow.
    if (name == previewedFile_) {
        if (image.isNull()) {
            preview_->clear();
            previewCaption_->setText(name + "\n" + note);
        } else {
            preview_->setPixmap(QPixmap::fromImage(image));
            // The picture's own size (with its orientation applied), not the preview's.
            QSize size = pictureSize.isValid() ? pictureSize : image.size();
            // When decoded picture and reported size disagree in orientation, the size is turned:
            // a reported 4000×3000 with a decoded 300×400 picture is captioned 3000 × 4000; square
            // pictures are left as they are.
            if (pictureSize.isValid() && (image.width() > image.height()) != (size.width() > size.height()) &&
                image.width() != image.height())
                size.transpose();
            previewCaption_->setText(name + QString("\n%1 × %2").arg(size.width()).arg(size.height()));
        }
    }
    emit previewFinished();
    // A row chosen meanwhile is previewed now.
    if (pendingPreview_ >= 0) StartPreview(pendingPreview_);
}

// ---------------------------------------------------------------------------
// Saving

bool CFileSystemWindow::RefuseSaveWhileBusy() {
    // Returns true when the save must not go on; a running save refuses without a message.
    if (!hasResults()) {
        services().prompt.message(kSaveNotAvailable);
        return true;
    }
    if (scanRunning() || populateWorker_.running()) {
        services().prompt.message(kSaveWhileScanning);
        return true;
    }
    return saveWorker_.running();
}

void CFileSystemWindow::OnSave() {
    if (RefuseSaveWhileBusy()) return;
    // Ticked folders first; without ticks, the rows chosen in the list.
    const TreeItemId first = tree_.firstItem();
    // Any tick state of the root but unchecked, partial included, saves from the tree and ignores
    // the list selection.
    if (first != kNoTreeItem && tree_.checkState(first) != kUnchecked) {
        RunSave(SaveSource::Tree, {});
        return;
    }
    const auto chosen = SelectedListedRows();
    if (chosen.empty()) {
        services().prompt.message(kNothingTicked);
        return;
    }
    std::vector<FileListRow> rows;
    // Copied in listing order, as SelectedListedRows sorts them.
    for (const int listed : chosen) rows.push_back(rows_[static_cast<std::size_t>(listed)]);
    RunSave(SaveSource::Rows, std::move(rows));
}

void CFileSystemWindow::OnTreeSave() {
    if (RefuseSaveWhileBusy()) return;
    const TreeItemId first = tree_.firstItem();
    if (first == kNoTreeItem || tree_.checkState(first) == kUnchecked) {
        services().prompt.message(kNothingTicked);
        return;
    }
    RunSave(SaveSource::Tree, {});
}

void CFileSystemWindow::OnListSave(bool all) {
    if (!hasResults() || busy()) return;
    // Save All selects every row, but SelectedListedRows then drops the hidden ones, so only the
    // shown rows are saved.
    if (all) list_->selectAll();
    std::vector<FileListRow> rows;
    for (const int listed : SelectedListedRows()) rows.push_back(rows_[static_cast<std::size_t>(listed)]);
    if (rows.empty()) return;
    RunSave(SaveSource::Rows, std::move(rows));
}

QString CFileSystemWindow::DefaultChooseDestination() {
    CDestNotice notice(this);
    // Cancelling the notice or the folder dialog gives an empty path, which RunSave takes as a
    // cancel.
    if (notice.exec() != QDialog::Accepted) return {};
    QSettings settings;
    QString folder = settings.value("lastDestination").toString();
    // Without a remembered folder, "Recovered" under home is offered.
    if (folder.isEmpty()) folder = QDir::homePath() + "/Recovered";
    CSaveAs saveAs(folder, this);
    if (saveAs.exec() != QDialog::Accepted) return {};
    // Remembered only when accepted.
    settings.setValue("lastDestination", saveAs.folder());
    return saveAs.folder();
}

QString CFileSystemWindow::AcceptDestination(const QString& folder) {
    // The chosen text is made absolute and cleaned, so "/home/u/x/../Rec" becomes "/home/u/Rec"
    // before the checks.
    const std::string path = QDir::cleanPath(QDir(folder).absolutePath()).toStdString();
    // Asked before anything is created: a new folder on the card would be
    // a write onto it.
    const SourceGuard guard(state().deviceMap, {state().devicePath, state().logicalDevicePath});
    // A non-empty refusal is shown as it is, and nothing is created.
    if (const std::string refusal = guard.refusal(path); !refusal.empty()) {
        services().prompt.message(refusal);
        return {};
    }
    // The folder must be a directory after CreateFolderPath, otherwise the destination is refused.
    if (!CreateFolderPath(path) || !QFileInfo(QString::fromStdString(path)).isDir()) {
        services().prompt.message(kDestinationNotCreated + path);
        return {};
    }
    return QString::fromStdString(path);
}

void CFileSystemWindow::RunSave(SaveSource source, std::vector<FileListRow> rows) {
    const QString chosen = chooseDestination_ ? chooseDestination_() : QString();
    if (chosen.isEmpty()) return;
    const QString destination = AcceptDestination(chosen);
    if (destination.isEmpty()) return;
    // Kept for the summary line and the Open Containing Folder button.
    savedFolder_ = destination;
    openFolder_->hide();

    setHelpText(texts::kStepSaving);
    // The counting dialog shows while the plan is made; its Stop asks the worker's stop token,
    // which ends the save after planning.
    counting_ = new CCountingDlg(this);
    counting_->setAttribute(Qt::WA_DeleteOnClose);
    connect(counting_, &CCountingDlg::stopRequested, this, [this] { saveWorker_.requestStop(); });
    counting_->show();
    // A saving dialog left from before is deleted later and replaced.
    if (saving_) saving_->deleteLater();
    saving_ = new CSavingDlg(this);
    if (!saveBridge_) saveBridge_ = new SaveProgressBridge(this);
    saving_->connectBridge(saveBridge_);
    // The saving dialog's Stop and Skip act on the job, not on the worker's token; Skip only sets
    // the job's skipFile flag.
    connect(saving_, &CSavingDlg::stopRequested, this, [this] { saveJob_.requestStop(); });
    connect(saving_, &CSavingDlg::skipRequested, this, [this] { saveJob_.skipFile = true; });
    auto replace = std::make_shared<ReplacePrompt>(services().prompt, saving_);

    AppState& s = state();
    // Reset before the worker starts, so an earlier Stop or Skip does not carry over.
    saveJob_.reset();
    const std::string dest = destination.toStdString();
    SaveProgressBridge* bridge = saveBridge_;
    QPointer<CFileSystemWindow> self(this);
    lastSaveGone_.clear();
    saveWorker_.start(
        this,
        [this, &s, source, rows = std::move(rows), dest, bridge, replace,
         listedItem = browser_.lastPopulated](std::stop_token stop) {
            // One open of the medium for the listing and the save: a card
            // pulled out meanwhile ends the save with that said.
            const DeviceMap::Hold hold(s.deviceMap);
            VolumeSwitcher* volumes = Volumes();
            SavePlan plan;
            if (source == SaveSource::Tree) {
                // A tree save plans from the ticks and is given the volume switcher itself.
                plan = PlanTreeSave(s, tree_, dest, stop, volumes);
            } else {
                // Rows of one listing: the listed folder's volume, or on Root
                // the volume each row names.
                if (volumes && volumes->volumeCount() > 0) LoadVolumeOfRow(rows.front(), listedItem);
                plan = PlanRowsSave(s, tree_, rows, dest, stop);
                if (volumes && volumes->volumeCount() > 0) {
                    const std::uint64_t current = s.currentParams.cluster0Start;
                    // Every planned file first gets the volume that is loaded now.
                    for (SaveFileItem& item : plan.files) item.volumeCluster0Start = current;
                    if (listedItem == tree_.firstItem()) {
                        // A listing puts its folders first, so the file rows'
                        // entries close the plan, in row order.
                        std::size_t fileRows = 0;
                        for (const FileListRow& row : rows) fileRows += row.folder ? 0 : 1;
                        // Example: rows folder A, file x, file y with a plan of 5 files (3 from
                        // inside A, then x and y) give 2 file rows and a start at 3, so x's volume
                        // goes to entry 3 and y's to entry 4.
                        std::size_t next = plan.files.size() >= fileRows ? plan.files.size() - fileRows : 0;
                        for (const FileListRow& row : rows) {
                            if (row.folder || next >= plan.files.size()) continue;
                            LoadVolumeOfRow(row, listedItem);
                            plan.files[next++].volumeCluster0Start = s.currentParams.cluster0Start;
                        }
                    }
                    // Volume row 0 is loaded afterwards.
                    volumes->loadVolumeRow(0);
                }
            }
            const auto files = static_cast<std::uint64_t>(plan.files.size());
            const auto folders = static_cast<std::uint64_t>(plan.folders.size());
            // Read before the counts are posted, so the saving dialog is not shown after a stop
            // during planning.
            const bool counted = !stop.stop_requested();
            QMetaObject::invokeMethod(this, [this, files, folders, counted] {
                if (counting_) {
                    counting_->setCounts(files, folders);
                    counting_->finish();
                }
                // Shown only when planning was not stopped and the save worker still runs.
                if (saving_ && counted && saveWorker_.running()) saving_->show();
            }, Qt::QueuedConnection);
            if (stop.stop_requested()) {
                // lastSave_ is written on the worker and read by OnSaveDone once the worker has
                // ended.
                lastSave_ = SaveSummary{};
                lastSave_.stopped = true;
                return;
            }
            // A guard for the write phase, made as AcceptDestination made one for the folder.
            const SourceGuard guard(s.deviceMap, {s.devicePath, s.logicalDevicePath});
            lastSave_ = RunSaveJob(s, saveJob_, *replace, bridge, guard, plan, {}, stop, volumes);
            // Gone media are checked after the save, while the hold is still in place.
            lastSaveGone_ = GoneMedia(s.deviceMap, s.devicePath);
        },
        [this] { OnSaveDone(); });
}

void CFileSystemWindow::OnSaveDone() {
    if (counting_) counting_->finish();
    if (saving_) {
        saving_->finish();
        saving_->deleteLater();
        saving_ = nullptr;
    }
    setHelpText(texts::kStepBrowseResults);
    emit saveFinished();
    // Example: 12 written, 2 skipped and stopped reads "12 files saved, 2 skipped before the
    // saving was stopped." followed by the destination folder.
    const SaveSummary& summary = lastSave_;
    const QString gone = Q(NoLongerAvailableText(lastSaveGone_));
    QString text = QString("%1 files saved").arg(summary.filesWritten);
    if (summary.filesSkipped) text += QString(", %1 skipped").arg(summary.filesSkipped);
    if (summary.filesFailed) text += QString(", %1 could not be saved").arg(summary.filesFailed);
    // A gone device takes the place of the stopped or plain ending.
    if (!gone.isEmpty()) text += " before the device was no longer available.";
    else text += summary.stopped ? " before the saving was stopped." : ".";
    if (!savedFolder_.isEmpty()) text += " " + SavedToText(savedFolder_);
    status_->setText(text);
    status_->setToolTip(savedFolder_);
    // The button shows only when the folder exists as a directory.
    openFolder_->setVisible(QFileInfo(savedFolder_).isDir());
    if (!gone.isEmpty()) {
        // Not a success: the files read after the device went may be missing
        // or hold zeros where the device gave nothing.
        services().prompt.message(gone.toStdString() + " " + std::to_string(summary.filesWritten) +
                                  " files were saved and are kept, but the saving may be incomplete. Attach the "
                                  "device again and save again for the rest.");
    }
}

void CFileSystemWindow::OnOpenSavedFolder() {
    // Nothing happens without a saved folder or an opener.
    if (!savedFolder_.isEmpty() && desktopOpener_) desktopOpener_(savedFolder_);
}

// ---------------------------------------------------------------------------
// Recovery logs

QString CFileSystemWindow::DefaultChooseLogPath(bool save) {
    QSettings settings;
    // Starts in the last log folder, or in home the first time.
    const QString folder = settings.value("lastLogFolder", QDir::homePath()).toString();
    // The desktop's own dialogs; the save dialog asks before replacing a file.
    QString path = save ? QFileDialog::getSaveFileName(this, "Save Log", folder, "KDX Files (*.KDX)")
                        : QFileDialog::getOpenFileName(this, "Load Log", folder, "KDX Files (*.KDX)");
    if (path.isEmpty()) return {};
    // A name without a suffix gets ".KDX", so "scan" becomes "scan.KDX"; a name with any other
    // suffix keeps it.
    if (save && QFileInfo(path).suffix().isEmpty()) path += ".KDX";
    // One remembered folder serves both loading and saving.
    settings.setValue("lastLogFolder", QFileInfo(path).absolutePath());
    return path;
}

void CFileSystemWindow::OnSaveLog() {
    // Without results, or while a scan or listing runs, the user is told why no log is saved.
    if (!hasResults()) {
        services().prompt.message(kSaveLogNoResults);
        return;
    }
    if (scanRunning() || populateWorker_.running()) {
        services().prompt.message(kSaveLogScanRunning);
        return;
    }
    // Refused silently while another log job or a save runs.
    if (logWorker_.running() || saveWorker_.running()) return;
    // chooseLogPath_ replaces the dialogs when it is set.
    const QString path = chooseLogPath_ ? chooseLogPath_(true) : DefaultChooseLogPath(true);
    if (path.isEmpty()) return;
    // The buttons stay off until the log worker's done callback.
    SetResultButtonsEnabled(false);
    if (logWait_) logWait_->deleteLater();
    logWait_ = new QDialog(this);
    logWait_->setObjectName("logWait");
    logWait_->setWindowTitle(texts::kProductTitle);
    logWait_->setWindowModality(Qt::WindowModal);
    (new QVBoxLayout(logWait_))->addWidget(new QLabel("It may take a while, Please wait..."));
    logWait_->show();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    AppState& s = state();
    Prompt& prompt = services().prompt;
    auto saved = std::make_shared<bool>(false);
    const int windowMode = mode();
    logWorker_.start(
        this,
        [this, &s, &prompt, path = path.toStdString(), saved, windowMode](std::stop_token) {
            *saved = SaveRecoveryLog(s, tree_, windowMode, path, prompt);
        },
        [this, saved] {
            QApplication::restoreOverrideCursor();
            if (logWait_) {
                logWait_->hide();
                logWait_->deleteLater();
            }
            // A failed save leaves logSaved_ as it was.
            if (*saved) logSaved_ = true;
            SetResultButtonsEnabled(true);
            emit logSaveFinished(*saved);
        });
}

void CFileSystemWindow::SaveModeLog() {
    // Asked on closing: saved at once, on this thread.
    if (!hasResults()) return;
    const QString path = chooseLogPath_ ? chooseLogPath_(true) : DefaultChooseLogPath(true);
    if (path.isEmpty()) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Saved on the window thread, unlike OnSaveLog, which uses the log worker.
    if (SaveRecoveryLog(state(), tree_, mode(), path.toStdString(), services().prompt)) logSaved_ = true;
    QApplication::restoreOverrideCursor();
}

void CFileSystemWindow::OnLoadLog() {
    // With results and no scan running, loading is refused with a message.
    if (hasResults() && !scanRunning()) {
        services().prompt.message(kLoadLogResultsExist);
        return;
    }
    if (scanRunning() || populateWorker_.running()) {
        services().prompt.message(kLoadLogScanRunning);
        return;
    }
    // A running log job, tree work or partition search ends the request silently.
    if (logWorker_.running() || treeBusy() || partitionSearchRunning()) return;
    const QString path = chooseLogPath_ ? chooseLogPath_(false) : DefaultChooseLogPath(false);
    if (path.isEmpty()) return;
    StartLogLoad(path, false);
}

void CFileSystemWindow::OnTreeBuiltForLog() {
    // A log given on the command line (or handed over by the other window)
    // is loaded once the drives are known, since the load checks its medium.
    if (commandLineLogTaken_ || state().commandLineLog.empty() || hasResults()) return;
    // Taken once per window, even if the load then fails.
    commandLineLogTaken_ = true;
    StartLogLoad(QString::fromStdString(state().commandLineLog), true);
}

// Puts the window into a loading state like a scan's and runs LoadRecoveryLog on the log worker;
// OnLogLoadDone then lists the root or returns to the drive page.
void CFileSystemWindow::StartLogLoad(const QString& path, bool fromCommandLine) {
    // Does nothing while another log job or a scan runs.
    if (logWorker_.running() || scanRunning()) return;
    AppState& s = state();
    // Clears as EnterScanningState does, but resultCount, advice state and the state tables are
    // left alone.
    tree_.clear();
    model_->reload();
    browser_ = {};
    rows_.clear();
    ResetFileList();
    counts_->setText(Q(FolderCountsText(0, 0)));
    folderFrame_->hide();
    preview_->clear();
    previewCaption_->clear();
    previewedFile_.clear();
    showDrivePanel(false);
    showResultPage(true);
    resultTree_->setEnabled(false);
    SetResultButtonsEnabled(false);
    nextButton()->setEnabled(false);
    status_->setText(kLoadingTreeText);
    openFolder_->hide();
    Prompt& prompt = services().prompt;
    // The loader reports through the same bridge as a scan.
    ProgressBridge* bridge = statusBridge_;
    auto result = std::make_shared<LogLoadResult>();
    const int windowMode = mode();
    logWorker_.start(
        this,
        [this, &s, &prompt, bridge, result, windowMode, file = path.toStdString()](std::stop_token) {
            *result = LoadRecoveryLog(s, tree_, windowMode, file, prompt, *bridge);
        },
        [this, result, path, fromCommandLine] { OnLogLoadDone(*result, path, fromCommandLine); });
}

void CFileSystemWindow::ShowDrivePage() {
    // Empties the tree and returns to the drive panel, selecting the first drive when there is
    // one.
    tree_.clear();
    model_->reload();
    showResultPage(false);
    showDrivePanel(true);
    nextButton()->setEnabled(true);
    status_->clear();
    if (QTreeWidgetItem* first = driveTree()->topLevelItem(0)) driveTree()->setCurrentItem(first);
}

void CFileSystemWindow::OnLogLoadDone(const LogLoadResult& result, const QString& path, bool fromCommandLine) {
    AppState& s = state();
    status_->clear();
    SetResultButtonsEnabled(true);
    switch (result.outcome) {
        case LogLoadOutcome::Loaded: {
            s.resultCount[static_cast<std::size_t>(windowIndex())] = 10;
            s.adviceState[static_cast<std::size_t>(windowIndex())] = 0;
            s.logLoaded = true;
            logSaved_ = true;  // these results are a log already
            model_->reload();
            resultTree_->setEnabled(true);
            const QModelIndex root = model_->indexOf(tree_.firstItem());
            resultTree_->expand(root);
            setHelpText(texts::kStepBrowseResults);
            emit logLoadFinished(true);
            resultTree_->setFocus();
            // As after a scan, the root is listed next even when it was listed before.
            browser_.lastPopulated = kNoTreeItem;
            if (resultTree_->currentIndex() == root) OnResultSelected(tree_.firstItem());
            else resultTree_->setCurrentIndex(root);
            return;
        }
        case LogLoadOutcome::SwitchMode:
            // The other window loads it: the main window opens that mode.
            s.commandLineLog = path.toStdString();
            ShowDrivePage();
            emit logLoadFinished(false);
            emit openModeRequested(result.logMode);
            return;
        case LogLoadOutcome::NotOpened:
            if (fromCommandLine) {
                // A log given on the command line that cannot be read ends the program.
                if (services().exitProcess) services().exitProcess(0);
            }
            break;
        default:
            break;
    }
    ShowDrivePage();
    emit logLoadFinished(false);
}

// ---------------------------------------------------------------------------

CBasicSearch::CBasicSearch(GuiServices& services, QWidget* parent)
    : CFileSystemWindow(services, kModeBasicSearch, parent) {}

void CBasicSearch::RunScan(std::stop_token stop, ProgressSink& progress, Prompt& prompt) {
    BasicSearchOptions options;
    // The window's abandon token goes to the search alongside the stop token.
    options.abandon = abandonToken();
    const BasicSearchOutcome outcome = RunBasicSearch(state(), resultTreeData(), progress, prompt, stop, options);
    // After the scan's own messages: the sectors that could not be read.
    if (!outcome.unreadable.empty() && !MediumGone()) prompt.message(outcome.unreadable.summary());
}

}  // namespace vantorell::gui
