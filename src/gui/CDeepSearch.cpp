// The Deep Search window: the file-system box on the drive page, and the
// range scan of the Deep Search engine on Next.
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QTreeWidget>

#include "CFileSystemWindow.h"
#include "CTreeClass.h"
#include "storage/DriveTree.h"

namespace vantorell::gui {

namespace {

// "FAT16" when the name contains "FAT16" or is "FAT", else "FAT32", "NTFS"
// by what it contains, else "Unknown".
QString FileSystemChoice(const std::string& fsName) {
    if (fsName.find("FAT16") != std::string::npos || fsName == "FAT") return "FAT16";
    if (fsName.find("FAT32") != std::string::npos) return "FAT32";
    if (fsName.find("NTFS") != std::string::npos) return "NTFS";
    return "Unknown";
}

}  // namespace

CDeepSearch::CDeepSearch(GuiServices& services, QWidget* parent) : CFileSystemWindow(services, kModeDeepSearch, parent) {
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

void CDeepSearch::SetFileSystemChoice(const std::string& fsName) { fileSystem_->setCurrentText(FileSystemChoice(fsName)); }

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

void CDeepSearch::StartModeScan() { CModeWindow::StartModeScan(); }

void CDeepSearch::RunScan(std::stop_token, ProgressSink&, Prompt&) {}

}  // namespace vantorell::gui
