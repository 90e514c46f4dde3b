// The Deep Search window: the file-system box on the drive page, and the
// range scan of the Deep Search engine on Next.
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QTreeWidget>

#include "CFileSystemWindow.h"
#include "CTreeClass.h"
#include "common/Prompt.h"
#include "common/Text.h"
#include "fsrecovery/deep/DeepSearch.h"
#include "storage/DriveTree.h"

namespace vantorell::gui {

CDeepSearch::CDeepSearch(GuiServices& services, QWidget* parent)
    : CFileSystemWindow(services, kModeDeepSearch, parent), switcher_(services.state) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel("Search selected Drive's file system as:"));
    fileSystem_ = new QComboBox;
    fileSystem_->setObjectName("fileSystemBox");
    fileSystem_->addItems({"FAT16", "FAT32", "NTFS", "Unknown"});
    fileSystem_->setCurrentText("FAT32");
    layout->addWidget(fileSystem_);
    layout->addStretch();
    addDrivePageWidget(row);
    connect(driveTree(), &QTreeWidget::currentItemChanged, this, &CDeepSearch::OnDriveSelected);
    connect(this, &CModeWindow::partitionSearchFinished, this, &CDeepSearch::OnDriveSelected);
}

void CDeepSearch::SetFileSystemChoice(const std::string& fsName) {
    fileSystem_->setCurrentText(QString::fromStdString(DeepFileSystemChoice(fsName)));
}

void CDeepSearch::OnDriveSelected() {
    if (treeBusy()) return;
    const TreeItemId id = idOf(driveTree()->currentItem());
    const auto item = model().item(id);
    if (!item) return;
    const AppState& s = state();
    switch (item->kind) {
        case DriveItemKind::Partition: {
            if (item->diskNumber < 0 || item->diskNumber >= kMaxPhysicalDrives) return;
            const PartitionRow& row = s.partitionList[static_cast<std::size_t>(item->diskNumber)];
            if (item->partitionIndex >= 0 && item->partitionIndex < row.count)
                SetFileSystemChoice(row.fsName[static_cast<std::size_t>(item->partitionIndex)]);
            break;
        }
        case DriveItemKind::Disk: {
            // A disk gives the name of its first partition.
            const int disk = item->details ? DiskNumberFromPath(item->details->devicePath) : -1;
            if (disk < 0 || disk >= kMaxPhysicalDrives) return;
            const PartitionRow& row = s.partitionList[static_cast<std::size_t>(disk)];
            SetFileSystemChoice(row.count > 0 ? row.fsName[0] : std::string("Unknown"));
            break;
        }
        case DriveItemKind::LogicalDrive:
            if (item->details) SetFileSystemChoice(item->details->fsName);
            break;
        default:
            break;
    }
}

void CDeepSearch::StartModeScan() {
    // The range was checked with the selection; the box names what to look for.
    const std::string choice = fileSystem_->currentText().toStdString();
    if (choice == "Unknown") {
        services().prompt.message(kSelectFileSystemType);
        fileSystem_->setFocus();
        return;
    }
    state().target.fsName = choice;
    CFileSystemWindow::StartModeScan();
}

void CDeepSearch::RunScan(std::stop_token stop, ProgressSink& progress, Prompt& prompt) {
    DeepSearchOptions options;
    options.abandon = abandonToken();
    options.onBootSectorCount = [&progress](std::uint64_t count) {
        progress.statusText(Format("Boot sectors found: %llu", static_cast<unsigned long long>(count)));
    };
    RunDeepSearch(state(), resultTreeData(), progress, prompt, stop, options);
}

VolumeSwitcher* CDeepSearch::Volumes() {
    if (state().target.fsName == "NTFS" || state().currentParams.fsName == "NTFS") return nullptr;
    return &switcher_;
}

}  // namespace vantorell::gui
