#pragma once
// The frame of the five mode windows: caption, drive tree with its details
// list, help line, progress area with Stop, Back and Next, the tree buttons
// and the partition search; the modes plug their result area and their scan
// into it.
#include <QDialog>
#include <QPointer>
#include <functional>
#include <memory>
#include <stop_token>
#include <unordered_map>
#include <utility>
#include <vector>

#include "CImagingWindow.h"
#include "CNoDevice.h"
#include "app/AppState.h"
#include "Worker.h"

class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTableWidget;
class QTreeWidgetItem;

namespace vantorell {
class DriveTree;
class ProgressSink;
class Prompt;
}  // namespace vantorell

namespace vantorell::gui {

struct GuiServices;
class CTreeClass;
class CaptionBand;

class ProgressBridge;
class SectorRangeGroup;

class CModeWindow : public QDialog {
    Q_OBJECT
public:
    CModeWindow(GuiServices& services, int mode, QWidget* parent = nullptr);
    ~CModeWindow() override;

    [[nodiscard]] int mode() const { return mode_; }
    [[nodiscard]] GuiServices& services() const { return services_; }
    [[nodiscard]] QString title() const;

    // Sets the caption and step text and builds the drive tree on a worker.
    void OnInitDialog();
    void OnRefreshTree();
    virtual void OnBack();
    virtual void OnStop();
    virtual void OnNext();
    virtual void OnSearchMorePartitions();
    void OnStopSearchingPartitions();
    void OnAttachDiskImage();  // with a file chooser
    // Copies the selected disk or partition into an image file: a save
    // dialog, then the imaging window; at its end the image may be attached.
    void OnCreateDiskImage();
    // Attaches an image file: a disk, or a drive for a volume image.
    bool AttachImage(const QString& path, bool volume);
    void CheckDeviceFound();

    // Runs a scan on the scan worker; its progress goes to the progress area
    // and onDone runs on the window thread afterwards.
    bool StartScanWorker(std::function<void(std::stop_token, ProgressSink&, Prompt&)> body,
                         std::function<void()> onDone);
    [[nodiscard]] bool scanRunning() const { return scanWorker_.running(); }
    // True from the start of a tree build until the window has taken its end.
    [[nodiscard]] bool treeBusy() const { return treeBuilding_ || treeWorker_.running(); }
    [[nodiscard]] bool partitionSearchRunning() const { return searchWorker_.running(); }
    // Carving windows mark their results here; Basic and Deep Search keep
    // them in the application state.
    void setHasResults(bool results) { hasResults_ = results; }
    [[nodiscard]] bool hasResults() const;
    void setResultWidget(QWidget* widget);
    void showResultPage(bool results);
    // Shows or hides the left column (drive tree and its buttons); the
    // file-system modes put their result tree in its place.
    void showDrivePanel(bool shown);
    // A button of the mode's own in the row under the drive tree.
    void addTreeButton(QPushButton* button);
    // The selected device can be read, or the person is told why not (and,
    // where udisks2 runs, it is opened through it).
    bool EnsureDeviceReadable();
    // Adds a control below the drive details (Deep Search's file-system box).
    void addDrivePageWidget(QWidget* widget);
    void setHelpText(const QString& text);

    // Controls, for the modes and for tests.
    CTreeClass* driveTree() const { return tree_; }
    QTableWidget* detailsList() const { return details_; }
    SectorRangeGroup* sectorRange() const { return range_; }
    QLabel* helpLine() const { return help_; }
    QPushButton* nextButton() const { return next_; }
    QPushButton* backButton() const { return back_; }
    QPushButton* stopButton() const { return stop_; }
    QPushButton* refreshButton() const { return refresh_; }
    QPushButton* attachButton() const { return attach_; }
    QPushButton* createImageButton() const { return createImage_; }
    // The imaging window while it is open.
    CImagingWindow* imagingWindow() const { return imaging_; }
    // Chooses the image file to create (tests set it); empty: the save dialog.
    std::function<QString(const QString& suggested)> imagePathChooser;
    QPushButton* searchButton() const { return search_; }
    QPushButton* stopSearchButton() const { return stopSearch_; }
    QLabel* counterLabel() const { return counter_; }
    QLabel* totalLabel() const { return total_; }
    QProgressBar* progressBar() const { return progress_; }
    CNoDevice* noDeviceWindow() const { return noDevice_; }
    QTreeWidgetItem* physicalDrivesItem() const { return physical_; }
    QTreeWidgetItem* logicalDrivesItem() const { return logical_; }
    // The model behind the tree widget, and the model item of a widget item.
    DriveTree& model() const { return *model_; }
    TreeItemId idOf(QTreeWidgetItem* item) const;
    QTreeWidgetItem* widgetOf(TreeItemId id) const;
    QString captionText() const;

signals:
    void treeBuilt();
    void partitionSearchFinished();
    // The window went back to the main window.
    void closedToMain();
    // A recovery log of the other file-system mode is to be opened there
    // (AppState::commandLineLog holds it): the main window opens that mode.
    void openModeRequested(int mode);

protected:
    // What a mode does on Next (the selection has filled state.target), when
    // the user leaves its results with Back, and when asked on closing to save
    // its recovery log. The services' hooks take precedence (tests).
    virtual void StartModeScan();
    virtual void DropModeResults() {}
    virtual void SaveModeLog() {}
    // True when the log of the present results was saved (no question on close).
    virtual bool ResultsLogSaved() const { return false; }
    // Stops the frame's workers and waits for them; a mode whose scan uses its
    // own members calls it from its destructor.
    void StopFrameWorkers();
    // The selection rules and the sector range: fills the scan target, or
    // refuses with a message.
    bool FillTargetFromSelection();
    // The range check of FillTargetFromSelection; true when the range may be
    // scanned, else a message was shown.
    virtual bool AcceptRange(std::uint64_t start, std::uint64_t end);
    // Leaves the mode window for the main window.
    void ReturnToMain();

    void closeEvent(QCloseEvent* event) override;
    void reject() override { close(); }  // Escape asks like the close box

private:
    void BuildLayout();
    void InsertRoots();
    void StartTreeBuild();
    void OnTreeBuilt();
    QTreeWidgetItem* SyncItem(TreeItemId id);
    // The Linux column of an item, and whether a logical drive is shown.
    void ShowLinuxFacts(TreeItemId id, QTreeWidgetItem* widget);
    void ShowAllLinuxFacts();
    void OnModelChanged(TreeItemId id);
    void OnSelectionChanged();
    void ShowDetails(TreeItemId id);
    void SetTreeButtonsEnabled(bool enabled);
    void EndPartitionSearch();
    bool RebuildDeviceMap();
    void OnImagingFinished();
    void ConnectProgress(ProgressBridge* bridge);

    GuiServices& services_;
    int mode_;
    bool hasResults_ = false;
    bool closingToMain_ = false;
    bool treeBuilding_ = false;
    int generation_ = 0;
    CaptionBand* caption_ = nullptr;
    CTreeClass* tree_ = nullptr;
    QTableWidget* details_ = nullptr;
    QLabel* placeholder_ = nullptr;
    QWidget* drivePanel_ = nullptr;
    QHBoxLayout* treeButtons_ = nullptr;
    QWidget* drivePage_ = nullptr;
    SectorRangeGroup* range_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QWidget* resultWidget_ = nullptr;
    QLabel* help_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* counter_ = nullptr;
    QLabel* total_ = nullptr;
    QPushButton* stop_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* next_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QPushButton* attach_ = nullptr;
    QPushButton* createImage_ = nullptr;
    QPointer<CImagingWindow> imaging_;
    // Images attached with the map of their copy: (image, map).
    std::vector<std::pair<std::string, std::string>> imageMaps_;
    QPushButton* search_ = nullptr;
    QPushButton* stopSearch_ = nullptr;
    QLabel* searching_ = nullptr;
    QProgressBar* searchProgress_ = nullptr;
    QPointer<CNoDevice> noDevice_;
    QTreeWidgetItem* myComputer_ = nullptr;
    QTreeWidgetItem* physical_ = nullptr;
    QTreeWidgetItem* logical_ = nullptr;
    std::unique_ptr<DriveTree> model_;
    std::unordered_map<TreeItemId, QTreeWidgetItem*> widgets_;
    std::unordered_map<QTreeWidgetItem*, TreeItemId> ids_;
    std::uint64_t progressTotal_ = 0;
    bool stopRequested_ = false;
    ProgressBridge* scanProgress_ = nullptr;
    ProgressBridge* searchProgressBridge_ = nullptr;
    // Declared last: destroyed first, while the window is still whole.
    Worker treeWorker_;
    Worker searchWorker_;
    Worker scanWorker_;
};

// The five mode windows share the frame; each names itself.
// CBasicSearch and CDeepSearch: CFileSystemWindow.h; CRawSearch:
// CRawSearch.h; CSignatureSearch and CSigDuplicate: CSignatureSearch.h.

CModeWindow* MakeModeWindow(int mode, GuiServices& services);

}  // namespace vantorell::gui
