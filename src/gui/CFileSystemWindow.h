#pragma once
// The two file-system modes, Basic Search and Deep Search, on the mode window
// frame: Next starts the scan on a worker, the result tree takes the drive
// tree's place, and the result browser lists the selected folder on a worker
// into the file list, opens and previews files, and saves ticked folders or
// chosen rows through the save job's windows.
#include <QPointer>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "CModeWindow.h"
#include "CPopulate.h"
#include "SaveWindows.h"
#include "CSystemImageList.h"
#include "GuiServices.h"
#include "Worker.h"
#include "fsrecovery/ResultTree.h"
#include "common/RecoveryTable.h"
#include "output/DeepVolumeSwitcher.h"
#include "output/FileListing.h"
#include "output/RecoveryLog.h"
#include "output/SaveJob.h"
#include "output/SaveJobState.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QGroupBox;
class QImage;
class QSize;
class QLabel;
class QPushButton;
class QSplitter;
class QTableWidgetItem;

namespace vantorell::gui {

class CHideColumn;
class CPopulate;
class CResultTree;
class ProgressBridge;
class ResultTreeModel;
class SaveProgressBridge;
class CSavingDlg;
class CCountingDlg;

// "12.5 MB/s, 01:20 left" for a scan that read `done` of `total` sectors in
// `seconds`; empty while nothing can be said yet.
QString ScanRateText(std::uint64_t done, std::uint64_t total, double seconds);

// Files that the preview panel decodes: pictures up to this size.
constexpr std::uint64_t kPreviewSizeLimit = 32ull << 20;
bool IsPreviewable(const QString& fileName);
// The kinds of the file list's filter, in the order of its box ("All kinds" first).
QStringList FileKindFilterNames();
// What the file list sorts a cell by: folders before files, then sizes as
// numbers, dates as dates ("05-MAR-2021" and its time), texts without case.
QString FileListSortKey(const FileListRow& row, int column);
// Whether a listed row passes the filter bar: kind 0 is every kind (folders
// too), 1 pictures ... 6 other (files only); the name matches anywhere,
// without case.
bool FileListRowPasses(const FileListRow& row, bool deletedOnly, int kind, const QString& name);

// The outcome line's naming of where a save went ("Destination folder: /home/me/Recovered").
QString SavedToText(const QString& folder);

class CFileSystemWindow : public CModeWindow {
    Q_OBJECT
public:
    CFileSystemWindow(GuiServices& services, int mode, QWidget* parent = nullptr);
    ~CFileSystemWindow() override;

    // 0 for Basic Search, 1 for Deep Search (the per-window state slots).
    [[nodiscard]] int windowIndex() const { return mode() == kModeDeepSearch ? 1 : 0; }

    // Button and menu handlers.
    void OnSave();              // the "Save" button
    void OnTreeSave();          // "Save" on the result tree's menu
    void OnListSave(bool all);  // "Save" / "Save All" on the file list's menu
    void OnOpenRow(int row);    // double-click / "Open"
    void OnSaveLog();
    void OnLoadLog();
    void OnBack() override;

    // Where a save goes: by default the notice, then "Save As". Tests answer
    // instead. An empty answer cancels.
    using DestinationChooser = std::function<QString()>;
    void setDestinationChooser(DestinationChooser chooser) { chooseDestination_ = std::move(chooser); }
    // Where a recovery log is saved (save true) or read from: by default the
    // desktop's file dialogs with the filter "KDX Files (*.KDX)". Tests answer
    // instead; an empty answer cancels.
    using LogPathChooser = std::function<QString(bool save)>;
    void setLogPathChooser(LogPathChooser chooser) { chooseLogPath_ = std::move(chooser); }
    // Loads a recovery log into the window (Load Log, or the log given on
    // the command line or handed over by the other mode's window).
    void StartLogLoad(const QString& path, bool fromCommandLine);
    // How a recovered copy is handed to the desktop (default:
    // QDesktopServices); false when no program took it.
    using DesktopOpener = std::function<bool(const QString& path)>;
    void setDesktopOpener(DesktopOpener opener) { desktopOpener_ = std::move(opener); }

    // For tests and screenshots.
    [[nodiscard]] ResultTree& resultTreeData() { return tree_; }
    [[nodiscard]] CResultTree* resultTree() const { return resultTree_; }
    [[nodiscard]] CHideColumn* fileList() const { return list_; }
    [[nodiscard]] QLabel* countsLabel() const { return counts_; }
    // The filter bar above the file list, and what it shows.
    [[nodiscard]] QCheckBox* deletedOnlyBox() const { return deletedOnly_; }
    [[nodiscard]] QComboBox* kindBox() const { return kindFilter_; }
    [[nodiscard]] QLineEdit* nameBox() const { return nameFilter_; }
    [[nodiscard]] QPushButton* selectShownButton() const { return selectShown_; }
    [[nodiscard]] QLabel* shownLabel() const { return shownCounts_; }
    // Selects every row the filter shows (and nothing else).
    void SelectAllShown();
    [[nodiscard]] int shownRowCount() const;
    [[nodiscard]] QLabel* folderPathLabel() const { return folderPath_; }
    [[nodiscard]] QLabel* statusLabel() const { return status_; }
    [[nodiscard]] QLabel* rateLabel() const { return rate_; }
    [[nodiscard]] QLabel* previewLabel() const { return preview_; }
    [[nodiscard]] QPushButton* saveButton() const { return save_; }
    // Shown after a save: the destination in the desktop's file manager.
    [[nodiscard]] QPushButton* openFolderButton() const { return openFolder_; }
    [[nodiscard]] QString savedFolder() const { return savedFolder_; }
    [[nodiscard]] QPushButton* saveLogButton() const { return saveLog_; }
    [[nodiscard]] QPushButton* loadLogButton() const { return loadLog_; }
    [[nodiscard]] QPushButton* driveLoadLogButton() const { return driveLoadLog_; }
    [[nodiscard]] CPopulate* populateWindow() const { return populate_; }
    [[nodiscard]] CSavingDlg* savingWindow() const { return saving_; }
    [[nodiscard]] const std::vector<FileListRow>& listedRows() const { return rows_; }
    [[nodiscard]] bool listing() const { return populateWorker_.running(); }
    [[nodiscard]] bool saving() const { return saveWorker_.running(); }
    [[nodiscard]] bool fileBusy() const { return fileWorker_.running(); }
    [[nodiscard]] bool logBusy() const { return logWorker_.running(); }
    [[nodiscard]] bool logSaved() const { return logSaved_; }
    [[nodiscard]] bool busy() const;
    [[nodiscard]] const SaveSummary& lastSave() const { return lastSave_; }
    [[nodiscard]] QString previewedFile() const { return previewedFile_; }
    [[nodiscard]] QLabel* previewCaptionLabel() const { return previewCaption_; }
    // The file-list row of a listed row index, and back.
    [[nodiscard]] int tableRowOf(int listedRow) const;

signals:
    void scanFinished();
    void listingFinished();
    void saveFinished();
    void previewFinished();
    void logSaveFinished(bool saved);
    void logLoadFinished(bool loaded);
    void fileOpened(const QString& path);

protected:
    void StartModeScan() override;
    void DropModeResults() override;
    void SaveModeLog() override;
    bool ResultsLogSaved() const override { return logSaved_; }

    // The volumes of a Deep Search over FAT, whose parameters the browser,
    // the open and the save switch per folder; none elsewhere.
    virtual VolumeSwitcher* Volumes() { return nullptr; }
    // The scan body of the mode, run on the scan worker.
    virtual void RunScan(std::stop_token stop, ProgressSink& progress, Prompt& prompt) = 0;

    AppState& state() const { return services().state; }
    // True when the medium of the scan went away (asked on the scan worker).
    bool MediumGone() const;
    // Requested when the window goes away: the scan ends without placing.
    std::stop_token abandonToken() const { return abandon_.get_token(); }

private:
    void BuildResultPage();
    void EnterScanningState();
    void OnScanDone(const std::vector<std::string>& gone);
    void ResetFileList();
    void OnResultSelected(TreeItemId item);
    void StartListing(TreeItemId item);
    void TakeRows();
    void OnListingDone(const ListingResult& result);
    void AppendRow(const FileListRow& row, int tableRow);
    void ShowCounts(std::uint64_t folders, std::uint64_t files);
    // Hides the rows from tableRow on that the filter bar leaves out.
    void ApplyFilter(int fromTableRow = 0);
    void ShowShownCounts();
    void OnListContextMenu(const QPoint& at);
    void OnTreeContextMenu(const QPoint& at);
    void OnCurrentRowChanged();
    void StartPreview(int listedRow);
    // Loads the volume of a listed file row before it is extracted (worker).
    void LoadVolumeOfRow(const FileListRow& row, TreeItemId listed);
    void OnPreviewDone(const QString& name, const QImage& image, const QString& note, const QSize& pictureSize);
    bool StopFileWorker();
    int ListedRowOf(int tableRow) const;
    std::vector<int> SelectedListedRows() const;
    void SetResultButtonsEnabled(bool enabled);
    bool RefuseSaveWhileBusy();
    QString DefaultChooseDestination();
    QString AcceptDestination(const QString& folder);
    enum class SaveSource { Tree, Rows };
    void RunSave(SaveSource source, std::vector<FileListRow> rows);
    void OnSaveDone();
    void OnOpenSavedFolder();
    void OnStatus(const QString& text);
    QString DefaultChooseLogPath(bool save);
    void OnLogLoadDone(const LogLoadResult& result, const QString& path, bool fromCommandLine);
    void ShowDrivePage();
    void OnTreeBuiltForLog();
    void OnScanRange(qulonglong total);
    void OnScanValue(qulonglong done);

    ResultTree tree_;
    ResultTreeModel* model_ = nullptr;
    CResultTree* resultTree_ = nullptr;
    QSplitter* splitter_ = nullptr;
    QGroupBox* folderFrame_ = nullptr;
    QLabel* folderPath_ = nullptr;
    CHideColumn* list_ = nullptr;
    QLabel* counts_ = nullptr;
    QCheckBox* deletedOnly_ = nullptr;
    QComboBox* kindFilter_ = nullptr;
    QLineEdit* nameFilter_ = nullptr;
    QPushButton* selectShown_ = nullptr;
    QLabel* shownCounts_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* rate_ = nullptr;
    QLabel* preview_ = nullptr;
    QLabel* previewCaption_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* openFolder_ = nullptr;
    QPushButton* loadLog_ = nullptr;
    QPushButton* saveLog_ = nullptr;
    QPointer<CPopulate> populate_;
    QPointer<CCountingDlg> counting_;
    QPushButton* driveLoadLog_ = nullptr;
    bool stopNoticeDue_ = false;  // the status line tells what a stopped scan found
    QPointer<CSavingDlg> saving_;
    ProgressBridge* statusBridge_ = nullptr;
    SaveProgressBridge* saveBridge_ = nullptr;
    CSystemImageList icons_;

    BrowserState browser_;
    std::vector<FileListRow> rows_;      // the listed rows, in list order
    std::mutex pendingMutex_;
    std::vector<FileListRow> pendingRows_;
    bool rowsPosted_ = false;
    std::uint64_t shownFolders_ = 0, shownFiles_ = 0;
    bool scanStopped_ = false;
    bool logSaved_ = false;

    // The scan's rate: sectors per second from its start.
    std::chrono::steady_clock::time_point rateStart_;
    std::uint64_t rateTotal_ = 0;
    QString totalText_;

    SaveJobState saveJob_;
    SaveJobState openJob_;
    SaveSummary lastSave_;
    std::vector<std::string> lastSaveGone_;  // the media that went away during the last save
    QString goneText_;  // "The device ... is no longer available." after a scan whose medium went away
    QString savedFolder_;  // the destination of the last save
    std::stop_source abandon_;
    DestinationChooser chooseDestination_;
    DesktopOpener desktopOpener_;
    LogPathChooser chooseLogPath_;
    bool commandLineLogTaken_ = false;
    QPointer<QDialog> logWait_;
    QString previewedFile_;
    int pendingPreview_ = -1;
    bool opening_ = false;

    // Declared last: stopped first, while the window is still whole.
    Worker populateWorker_;
    Worker fileWorker_;
    Worker saveWorker_;
    Worker logWorker_;
};

class CBasicSearch : public CFileSystemWindow {
    Q_OBJECT
public:
    explicit CBasicSearch(GuiServices& services, QWidget* parent = nullptr);

protected:
    void RunScan(std::stop_token stop, ProgressSink& progress, Prompt& prompt) override;
};

class CDeepSearch : public CFileSystemWindow {
    Q_OBJECT
public:
    explicit CDeepSearch(GuiServices& services, QWidget* parent = nullptr);
    ~CDeepSearch() override;

    // "Search selected Drive's file system as:".
    [[nodiscard]] QComboBox* fileSystemBox() const { return fileSystem_; }
    // Sets the box from a file-system name given to the window.
    // On a logical drive: the partitions recognised inside it; elsewhere the
    // frame's partition search.
    void OnSearchMorePartitions() override;
    // A recognised partition is scanned over its own stretch of the drive.
    void OnNext() override;
    [[nodiscard]] bool recognising() const { return recognitionWorker_.running(); }
    [[nodiscard]] const RecoveryTable& recognisedTable() const { return recognised_; }

protected:
    void StartModeScan() override;
    void RunScan(std::stop_token stop, ProgressSink& progress, Prompt& prompt) override;
    VolumeSwitcher* Volumes() override;

private:
    void OnDriveSelected();
    // The row of the recognised item id, if it is one.
    std::optional<std::size_t> RecognisedRowOf(TreeItemId id) const;
    QComboBox* fileSystem_ = nullptr;
    DeepVolumeSwitcher switcher_;
    RecoveryTable recognised_;
    QPointer<QDialog> recognitionWait_;
    Worker recognitionWorker_;
};

}  // namespace vantorell::gui
