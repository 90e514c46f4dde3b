#include "CModeWindow.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <array>

#include "CNoDevice.h"
#include "CTreeClass.h"
#include "CaptionBand.h"
#include "GuiServices.h"
#include "ProgressBridge.h"
#include "SectorRangeGroup.h"
#include "UiTexts.h"
#include "common/Prompt.h"
#include "common/Text.h"

namespace vantorell::gui {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

const char* ModeTitle(int mode) {
    switch (mode) {
        case kModeBasicSearch: return "Basic Search";
        case kModeDeepSearch: return "Deep Search";
        case kModePhotoSearch: return "Photo Search";
        case kModeVideoSearch: return "Video Search";
        case kModeSignatureSearch: return "Signature Search";
        default: return "";
    }
}

bool IsFileSystemMode(int mode) { return mode == kModeBasicSearch || mode == kModeDeepSearch; }

std::string GuessFsBySize(std::uint64_t start, std::uint64_t end) {
    const std::uint64_t sectors = end > start ? end - start : 0;
    if (sectors < 2048) return "Unknown";
    if (sectors < 35ULL * 2097152ULL) return "FAT32";
    return "NTFS";
}

std::string NormaliseFs(const std::string& name) {
    const std::string upper = ToUpper(Trim(name));
    if (upper.find("FAT32") != std::string::npos) return "FAT32";
    if (upper.find("FAT16") != std::string::npos || upper == "FAT") return "FAT16";
    if (upper.find("NTFS") != std::string::npos) return "NTFS";
    return "Unknown";
}

// A volume image starts with a FAT or NTFS boot sector; a disk image with a
// partition table (or anything else).
bool LooksLikeVolumeImage(const std::array<unsigned char, 512>& sector) {
    const bool jump = sector[0] == 0xEB || sector[0] == 0xE9;
    const std::string oem(reinterpret_cast<const char*>(sector.data()) + 3, 8);
    const std::string fat16(reinterpret_cast<const char*>(sector.data()) + 54, 5);
    const std::string fat32(reinterpret_cast<const char*>(sector.data()) + 82, 5);
    return jump && (oem.rfind("NTFS", 0) == 0 || fat16.rfind("FAT", 0) == 0 || fat32 == "FAT32");
}

}  // namespace

// Hands the engine's items to the window thread.
class CModeWindow::Sink final : public DriveTreeSink {
public:
    Sink(CModeWindow* window, int generation) : window_(window), generation_(generation) {}
    void itemAdded(const DriveItemView& item) override {
        QPointer<CModeWindow> window(window_);
        const int generation = generation_;
        QMetaObject::invokeMethod(
            window_,
            [window, item, generation] {
                if (window) window->AddItem(item, generation);
            },
            Qt::QueuedConnection);
    }

private:
    CModeWindow* window_;
    int generation_;
};

CModeWindow::CModeWindow(GuiServices& services, int mode, QWidget* parent)
    : QDialog(parent), services_(services), mode_(mode) {
    setObjectName(QString(ModeTitle(mode)).remove(' '));
    BuildLayout();
}

CModeWindow::~CModeWindow() {
    generation_ = -1;  // items still on their way are dropped
    scanWorker_.stopAndWait();
    searchWorker_.stopAndWait();
    treeWorker_.stopAndWait();
}

QString CModeWindow::title() const { return ModeTitle(mode_); }
QString CModeWindow::captionText() const { return caption_->text(); }

void CModeWindow::BuildLayout() {
    const QString caption = QString(texts::kCaptionPrefix) + title();
    setWindowTitle(caption);
    resize(900, 600);
    auto* outer = new QVBoxLayout(this);
    QFont captionFont = services_.fonts.captionFont;
    caption_ = new CaptionBand(caption, captionFont);
    outer->addWidget(caption_);

    auto* body = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    tree_ = new CTreeClass;
    tree_->setObjectName("driveTree");
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    left->addWidget(tree_, 1);
    auto* treeButtons = new QHBoxLayout;
    refresh_ = new QPushButton("Refresh Tree");
    attach_ = new QPushButton("Attach Disk Image...");
    treeButtons->addWidget(refresh_);
    treeButtons->addWidget(attach_);
    left->addLayout(treeButtons);
    search_ = new QPushButton("Search More Partitions");
    stopSearch_ = new QPushButton("Stop Searching Partitions");
    stopSearch_->hide();
    left->addWidget(search_);
    left->addWidget(stopSearch_);
    searching_ = new QLabel("Searching Partitions...");
    searchProgress_ = new QProgressBar;
    searching_->hide();
    searchProgress_->hide();
    left->addWidget(searching_);
    left->addWidget(searchProgress_);
    body->addLayout(left, 2);

    pages_ = new QStackedWidget;
    auto* drivePage = new QWidget;
    auto* driveLayout = new QVBoxLayout(drivePage);
    driveLayout->setContentsMargins(0, 0, 0, 0);
    placeholder_ = new QLabel(texts::kPlaceholder);
    driveLayout->addWidget(placeholder_);
    details_ = new QTableWidget(0, 2);
    details_->setObjectName("detailsList");
    details_->setHorizontalHeaderLabels({"Name", "Value"});
    details_->setColumnWidth(0, 160);
    details_->setColumnWidth(1, 250);
    details_->horizontalHeader()->setStretchLastSection(true);
    details_->verticalHeader()->setVisible(false);
    details_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    details_->setSelectionBehavior(QAbstractItemView::SelectRows);
    driveLayout->addWidget(details_, 1);
    if (mode_ != kModeBasicSearch) {
        const QString rangeCaption =
            mode_ == kModeDeepSearch
                ? "You can change the range of sectors by moving the edges of slider:"
                : "You can change the range of sectors for recovery by moving the edges of slider given below :";
        range_ = new SectorRangeGroup(rangeCaption,
                                      mode_ == kModeVideoSearch ? "Help for Sector Range" : "Help for 'Sector Range'",
                                      services_.prompt);
        driveLayout->addWidget(range_);
    }
    pages_->addWidget(drivePage);
    body->addWidget(pages_, 3);
    outer->addLayout(body, 1);

    help_ = new QLabel;
    help_->setWordWrap(true);
    help_->setObjectName("helpLine");
    outer->addWidget(help_);

    auto* progressRow = new QHBoxLayout;
    progress_ = new QProgressBar;
    progress_->setRange(0, 100);
    progress_->setValue(0);
    progress_->setTextVisible(false);
    counter_ = new QLabel;
    total_ = new QLabel;
    stop_ = new QPushButton("Stop");
    stop_->setEnabled(false);
    progressRow->addWidget(progress_, 1);
    progressRow->addWidget(counter_);
    progressRow->addWidget(total_);
    progressRow->addWidget(stop_);
    outer->addLayout(progressRow);

    auto* navigation = new QHBoxLayout;
    navigation->addStretch();
    back_ = new QPushButton("Back");
    next_ = new QPushButton("Next");
    navigation->addWidget(back_);
    navigation->addWidget(next_);
    outer->addLayout(navigation);

    connect(refresh_, &QPushButton::clicked, this, &CModeWindow::OnRefreshTree);
    connect(attach_, &QPushButton::clicked, this, &CModeWindow::OnAttachDiskImage);
    connect(search_, &QPushButton::clicked, this, &CModeWindow::OnSearchMorePartitions);
    connect(stopSearch_, &QPushButton::clicked, this, &CModeWindow::OnStopSearchingPartitions);
    connect(back_, &QPushButton::clicked, this, &CModeWindow::OnBack);
    connect(next_, &QPushButton::clicked, this, &CModeWindow::OnNext);
    connect(stop_, &QPushButton::clicked, this, &CModeWindow::OnStop);
    connect(tree_, &QTreeWidget::currentItemChanged, this, &CModeWindow::OnSelectionChanged);
    connect(tree_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu menu(this);
        menu.addAction("Attach Disk Image...", this, &CModeWindow::OnAttachDiskImage);
        menu.addAction("Refresh Tree", this, &CModeWindow::OnRefreshTree);
        menu.exec(tree_->viewport()->mapToGlobal(at));
    });

    scanProgress_ = new ProgressBridge(this);
    ConnectProgress(scanProgress_);
    searchProgressBridge_ = new ProgressBridge(this);
    connect(searchProgressBridge_, &ProgressBridge::rangeChanged, this,
            [this](qulonglong total) { searchProgress_->setRange(0, static_cast<int>(std::min<qulonglong>(total, INT32_MAX))); },
            Qt::QueuedConnection);
    connect(searchProgressBridge_, &ProgressBridge::valueChanged, this,
            [this](qulonglong done) { searchProgress_->setValue(static_cast<int>(std::min<qulonglong>(done, INT32_MAX))); },
            Qt::QueuedConnection);
    connect(searchProgressBridge_, &ProgressBridge::counterChanged, counter_, &QLabel::setText, Qt::QueuedConnection);
    connect(searchProgressBridge_, &ProgressBridge::totalChanged, total_, &QLabel::setText, Qt::QueuedConnection);
}

void CModeWindow::ConnectProgress(ProgressBridge* bridge) {
    // The bar counts in thousandths so that totals beyond int still fit.
    connect(bridge, &ProgressBridge::rangeChanged, this,
            [this](qulonglong total) {
                progressTotal_ = total;
                progress_->setRange(0, 1000);
                progress_->setValue(0);
            },
            Qt::QueuedConnection);
    connect(bridge, &ProgressBridge::valueChanged, this,
            [this](qulonglong done) {
                if (progressTotal_ == 0) return;
                const double share = std::min(1.0, static_cast<double>(done) / static_cast<double>(progressTotal_));
                progress_->setValue(static_cast<int>(share * 1000));
            },
            Qt::QueuedConnection);
    connect(bridge, &ProgressBridge::percentChanged, this,
            [this](int percent) {
                progressTotal_ = 0;
                progress_->setRange(0, 100);
                progress_->setValue(std::clamp(percent, 0, 100));
            },
            Qt::QueuedConnection);
    connect(bridge, &ProgressBridge::counterChanged, counter_, &QLabel::setText, Qt::QueuedConnection);
    connect(bridge, &ProgressBridge::totalChanged, total_, &QLabel::setText, Qt::QueuedConnection);
    connect(bridge, &ProgressBridge::statusChanged, help_, &QLabel::setText, Qt::QueuedConnection);
}

void CModeWindow::setHelpText(const QString& text) { help_->setText(text); }

void CModeWindow::setResultWidget(QWidget* widget) {
    if (resultWidget_) pages_->removeWidget(resultWidget_);
    resultWidget_ = widget;
    if (widget) pages_->addWidget(widget);
}

void CModeWindow::showResultPage(bool results) {
    pages_->setCurrentIndex(results && resultWidget_ ? 1 : 0);
    refresh_->setVisible(!results);
    attach_->setVisible(!results);
    search_->setVisible(!results);
}

bool CModeWindow::hasResults() const {
    if (IsFileSystemMode(mode_)) return services_.state.resultCount[mode_ - 1] > 0;
    return hasResults_;
}

const DriveItemView* CModeWindow::viewOf(QTreeWidgetItem* item) const {
    const auto found = views_.find(item);
    return found == views_.end() ? nullptr : &found->second;
}

void CModeWindow::OnInitDialog() {
    setHelpText(texts::kStepChooseDrive);
    InsertRoots();
    StartTreeBuild();
}

void CModeWindow::InsertRoots() {
    tree_->clearTree();
    views_.clear();
    itemsById_.clear();
    details_->setRowCount(0);
    myComputer_ = new QTreeWidgetItem(tree_, QStringList("My Computer"));
    physical_ = new QTreeWidgetItem(myComputer_, QStringList("Physical Drives"));
    logical_ = new QTreeWidgetItem(myComputer_, QStringList("Logical Drives"));
    myComputer_->setIcon(0, style()->standardIcon(QStyle::SP_ComputerIcon));
    physical_->setIcon(0, style()->standardIcon(QStyle::SP_DriveHDIcon));
    logical_->setIcon(0, style()->standardIcon(QStyle::SP_DriveFDIcon));
    myComputer_->setExpanded(true);
}

void CModeWindow::SetTreeButtonsEnabled(bool enabled) {
    refresh_->setEnabled(enabled);
    attach_->setEnabled(enabled);
    search_->setEnabled(enabled);
    next_->setEnabled(enabled);
}

void CModeWindow::StartTreeBuild() {
    const int generation = ++generation_;
    services_.state.driveTreeBusy = 1;
    SetTreeButtonsEnabled(false);
    AppState& state = services_.state;
    DriveTreeSource& source = services_.driveTree;
    const std::string modeName = ModeName(mode_);
    const bool searchBare = IsFileSystemMode(mode_);
    auto sink = std::make_shared<Sink>(this, generation);
    auto progress = std::make_shared<NullProgress>();
    treeWorker_.start(
        this,
        [&state, &source, modeName, searchBare, sink, progress](std::stop_token stop) {
            source.build(state, modeName, searchBare, stop, *progress, *sink);
        },
        [this] { OnTreeBuilt(); });
}

void CModeWindow::OnTreeBuilt() {
    services_.state.driveTreeBusy = 0;
    SetTreeButtonsEnabled(true);
    emit treeBuilt();
    CheckDeviceFound();
}

void CModeWindow::AddItem(const DriveItemView& view, int generation) {
    if (generation != generation_) return;
    QTreeWidgetItem* item = nullptr;
    if (view.kind == DriveItemKind::Disk) {
        item = new QTreeWidgetItem(physical_, QStringList(Q(view.text)));
        item->setIcon(0, style()->standardIcon(QStyle::SP_DriveHDIcon));
        physical_->setExpanded(true);
    } else if (view.kind == DriveItemKind::LogicalDrive) {
        item = new QTreeWidgetItem(logical_, QStringList(Q(view.text)));
        item->setIcon(0, style()->standardIcon(QStyle::SP_DriveFDIcon));
        logical_->setExpanded(true);
    } else {
        const auto parent = itemsById_.find(view.parentId);
        if (parent == itemsById_.end()) return;
        item = InsertPartitionItem(view, parent->second);
        if (!item) return;
    }
    item->setToolTip(0, Q(view.text));
    itemsById_[view.id] = item;
    views_[item] = view;
}

QTreeWidgetItem* CModeWindow::InsertPartitionItem(const DriveItemView& view, QTreeWidgetItem* parent) {
    if (parent->text(0).contains("Partition")) return nullptr;  // partitions do not nest
    auto* item = new QTreeWidgetItem(parent, QStringList(Q(view.text)));
    item->setIcon(0, style()->standardIcon(QStyle::SP_DirIcon));
    if (view.found) tree_->SetItemColor(item, CTreeClass::kFoundPartitionColour);
    parent->setExpanded(true);
    tree_->scrollToItem(item);
    return item;
}

void CModeWindow::ShowDetails(const DriveItemView& view) {
    details_->setRowCount(0);
    details_->setRowCount(static_cast<int>(view.details.size()));
    for (int row = 0; row < static_cast<int>(view.details.size()); ++row) {
        details_->setItem(row, 0, new QTableWidgetItem(Q(view.details[row].first)));
        details_->setItem(row, 1, new QTableWidgetItem(Q(view.details[row].second)));
    }
    placeholder_->hide();
}

void CModeWindow::OnSelectionChanged() {
    if (noDevice_ && noDevice_->isVisible()) return;
    QTreeWidgetItem* item = tree_->currentItem();
    const DriveItemView* view = item ? viewOf(item) : nullptr;
    if (!view) return;  // a root item leaves the selection kind as it was
    AppState& state = services_.state;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    if (view->kind == DriveItemKind::Disk) {
        state.selectionKind = "Hard Disk";
        state.currentDisk = static_cast<std::uint16_t>(view->diskNumber);
        state.diskTotalSectors = view->totalSectors;
        state.diskStartSector = 0;
        end = view->totalSectors;
    } else if (view->kind == DriveItemKind::Partition) {
        state.selectionKind = "part";
        state.currentDisk = static_cast<std::uint16_t>(view->diskNumber);
        state.diskStartSector = 0;
        if (const auto disk = itemsById_.find(view->parentId); disk != itemsById_.end())
            if (const DriveItemView* diskView = viewOf(disk->second)) state.diskTotalSectors = diskView->totalSectors;
        start = view->startSector;
        end = view->endSector;
    } else {
        state.selectionKind = "Logical";
        state.logicalDevicePath = view->devicePath;
        end = view->endSector;
    }
    ShowDetails(*view);
    if (range_) range_->SetSliderForSelection(start, end, start, end);
}

bool CModeWindow::FillTargetFromSelection() {
    AppState& state = services_.state;
    Prompt& prompt = services_.prompt;
    QTreeWidgetItem* item = tree_->currentItem();
    const DriveItemView* view = item ? viewOf(item) : nullptr;
    if (!view) {
        prompt.message(texts::kSelectDriveFirst);
        return false;
    }
    ScanTarget target;
    target.modeName = ModeName(mode_);
    std::string devicePath;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    state.logicalOnPhysical = false;
    if (view->kind == DriveItemKind::Disk) {
        std::string fs;
        for (int i = 0; i < item->childCount(); ++i)
            if (const DriveItemView* child = viewOf(item->child(i))) {
                fs = child->fsName;
                break;
            }
        if (mode_ == kModeBasicSearch) {
            const PromptAnswer answer =
                prompt.choose(texts::kWholeDiskTitle, texts::kWholeDiskText,
                              {texts::kWholeDiskBack, texts::kWholeDiskGo}, "");
            if (answer.button != 1) return false;
            start = 63;
        }
        // The disk's size as its details show it (row 7, the sector count).
        end = view->details.size() >= 7 ? ParseUint64(view->details[6].second) : view->totalSectors;
        target.fsName = fs.empty() ? GuessFsBySize(start, end) : fs;
        target.disk = static_cast<std::uint16_t>(view->diskNumber);
        devicePath = view->devicePath;
    } else if (view->kind == DriveItemKind::LogicalDrive) {
        const PromptAnswer answer = prompt.choose(
            texts::kLogicalTitle, texts::kLogicalText,
            {"Perform Logical Scan", "Perform Physical Scan", "Cancel"}, "");
        if (answer.button != 0 && answer.button != 1) return false;
        target.fsName = NormaliseFs(view->details.size() >= 3 ? view->details[2].second : "");
        if (answer.button == 1 && view->extentDisk >= 0) {
            devicePath = PhysicalDrivePath(view->extentDisk);
            start = view->extentStart;
            end = state.diskTotalSectors ? std::min(view->extentEnd, state.diskTotalSectors) : view->extentEnd;
            target.disk = static_cast<std::uint16_t>(view->extentDisk);
            state.logicalOnPhysical = true;
        } else {
            // A drive that stands on no listed disk (an attached volume
            // image) is always read through its own path.
            devicePath = view->devicePath;
            end = view->details.size() >= 2 ? ParseUint64(view->details[1].second) : view->endSector;
        }
    } else {
        start = view->details.size() >= 5 ? ParseUint64(view->details[4].second) : view->startSector;
        end = view->details.size() >= 6 ? ParseUint64(view->details[5].second) : view->endSector;
        target.fsName = NormaliseFs(view->details.size() >= 3 ? view->details[2].second : view->fsName);
        target.disk = static_cast<std::uint16_t>(view->diskNumber);
        devicePath = PhysicalDrivePath(view->diskNumber);
    }
    target.itemStart = start;
    target.itemEnd = end;
    if (range_ && !state.logicalOnPhysical) {
        start = range_->StartSector();
        end = range_->EndSector();
    }
    if (end <= start) {
        prompt.message(texts::kEndNotAboveStart);
        return false;
    }
    target.startSector = start;
    target.endSector = end;
    target.endByte = end * kSectorSize;
    state.target = target;
    state.currentDisk = target.disk;
    state.devicePath = devicePath;
    return true;
}

void CModeWindow::OnNext() {
    if (noDevice_ && noDevice_->isVisible()) return;
    if (scanRunning() || treeBusy() || partitionSearchRunning()) return;
    if (!FillTargetFromSelection()) return;
    if (const auto& start = services_.startScan[mode_]) {
        start(*this);
    } else {
        services_.prompt.message(title().toStdString() + " cannot scan in this version of the program.");
    }
}

bool CModeWindow::StartScanWorker(std::function<void(std::stop_token, ProgressSink&, Prompt&)> body,
                                  std::function<void()> onDone) {
    if (scanWorker_.running()) return false;
    stopRequested_ = false;
    SetTreeButtonsEnabled(false);
    back_->setEnabled(false);
    stop_->setEnabled(true);
    setHelpText(IsFileSystemMode(mode_) ? texts::kStepScanRunning : texts::kStepCarvingRunning);
    ProgressBridge* bridge = scanProgress_;
    Prompt& prompt = services_.prompt;
    return scanWorker_.start(
        this, [body = std::move(body), bridge, &prompt](std::stop_token stop) { body(stop, *bridge, prompt); },
        [this, onDone = std::move(onDone)] {
            stop_->setEnabled(false);
            back_->setEnabled(true);
            SetTreeButtonsEnabled(true);
            QApplication::restoreOverrideCursor();
            if (onDone) onDone();
        });
}

void CModeWindow::OnStop() {
    // One stop request at a time; the scan tests its token and ends itself.
    if (!scanWorker_.running() || stopRequested_) return;
    stopRequested_ = true;
    stop_->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    scanWorker_.requestStop();
}

void CModeWindow::OnRefreshTree() {
    if (hasResults() || scanRunning()) {
        services_.prompt.message(texts::kRefreshRefused);
        return;
    }
    if (treeBusy() || partitionSearchRunning()) return;
    RebuildDeviceMap();
    InsertRoots();
    StartTreeBuild();
}

bool CModeWindow::RebuildDeviceMap() {
    services_.state.deviceMap = BuildDeviceMap(services_.deviceOptions);
    return true;
}

void CModeWindow::OnAttachDiskImage() {
    QSettings settings;
    const QString folder = settings.value("lastImageFolder").toString();
    const QString path = QFileDialog::getOpenFileName(this, "Attach Disk Image", folder,
                                                      "Disk images (*.img *.dd *.raw *.bin *.iso *.001);;All files (*)");
    if (path.isEmpty()) return;
    settings.setValue("lastImageFolder", QFileInfo(path).absolutePath());
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    std::array<unsigned char, 512> first{};
    bool volume = false;
    if (fd >= 0) {
        volume = ::pread(fd, first.data(), first.size(), 0) == 512 && LooksLikeVolumeImage(first);
        ::close(fd);
    }
    AttachImage(path, volume);
}

bool CModeWindow::AttachImage(const QString& path, bool volume) {
    if (hasResults() || scanRunning()) {
        services_.prompt.message(texts::kRefreshRefused);
        return false;
    }
    if (treeBusy() || partitionSearchRunning()) return false;
    const std::string file = path.toStdString();
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        services_.prompt.message("The image file \"" + file + "\" could not be opened for reading.");
        return false;
    }
    ::close(fd);
    auto& list = volume ? services_.deviceOptions.volumeImages : services_.deviceOptions.diskImages;
    if (std::find(list.begin(), list.end(), file) == list.end()) list.push_back(file);
    if (noDevice_) {
        noDevice_->hide();
        noDevice_->deleteLater();
        noDevice_ = nullptr;
        setEnabled(true);
    }
    RebuildDeviceMap();
    InsertRoots();
    StartTreeBuild();
    return true;
}

void CModeWindow::CheckDeviceFound() {
    if (physical_->childCount() > 0 || logical_->childCount() > 0) {
        if (noDevice_) {
            noDevice_->hide();
            noDevice_->deleteLater();
            noDevice_ = nullptr;
        }
        return;
    }
    if (noDevice_) return;  // already shown
    raise();
    activateWindow();
    noDevice_ = new CNoDevice(this);
    noDevice_->setWindowModality(Qt::WindowModal);
    connect(noDevice_, &CNoDevice::retryRequested, this, [this] {
        RebuildDeviceMap();
        InsertRoots();
        StartTreeBuild();  // CheckDeviceFound runs again when it ends
    });
    connect(noDevice_, &CNoDevice::exitRequested, this, [this] {
        scanWorker_.requestStop();
        if (noDevice_) noDevice_->hide();
        ReturnToMain();
    });
    noDevice_->open();
}

void CModeWindow::OnSearchMorePartitions() {
    if (services_.state.driveTreeBusy || scanRunning() || partitionSearchRunning()) return;
    QTreeWidgetItem* item = tree_->currentItem();
    const DriveItemView* view = item ? viewOf(item) : nullptr;
    if (!view || view->kind != DriveItemKind::Disk) {
        services_.prompt.message(texts::kSelectDiskForSearch);
        return;
    }
    if (view->totalSectors == 0) {
        services_.prompt.message(Format(
            "No physical storage area found in Disk(Disk - %d).\n\nIf you have connected your storage using any usb "
            "hub or extension, check storage connections or connect the storage media directly to your computer.",
            view->diskNumber));
        return;
    }
    search_->hide();
    stopSearch_->show();
    searching_->show();
    searchProgress_->show();
    refresh_->setEnabled(false);
    attach_->setEnabled(false);
    next_->setEnabled(false);
    back_->setEnabled(false);
    services_.state.partitionSearchActive = 1;
    services_.state.partitionsFound = 0;
    const DriveItemView disk = *view;
    const int existing = item->childCount();
    const int generation = generation_;
    auto sink = std::make_shared<Sink>(this, generation);
    auto added = std::make_shared<int>(0);
    AppState& state = services_.state;
    DriveTreeSource& source = services_.driveTree;
    ProgressBridge* bridge = searchProgressBridge_;
    const std::string modeName = ModeName(mode_);
    searchWorker_.start(
        this,
        [&state, &source, disk, existing, modeName, sink, added, bridge](std::stop_token stop) {
            *added = source.searchPartitions(state, disk, existing, modeName, stop, *bridge, *sink);
        },
        [this, added, diskNumber = disk.diskNumber, id = disk.id] {
            const auto found = itemsById_.find(id);
            FinishPartitionSearch(*added, diskNumber, found == itemsById_.end() ? nullptr : found->second);
        });
}

void CModeWindow::OnStopSearchingPartitions() {
    if (services_.state.driveTreeBusy || scanRunning() || !partitionSearchRunning()) return;
    if (!services_.prompt.askYesNo(texts::kStopSearchQuestion)) return;
    searchWorker_.requestStop();  // the search ends at its next cylinder
}

void CModeWindow::FinishPartitionSearch(int added, int diskNumber, QTreeWidgetItem* disk) {
    search_->show();
    stopSearch_->hide();
    searching_->hide();
    searchProgress_->hide();
    counter_->clear();
    total_->clear();
    SetTreeButtonsEnabled(true);
    back_->setEnabled(true);
    services_.state.partitionSearchActive = 0;
    services_.state.partitionsFound = added;
    if (disk && disk->childCount() > 0) {
        tree_->setCurrentItem(disk->child(0));
        services_.state.selectionKind = "part";
    }
    if (added > 0)
        services_.prompt.message(Format("Found %d more partitions in selected %s ( %s - %d )", added, "Disk", "Disk",
                                        diskNumber));
    else
        services_.prompt.message(
            Format("No more partitions found in selected %s ( %s - %d )", "Disk", "Disk", diskNumber));
    emit partitionSearchFinished();
}

void CModeWindow::OnBack() {
    if (scanRunning()) {
        services_.prompt.message(texts::kBackRefused);
        return;
    }
    if (hasResults()) {
        if (const auto& drop = services_.dropResults[mode_]) drop(*this);
        if (IsFileSystemMode(mode_)) services_.state.resultCount[mode_ - 1] = 0;
        hasResults_ = false;
        services_.state.commandLineLog.clear();
        showResultPage(false);
        caption_->setText(QString(texts::kCaptionPrefix) + title());
        setHelpText(texts::kStepChooseDrive);
        if (QTreeWidgetItem* first = tree_->topLevelItem(0)) {
            tree_->setCurrentItem(first);
            tree_->setFocus();
        }
        return;
    }
    ReturnToMain();
}

void CModeWindow::ReturnToMain() {
    closingToMain_ = true;
    hide();
    emit closedToMain();
}

void CModeWindow::closeEvent(QCloseEvent* event) {
    if (closingToMain_) {
        event->accept();
        return;
    }
    event->ignore();
    Prompt& prompt = services_.prompt;
    const bool idle = !scanRunning() && !treeBusy() && !partitionSearchRunning();
    if (IsFileSystemMode(mode_) && hasResults() && idle && prompt.askYesNo(texts::kSaveLogQuestion)) {
        if (services_.saveLog) services_.saveLog(*this);
    }
    if (!prompt.askYesNo(std::string("Do you want to exit from ") + texts::kProductTitle + "?")) return;
    scanWorker_.requestStop();
    searchWorker_.requestStop();
    treeWorker_.requestStop();
    if (services_.purgeTempCopies) services_.purgeTempCopies();
    if (services_.exitProcess) services_.exitProcess(0);
}

CModeWindow* MakeModeWindow(int mode, GuiServices& services) {
    switch (mode) {
        case kModeBasicSearch: return new CBasicSearch(services);
        case kModeDeepSearch: return new CDeepSearch(services);
        case kModePhotoSearch: return new CRawSearch(services);
        case kModeVideoSearch: return new CSignatureSearch(services);
        case kModeSignatureSearch: return new CSigDuplicate(services);
        default: return nullptr;
    }
}

}  // namespace vantorell::gui
