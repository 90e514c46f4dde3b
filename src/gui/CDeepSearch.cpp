// The Deep Search window: the file-system box on the drive page, and the
// range scan of the Deep Search engine on Next.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "CFileSystemWindow.h"
#include "CTreeClass.h"
#include "common/Prompt.h"
#include "common/Text.h"
#include "ProgressBridge.h"
#include "SectorRangeGroup.h"
#include "UiTexts.h"
#include "fsrecovery/deep/DeepSearch.h"
#include "storage/DriveTree.h"
#include "storage/PartitionRecognition.h"

namespace vantorell::gui {

// The recognition worker's callbacks capture this, recognised_ and the wait dialog, so it is
// stopped and waited for before any member is destroyed.
CDeepSearch::~CDeepSearch() { recognitionWorker_.stopAndWait(); }

// Both a change of the current tree item and the end of a partition search call OnDriveSelected,
// so the range follows the selected recognised partition.
CDeepSearch::CDeepSearch(GuiServices& services, QWidget* parent)
    : CFileSystemWindow(services, kModeDeepSearch, parent),
      switcher_(services.state),
      recognised_(MakeRecognisedTable()) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel("Search selected Drive's file system as:"));
    fileSystem_ = new QComboBox;
    fileSystem_->setObjectName("fileSystemBox");
    fileSystem_->addItems({kAllFileSystems, "FAT12", "FAT16", "FAT32", "exFAT", "NTFS"});
    fileSystem_->setCurrentText(kAllFileSystems);
    layout->addWidget(fileSystem_);
    layout->addStretch();
    addDrivePageWidget(row);
    connect(driveTree(), &QTreeWidget::currentItemChanged, this, &CDeepSearch::OnDriveSelected);
    connect(this, &CModeWindow::partitionSearchFinished, this, &CDeepSearch::OnDriveSelected);
}

void CDeepSearch::OnDriveSelected() {
    // The box stays as the person left it: by default every file system is
    // looked for, so that a card re-formatted to another file system shows
    // the older volume too. A recognised partition sets the range.
    if (treeBusy()) return;
    const TreeItemId id = idOf(driveTree()->currentItem());
    const auto item = model().item(id);
    // Drives and other kinds of item leave the range slider as it stands.
    if (!item || item->kind != DriveItemKind::Recognised) return;
    if (const auto row = RecognisedRowOf(id)) {
        const std::uint64_t start = ParseUint64(recognised_.cell(*row, recognised_col::StartSector));
        const std::uint64_t end = ParseUint64(recognised_.cell(*row, recognised_col::EndSector));
        // Both the selection and the slider handles take the partition's own bounds; for example,
        // a row from 2048 to 1050623 puts both pairs there.
        if (sectorRange()) sectorRange()->SetSliderForSelection(start, end, start, end);
    }
}

// Finds the recognised table row by the parent drive's device path and the item's text; there is
// no row when the item is not recognised or its drive has no details.
std::optional<std::size_t> CDeepSearch::RecognisedRowOf(TreeItemId id) const {
    const auto item = model().item(id);
    if (!item || item->kind != DriveItemKind::Recognised) return std::nullopt;
    const auto drive = model().item(item->parent);
    if (!drive || !drive->details) return std::nullopt;
    return FindRecognisedRow(recognised_, drive->details->devicePath, item->text);
}

void CDeepSearch::OnSearchMorePartitions() {
    const TreeItemId id = idOf(driveTree()->currentItem());
    const auto item = model().item(id);
    // Only a logical drive gets this recognition pass; any other item uses the shared partition
    // search.
    if (!item || item->kind != DriveItemKind::LogicalDrive) {
        CModeWindow::OnSearchMorePartitions();
        return;
    }
    // Nothing starts while the tree, a scan, another search or shown results are active, so only
    // one worker changes the tree at a time.
    if (state().driveTreeBusy || scanRunning() || partitionSearchRunning() || recognitionWorker_.running() ||
        hasResults())
        return;
    // A window of its own over the drive page while every sector is read.
    recognitionWait_ = new QDialog(this);
    recognitionWait_->setObjectName("recognition");
    recognitionWait_->setWindowTitle(texts::kProductTitle);
    recognitionWait_->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(recognitionWait_);
    layout->addWidget(new QLabel("Searching Partitions..."));
    auto* bar = new QProgressBar;
    bar->setRange(0, 1000);
    bar->setTextVisible(false);
    layout->addWidget(bar);
    auto* stop = new QPushButton("Stop Searching Partitions");
    layout->addWidget(stop, 0, Qt::AlignRight);
    auto* bridge = new ProgressBridge(recognitionWait_);
    // The total is shared because both queued lambdas outlive this call; the queued connections
    // carry the bridge's signals from the worker thread to the window thread.
    auto total = std::make_shared<qulonglong>(0);
    connect(bridge, &ProgressBridge::rangeChanged, bar, [total](qulonglong value) { *total = value; },
            Qt::QueuedConnection);
    connect(bridge, &ProgressBridge::valueChanged, bar,
            [bar, total](qulonglong done) {
                // Shows tenths of a percent: 250 of 1000 sectors sets 250. The zero check avoids
                // dividing before the range has arrived.
                if (*total) bar->setValue(static_cast<int>(std::min(done, *total) * 1000 / *total));
            },
            Qt::QueuedConnection);
    // After a yes, the button is disabled and a stop is requested; the wait window stays open
    // until the worker's end callback runs.
    connect(stop, &QPushButton::clicked, this, [this, stop] {
        if (!services().prompt.askYesNo(texts::kStopSearchQuestion)) return;
        stop->setEnabled(false);
        recognitionWorker_.requestStop();
    });
    recognitionWait_->show();
    AppState& s = state();
    DriveTree& tree = model();
    Prompt& prompt = services().prompt;
    recognitionWorker_.start(
        this,
        [this, &s, &tree, &prompt, id, bridge](std::stop_token token) {
            RecognisePartitions(s, tree, id, recognised_, *bridge, prompt, token);
        },
        [this] {
            if (recognitionWait_) {
                recognitionWait_->hide();
                recognitionWait_->deleteLater();
            }
            // The last recognised partition was selected in the model.
            if (QTreeWidgetItem* selected = widgetOf(model().selected())) driveTree()->setCurrentItem(selected);
            OnDriveSelected();
            emit partitionSearchFinished();
        });
}

void CDeepSearch::OnNext() {
    const TreeItemId id = idOf(driveTree()->currentItem());
    const auto row = RecognisedRowOf(id);
    if (!row) {
        CModeWindow::OnNext();
        return;
    }
    // Next is refused while the no-device window is showing or any worker runs.
    if (noDeviceWindow() && noDeviceWindow()->isVisible()) return;
    if (scanRunning() || treeBusy() || partitionSearchRunning() || recognitionWorker_.running()) return;
    // The partition lies inside the drive: its own device, its own sectors,
    // narrowed by the range fields.
    AppState& s = state();
    const auto drive = model().item(model().item(id)->parent);
    SelectDriveItem(s, model(), id);
    const std::uint64_t itemStart = ParseUint64(recognised_.cell(*row, recognised_col::StartSector));
    const std::uint64_t itemEnd = ParseUint64(recognised_.cell(*row, recognised_col::EndSector));
    // The range fields narrow the partition when present; otherwise its own bounds are used.
    const std::uint64_t start = sectorRange() ? sectorRange()->StartSector() : itemStart;
    const std::uint64_t end = sectorRange() ? sectorRange()->EndSector() : itemEnd;
    // A refused range leaves the state already selected but starts nothing.
    if (!AcceptRange(start, end)) return;
    ScanTarget target;
    target.disk = s.currentDisk;
    target.fsName = recognised_.cell(*row, recognised_col::FileSystemName);
    target.modeName = ModeName(kModeDeepSearch);
    target.startSector = start;
    target.endSector = end;
    target.itemStart = itemStart;
    target.itemEnd = itemEnd;
    // With a sector size of 512, an end of 1000 gives 512000.
    target.endByte = end * kSectorSize;
    s.target = target;
    // Both device paths are the parent drive's device, because the partition's sectors are counted
    // on that drive.
    s.devicePath = drive->details->devicePath;
    s.logicalDevicePath = drive->details->devicePath;
    s.logicalOnPhysical = false;
    StartModeScan();
}

void CDeepSearch::StartModeScan() {
    // The range was checked with the selection; the box narrows what to look
    // for (every file system unless it names one).
    const std::string choice = DeepFileSystemChoice(fileSystem_->currentText().toStdString());
    // "Unknown" from the choice means searching every file system.
    state().target.fsName = choice == "Unknown" ? std::string(kAllFileSystems) : choice;
    CFileSystemWindow::StartModeScan();
}

void CDeepSearch::RunScan(std::stop_token stop, ProgressSink& progress, Prompt& prompt) {
    DeepSearchOptions options;
    options.abandon = abandonToken();
    options.onBootSectorCount = [&progress](std::uint64_t count) {
        // Each new count of boot sectors replaces the status line.
        progress.statusText(Format("Boot sectors found: %llu", static_cast<unsigned long long>(count)));
    };
    const DeepSearchOutcome outcome = RunDeepSearch(state(), resultTreeData(), progress, prompt, stop, options);
    // After the scan's own messages: the sectors that could not be read.
    if (!outcome.unreadable.empty() && !MediumGone()) prompt.message(outcome.unreadable.summary());
}

VolumeSwitcher* CDeepSearch::Volumes() {
    // Searching all file systems keeps the switcher; a target or current volume of NTFS gets none.
    if (SearchesAllFileSystems(state().target)) return &switcher_;
    if (state().target.kind() == FsKind::Ntfs || state().currentParams.kind() == FsKind::Ntfs) return nullptr;
    return &switcher_;
}

}  // namespace vantorell::gui
