/*
 * Runs the drive-choosing window of one recovery mode. The left side holds a drive tree fed by a
 * DriveTree model; the right side holds a details table and an optional sector-range group; below
 * them are a progress row and Back and Next. The model is filled on treeWorker_ and searchWorker_,
 * and each change is queued back to OnModelChanged, which mirrors it into tree items through the
 * two-way maps widgets_ and ids_. Next writes the selection into services_.state.target, makes
 * sure the device can be read, and hands off to a per-mode start hook or to StartModeScan; scans
 * run on scanWorker_ through StartScanWorker. Creating or attaching an image rebuilds the device
 * map and the tree, and Back and close either drop results or leave the mode.
 */
#include "CModeWindow.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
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
#include <filesystem>
#include <optional>

#include "CFileSystemWindow.h"
#include "CImagingWindow.h"
#include "CNoDevice.h"
#include "CRawSearch.h"
#include "CSignatureSearch.h"
#include "CTreeClass.h"
#include "CaptionBand.h"
#include "GuiServices.h"
#include "ProgressBridge.h"
#include "SectorRangeGroup.h"
#include "UdisksOpen.h"
#include "UiTexts.h"
#include "app/DiskImaging.h"
#include "app/DriveView.h"
#include "common/FixedChoicePrompt.h"
#include "common/Prompt.h"
#include "common/Text.h"
#include "storage/DiskLabels.h"
#include "storage/ImageCheck.h"
#include "storage/SectorSource.h"
#include "storage/DriveTree.h"
#include "storage/PartitionSearch.h"
#include "storage/PhysicalDisks.h"

namespace vantorell::gui {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// The two file-system modes are the ones with a result count in the shared state and with
// bare-disk searches during the tree build.
bool IsFileSystemMode(int mode) { return mode == kModeBasicSearch || mode == kModeDeepSearch; }

// A volume image starts with a FAT, exFAT or NTFS boot sector; a disk image with a
// partition table (or anything else).
bool LooksLikeVolumeImage(const std::array<unsigned char, 512>& sector) {
    // A volume image needs a jump opcode in the first byte plus one of the file-system names in
    // the boot sector. NTFS and exFAT are found in the OEM field; FAT is found in the type fields
    // read at offsets 54 and 82. Any sector that fails this counts as a disk image.
    const bool jump = sector[0] == 0xEB || sector[0] == 0xE9;
    const std::string oem(reinterpret_cast<const char*>(sector.data()) + 3, 8);
    const std::string fat16(reinterpret_cast<const char*>(sector.data()) + 54, 5);
    const std::string fat32(reinterpret_cast<const char*>(sector.data()) + 82, 5);
    return jump && (oem.rfind("NTFS", 0) == 0 || oem == "EXFAT   " || fat16.rfind("FAT", 0) == 0 || fat32 == "FAT32");
}

// An image of one volume (it starts with a boot sector), not of a disk.
bool IsVolumeImageFile(const QString& path) {
    // A file that cannot be opened, or that gives fewer than 512 bytes, is treated as a disk image
    // rather than a volume.
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    std::array<unsigned char, 512> first{};
    bool volume = false;
    if (fd >= 0) {
        volume = ::pread(fd, first.data(), first.size(), 0) == 512 && LooksLikeVolumeImage(first);
        ::close(fd);
    }
    return volume;
}

}  // namespace

CModeWindow::CModeWindow(GuiServices& services, int mode, QWidget* parent)
    : QDialog(parent), services_(services), mode_(mode) {
    // The mode name with its spaces removed becomes the object name.
    setObjectName(Q(ModeName(mode)).remove(' '));
    model_ = std::make_unique<DriveTree>();
    BuildLayout();
    // The model changes on the workers; the widget follows on this thread.
    model_->setObserver([this](TreeItemId id) {
        // The queued call targets this window, so Qt discards it if the window is destroyed before
        // it runs.
        QMetaObject::invokeMethod(this, [this, id] { OnModelChanged(id); }, Qt::QueuedConnection);
    });
}

CModeWindow::~CModeWindow() {
    // The workers stop before the observer is cleared, so no worker reaches a half-destroyed
    // window through it.
    StopFrameWorkers();
    model_->setObserver({});
}

void CModeWindow::StopFrameWorkers() {
    generation_ = -1;  // items still on their way are dropped
    // Each wait returns only when that worker has ended, so after these three calls no worker
    // touches the model or the state.
    scanWorker_.stopAndWait();
    searchWorker_.stopAndWait();
    treeWorker_.stopAndWait();
}

QString CModeWindow::title() const { return Q(ModeName(mode_)); }
QString CModeWindow::captionText() const { return caption_->text(); }

void CModeWindow::BuildLayout() {
    const QString caption = QString(texts::kCaptionPrefix) + title();
    setWindowTitle(caption);
    resize(1000, 660);  // fits a 1024 x 768 screen with its title bar and panel
    auto* outer = new QVBoxLayout(this);
    QFont captionFont = services_.fonts.captionFont;
    caption_ = new CaptionBand(caption, captionFont);
    outer->addWidget(caption_);

    auto* body = new QHBoxLayout;
    drivePanel_ = new QWidget;
    auto* left = new QVBoxLayout(drivePanel_);
    left->setContentsMargins(0, 0, 0, 0);
    tree_ = new CTreeClass;
    tree_->setObjectName("driveTree");
    // The system's captions, and beside them what Linux calls each item.
    tree_->setColumnCount(2);
    tree_->setHeaderLabels({"Drive", "Linux device"});
    tree_->setHeaderHidden(false);
    // Both columns size to their contents, so a long Linux name widens the tree instead of being
    // cut off.
    tree_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    tree_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    tree_->header()->setStretchLastSection(false);
    tree_->setIndentation(14);  // room for both columns in the panel
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    left->addWidget(tree_, 1);
    treeButtons_ = new QHBoxLayout;
    auto* treeButtons = treeButtons_;
    refresh_ = new QPushButton("Refresh Tree");
    attach_ = new QPushButton("Attach Disk Image...");
    createImage_ = new QPushButton("Create Disk Image...");
    createImage_->setToolTip("Copy the selected disk or partition into an image file once, then search the image");
    treeButtons->addWidget(refresh_);
    treeButtons->addWidget(attach_);
    treeButtons->addWidget(createImage_);
    left->addLayout(treeButtons);
    search_ = new QPushButton("Search More Partitions");
    stopSearch_ = new QPushButton("Stop Searching Partitions");
    // Only one of Search and Stop Searching shows at a time; OnSearchMorePartitions and
    // EndPartitionSearch swap them.
    stopSearch_->hide();
    left->addWidget(search_);
    left->addWidget(stopSearch_);
    searching_ = new QLabel("Searching Partitions...");
    searchProgress_ = new QProgressBar;
    searching_->hide();
    searchProgress_->hide();
    left->addWidget(searching_);
    left->addWidget(searchProgress_);
    body->addWidget(drivePanel_, 3);  // the captions and the Linux names beside them

    pages_ = new QStackedWidget;
    auto* drivePage = new QWidget;
    drivePage_ = drivePage;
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
    // Basic Search gets no range group, so range_ stays null in that mode and the selection and
    // target code skip the slider.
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
    // The drive page is added first, so it is page 0 and any result widget becomes page 1.
    pages_->addWidget(drivePage);
    body->addWidget(pages_, 2);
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
    connect(createImage_, &QPushButton::clicked, this, &CModeWindow::OnCreateDiskImage);
    connect(search_, &QPushButton::clicked, this, &CModeWindow::OnSearchMorePartitions);
    connect(stopSearch_, &QPushButton::clicked, this, &CModeWindow::OnStopSearchingPartitions);
    connect(back_, &QPushButton::clicked, this, &CModeWindow::OnBack);
    connect(next_, &QPushButton::clicked, this, &CModeWindow::OnNext);
    connect(stop_, &QPushButton::clicked, this, &CModeWindow::OnStop);
    connect(tree_, &QTreeWidget::currentItemChanged, this, &CModeWindow::OnSelectionChanged);
    connect(tree_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu menu(this);
        menu.addAction("Attach Disk Image...", this, &CModeWindow::OnAttachDiskImage);
        // The Create entry is offered only for disks and partitions. The item under the cursor
        // becomes current first, so OnCreateDiskImage acts on it.
        const auto item = model_->item(idOf(tree_->itemAt(at)));
        if (item && (item->kind == DriveItemKind::Disk || item->kind == DriveItemKind::Partition)) {
            tree_->setCurrentItem(tree_->itemAt(at));
            menu.addAction("Create Disk Image...", this, &CModeWindow::OnCreateDiskImage)
                ->setEnabled(createImage_->isEnabled());
        }
        menu.addAction("Refresh Tree", this, &CModeWindow::OnRefreshTree);
        menu.exec(tree_->viewport()->mapToGlobal(at));
    });

    scanProgress_ = new ProgressBridge(this);
    ConnectProgress(scanProgress_);
    searchProgressBridge_ = new ProgressBridge(this);
    // The partition search's bar takes the totals directly, clamped to INT32_MAX because the bar
    // holds int values.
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
                // rangeChanged stores the real total and resets the bar to 0 of 1000.
                progressTotal_ = total;
                progress_->setRange(0, 1000);
                progress_->setValue(0);
            },
            Qt::QueuedConnection);
    connect(bridge, &ProgressBridge::valueChanged, this,
            [this](qulonglong done) {
                if (progressTotal_ == 0) return;
                // Done 2,000,000 of 8,000,000 gives 0.25, so the bar shows 250. The share is
                // capped at 1 so an overrun never passes the end, and a zero total (no range yet)
                // leaves the bar alone.
                const double share = std::min(1.0, static_cast<double>(done) / static_cast<double>(progressTotal_));
                progress_->setValue(static_cast<int>(share * 1000));
            },
            Qt::QueuedConnection);
    connect(bridge, &ProgressBridge::percentChanged, this,
            [this](int percent) {
                // A percent report switches the bar to 0–100 and clears the stored total, so later
                // value reports are ignored until a new range arrives.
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
    // removeWidget takes the old result widget off the stack without deleting it; a null widget
    // leaves only the drive page.
    if (resultWidget_) pages_->removeWidget(resultWidget_);
    resultWidget_ = widget;
    if (widget) pages_->addWidget(widget);
}

void CModeWindow::showDrivePanel(bool shown) { drivePanel_->setVisible(shown); }

void CModeWindow::addTreeButton(QPushButton* button) { treeButtons_->addWidget(button); }

void CModeWindow::addDrivePageWidget(QWidget* widget) {
    if (auto* layout = qobject_cast<QVBoxLayout*>(drivePage_->layout())) layout->addWidget(widget);
}

void CModeWindow::showResultPage(bool results) {
    // Falls back to the drive page when results are asked for but no result widget is set. The
    // tree's action buttons hide while results show.
    pages_->setCurrentIndex(results && resultWidget_ ? 1 : 0);
    refresh_->setVisible(!results);
    attach_->setVisible(!results);
    createImage_->setVisible(!results);
    search_->setVisible(!results);
}

bool CModeWindow::hasResults() const {
    // File-system modes count their results in the shared state, indexed by mode_ - 1; other modes
    // use the hasResults_ flag.
    if (IsFileSystemMode(mode_)) return services_.state.resultCount[mode_ - 1] > 0;
    return hasResults_;
}

TreeItemId CModeWindow::idOf(QTreeWidgetItem* item) const {
    const auto found = ids_.find(item);
    // A null or unknown tree item maps to kNoTreeItem.
    return found == ids_.end() ? kNoTreeItem : found->second;
}

QTreeWidgetItem* CModeWindow::widgetOf(TreeItemId id) const {
    const auto found = widgets_.find(id);
    return found == widgets_.end() ? nullptr : found->second;
}

void CModeWindow::OnInitDialog() {
    // Records this mode in the shared state before the tree is built.
    services_.state.mode = mode_;
    setHelpText(texts::kStepChooseDrive);
    InsertRoots();
    StartTreeBuild();
}

void CModeWindow::InsertRoots() {
    // Both maps are cleared together with the tree, so no id is left pointing at a deleted item.
    tree_->clearTree();
    widgets_.clear();
    ids_.clear();
    details_->setRowCount(0);
    placeholder_->show();
    myComputer_ = SyncItem(model_->computer());
    physical_ = SyncItem(model_->physicalRoot());
    logical_ = SyncItem(model_->logicalRoot());
    // Only My Computer is opened here; the other roots follow their model state in SyncItem.
    if (myComputer_) myComputer_->setExpanded(true);
}

QTreeWidgetItem* CModeWindow::SyncItem(TreeItemId id) {
    // Creates the widget for an item the first time it is seen, then refreshes its text, tooltip,
    // Linux facts, colour, expansion and selection on every call. Returns null when the model has
    // no such item or its parent chain cannot be built.
    const auto item = model_->item(id);
    if (!item) return nullptr;
    QTreeWidgetItem* widget = widgetOf(id);
    if (!widget) {
        if (item->parent == kNoTreeItem) {
            widget = new QTreeWidgetItem(tree_);
        } else {
            QTreeWidgetItem* parent = widgetOf(item->parent);
            // A parent not yet shown is built first by recursion, so a child that arrives before
            // its parent still lands under it.
            if (!parent) parent = SyncItem(item->parent);
            if (!parent) return nullptr;
            widget = new QTreeWidgetItem(parent);
        }
        widgets_[id] = widget;
        ids_[widget] = id;
        // The image number from DriveItemImage picks one of four standard icons; values outside
        // 0–3 are clamped to the nearest end.
        static const QStyle::StandardPixmap kIcons[] = {QStyle::SP_ComputerIcon, QStyle::SP_DriveFDIcon,
                                                        QStyle::SP_DirIcon, QStyle::SP_DriveHDIcon};
        widget->setIcon(0, style()->standardIcon(kIcons[std::clamp(DriveItemImage(item->kind), 0, 3)]));
        // New partitions are scrolled into view as they appear.
        if (item->kind == DriveItemKind::Partition) tree_->scrollToItem(widget);
    }
    widget->setText(0, Q(DriveItemDisplayText(*item)));
    widget->setToolTip(0, Q(DriveItemDisplayText(*item)));
    // Linux facts are skipped while the tree build or partition search runs, because they read
    // rows the worker writes. ShowAllLinuxFacts fills them in once that work ends.
    if (!treeBusy() && !partitionSearchRunning()) ShowLinuxFacts(id, widget);
    // A disk the user may not read says so in the tree, before Next.
    if (item->details && !item->details->devicePath.empty()) {
        const auto entry = services_.state.deviceMap.find(item->details->devicePath);
        // The mark appears only on a block device that has no opened source and fails the access
        // check, and only when DeviceAccessProblem gives a reason, which becomes the tooltip.
        if (entry && entry->kind == DeviceKind::BlockDevice && !entry->source &&
            ::access(entry->linuxPath.c_str(), R_OK) != 0) {
            if (const auto problem = DeviceAccessProblem(entry->linuxPath)) {
                widget->setText(0, Q(item->text) + "  [no permission to read]");
                widget->setToolTip(0, Q(*problem));
            }
        }
    }
    // A colour already set on the item is kept.
    if (const auto colour = DriveItemColour(*item); colour && !tree_->HasItemColor(widget))
        tree_->SetItemColor(widget, *colour);
    if (item->expanded) widget->setExpanded(true);
    // The model's selection becomes current only outside a tree build, so building does not fire
    // selection changes.
    if (model_->selected() == id && tree_->currentItem() != widget && !treeBusy()) tree_->setCurrentItem(widget);
    return widget;
}

void CModeWindow::ShowLinuxFacts(TreeItemId id, QTreeWidgetItem* widget) {
    // Reads the partition rows: only while no worker writes them.
    const AppState& state = services_.state;
    const auto item = model_->item(id);
    if (!item) return;
    const QString facts = Q(LinuxFactsText(state, *model_, id));
    widget->setText(1, facts);
    widget->setToolTip(1, facts);
    if (!facts.isEmpty()) widget->setToolTip(0, Q(DriveItemDisplayText(*item)) + "\n" + facts);
    // A volume that is a partition of a disk above is shown once, there.
    if (item->kind == DriveItemKind::LogicalDrive)
        widget->setHidden(PartitionItemOfDrive(state, *model_, id) != kNoTreeItem);
}

void CModeWindow::ShowAllLinuxFacts() {
    bool merged = false;
    for (const auto& [id, widget] : widgets_) {
        ShowLinuxFacts(id, widget);
        // Notes whether any logical-drive entry was hidden as a duplicate; that decides the note
        // beside the logical root.
        merged = merged || (widget->parent() == logical_ && widget->isHidden());
    }
    if (logical_)
        logical_->setText(1, merged ? QString("listed under their disks above") : QString());
}

void CModeWindow::OnModelChanged(TreeItemId id) {
    // Changes are dropped once StopFrameWorkers has set the generation negative.
    if (generation_ < 0) return;
    if (id == kNoTreeItem) {
        InsertRoots();  // the model was reset
        return;
    }
    SyncItem(id);
}

void CModeWindow::SetTreeButtonsEnabled(bool enabled) {
    refresh_->setEnabled(enabled);
    attach_->setEnabled(enabled);
    createImage_->setEnabled(enabled);
    search_->setEnabled(enabled);
    // Next is switched together with the tree buttons, so a scan cannot start while the tree is
    // unsettled.
    next_->setEnabled(enabled);
}

void CModeWindow::StartTreeBuild() {
    treeBuilding_ = true;
    // driveTreeBusy in the shared state also blocks OnSearchMorePartitions and
    // OnStopSearchingPartitions until OnTreeBuilt clears it.
    services_.state.driveTreeBusy = 1;
    SetTreeButtonsEnabled(false);
    AppState& state = services_.state;
    DriveTree& model = *model_;
    // The worker gets references to the state, model and prompt plus copies of the roots and the
    // flag, not the window itself.
    const DiscoveryRoots roots = services_.roots;
    const bool searchBare = IsFileSystemMode(mode_);
    Prompt& prompt = services_.prompt;
    ProgressBridge* bridge = searchProgressBridge_;
    treeWorker_.start(
        this,
        [&state, &model, roots, searchBare, &prompt, bridge](std::stop_token stop) {
            RefreshDriveTree(state, model, roots);
            // Bare-disk searches run only in the file-system modes, and are skipped if a stop came
            // during the refresh.
            if (searchBare && !stop.stop_requested()) RunBareDiskSearches(state, model, stop, *bridge, prompt);
        },
        [this] { OnTreeBuilt(); });
}

void CModeWindow::OnTreeBuilt() {
    treeBuilding_ = false;
    services_.state.driveTreeBusy = 0;
    SetTreeButtonsEnabled(true);
    counter_->clear();
    total_->clear();
    // Facts held back during the build are filled in now that the worker no longer writes the
    // rows.
    ShowAllLinuxFacts();
    if (QTreeWidgetItem* selected = widgetOf(model_->selected()); selected && !selected->isHidden())
        tree_->setCurrentItem(selected);
    emit treeBuilt();
    // Runs last, so the no-device check judges the finished tree.
    CheckDeviceFound();
}

void CModeWindow::ShowDetails(TreeItemId id) {
    std::vector<DetailsRow> rows = DriveItemDetailsRows(services_.state, *model_, id);
    // An attached image names its file.
    if (const auto item = model_->item(id); item && !rows.empty()) {
        std::string device = item->details ? item->details->devicePath : std::string();
        // For a partition the device is the whole disk's path, so every partition of an
        // image-backed disk names the image file.
        if (item->kind == DriveItemKind::Partition && item->diskNumber >= 0) device = PhysicalDrivePath(item->diskNumber);
        if (const auto entry = services_.state.deviceMap.find(device); entry && entry->kind == DeviceKind::ImageFile)
            rows.push_back({Format("%zu. Image File : ", rows.size() + 1), entry->linuxPath});
        // A block device by its Linux name, and where its volume is mounted.
        std::optional<DriveItemDetails> linux = item->details;
        if (item->kind == DriveItemKind::Partition)
            if (const auto drive = model_->item(DriveItemOfPartition(services_.state, *model_, id))) linux = drive->details;
        if (linux && !linux->imageFile && !linux->linuxPath.empty())
            rows.push_back({Format("%zu. Linux Device : ", rows.size() + 1), linux->linuxPath});
        if (linux && !linux->mountPoint.empty())
            rows.push_back({Format("%zu. Mount Point : ", rows.size() + 1), linux->mountPoint});
    }
    // The row count goes to 0 first, so old items are dropped before the new rows are filled.
    details_->setRowCount(0);
    details_->setRowCount(static_cast<int>(rows.size()));
    for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
        details_->setItem(row, 0, new QTableWidgetItem(Q(rows[row].name)));
        details_->setItem(row, 1, new QTableWidgetItem(Q(rows[row].value)));
    }
    // An empty details list brings back the placeholder text.
    placeholder_->setVisible(rows.empty());
}

void CModeWindow::OnSelectionChanged() {
    if (noDevice_ && noDevice_->isVisible()) return;
    if (treeBusy()) return;  // the engines are still filling the state
    const TreeItemId id = idOf(tree_->currentItem());
    const auto item = model_->item(id);
    if (!item) return;
    AppState& state = services_.state;
    // The selection is written to the shared state even for root items, which then return before
    // the details change.
    SelectDriveItem(state, *model_, id);
    if (item->kind != DriveItemKind::Disk && item->kind != DriveItemKind::Partition &&
        item->kind != DriveItemKind::LogicalDrive)
        return;  // a root item leaves the details as they were
    ShowDetails(id);
    if (!range_) return;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    if (item->kind == DriveItemKind::Partition) {
        // The disk number is clamped into the partition table's range. An out-of-range partition
        // index leaves the range at 0 to 0.
        const int disk = std::clamp(item->diskNumber, 0, kMaxPhysicalDrives - 1);
        const PartitionRow& row = state.partitionList[disk];
        if (item->partitionIndex >= 0 && item->partitionIndex < row.count) {
            start = row.part[item->partitionIndex].startSector;
            end = ReadableEnd(row.part[item->partitionIndex], state.diskTotalSectors);
        }
    } else if (item->details) {
        // A disk or logical drive offers its whole length, from sector 0 to its total sector
        // count.
        end = item->details->totalSectors;
    }
    // The selection sets both the limits and the current edges of the slider.
    range_->SetSliderForSelection(start, end, start, end);
}

bool CModeWindow::FillTargetFromSelection() {
    AppState& state = services_.state;
    const TreeItemId selected = idOf(tree_->currentItem());
    // The logical or physical question only where the two read different bytes.
    std::optional<int> answer;
    // When the details allow an answer without asking, the FixedChoicePrompt gives that answer in
    // place of the real prompt; otherwise the user is asked.
    if (const auto item = model_->item(selected); item && item->kind == DriveItemKind::LogicalDrive && item->details)
        answer = LogicalChoiceWithoutQuestion(*item->details);
    FixedChoicePrompt answered(services_.prompt, answer.value_or(-1));
    Prompt& prompt = answer ? static_cast<Prompt&>(answered) : services_.prompt;
    auto chosen = ChooseScanTarget(state, *model_, selected, mode_, prompt);
    if (!chosen) return false;  // refused (message shown) or cancelled
    DriveScanTarget& scan = chosen.value();
    std::uint64_t start = scan.firstSector;
    std::uint64_t end = scan.lastSector;
    if (range_) {
        // The carving windows and Deep Search scan what the two fields say.
        start = range_->StartSector();
        end = range_->EndSector();
        // Edges that are out of order stop Next, with the message from AcceptRange.
        if (!AcceptRange(start, end)) return false;
    }
    ScanTarget target;
    // A scan target without a disk number keeps the disk that is already current.
    target.disk = scan.diskNumber >= 0 ? static_cast<std::uint16_t>(scan.diskNumber) : state.currentDisk;
    target.fsName = scan.fsName;
    target.modeName = ModeName(mode_);
    target.startSector = start;
    target.endSector = end;
    target.itemStart = scan.itemStart;
    target.itemEnd = scan.itemEnd;
    target.endByte = end * kSectorSize;
    state.target = target;
    state.currentDisk = target.disk;
    state.devicePath = scan.devicePath;
    state.logicalOnPhysical = scan.logicalOnPhysical;
    return true;
}

bool CModeWindow::AcceptRange(std::uint64_t start, std::uint64_t end) {
    // The end must lie strictly above the start, so equal edges, which make an empty range, are
    // refused.
    if (end > start) return true;
    services_.prompt.message(texts::kEndNotAboveStart);
    return false;
}

void CModeWindow::OnNext() {
    if (noDevice_ && noDevice_->isVisible()) return;
    // Next is ignored while any worker runs or the no-device dialog is up.
    if (scanRunning() || treeBusy() || partitionSearchRunning()) return;
    if (!FillTargetFromSelection()) return;
    if (!EnsureDeviceReadable()) return;
    // A mode-specific start hook in the services takes precedence over StartModeScan.
    if (const auto& start = services_.startScan[mode_]) {
        start(*this);
    } else {
        StartModeScan();
    }
}

bool CModeWindow::EnsureDeviceReadable() {
    AppState& state = services_.state;
    auto entry = state.deviceMap.find(state.devicePath);
    // Only a block device without an opened source is checked. Images, unknown paths and devices
    // already opened pass.
    if (!entry || entry->kind != DeviceKind::BlockDevice || entry->source) return true;
    const auto problem = DeviceAccessProblem(entry->linuxPath);
    if (!problem) return true;
    // Without the right to read the device, the desktop's disk service can
    // open it for us once polkit has asked for the password.
    if (::access(entry->linuxPath.c_str(), F_OK) == 0) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        const UdisksOpenResult opened = OpenThroughUdisks(QString::fromStdString(entry->linuxPath));
        QApplication::restoreOverrideCursor();
        if (opened.fd >= 0) {
            // The descriptor from udisks becomes the entry's source and the entry is stored again,
            // so later checks here and in SyncItem treat the device as opened.
            entry->source = FileSectorSource::Adopt(opened.fd, entry->linuxPath);
            state.deviceMap.add(*entry);
            return true;
        }
        // When the service answered but refused, its error is added to the message. When no
        // service was found, the plain problem below is shown.
        if (opened.serviceFound) {
            services_.prompt.message(*problem + "\n\nThe desktop's disk service (udisks2) did not open it: " +
                                     opened.error.toStdString());
            return false;
        }
    }
    services_.prompt.message(*problem);
    return false;
}

void CModeWindow::StartModeScan() {
    services_.prompt.message(title().toStdString() + " cannot scan in this version of the program.");
}

bool CModeWindow::StartScanWorker(std::function<void(std::stop_token, ProgressSink&, Prompt&)> body,
                                  std::function<void()> onDone) {
    // A second scan is refused with false while one runs.
    if (scanWorker_.running()) return false;
    stopRequested_ = false;
    SetTreeButtonsEnabled(false);
    back_->setEnabled(false);
    stop_->setEnabled(true);
    setHelpText(IsFileSystemMode(mode_) ? texts::kStepScanRunning : texts::kStepCarvingRunning);
    ProgressBridge* bridge = scanProgress_;
    Prompt& prompt = services_.prompt;
    // The body gets the stop token, the scan progress bridge and the prompt. The done callback
    // re-enables the controls and restores the cursor, then runs onDone.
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
    // The wait cursor stays until the scan's done callback restores it.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    scanWorker_.requestStop();
}

void CModeWindow::OnRefreshTree() {
    // Refresh is refused with a message while results exist or a scan runs, and ignored silently
    // during a tree build or partition search.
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
    // The map is rebuilt from the options, attached images included; then the map of each created
    // image is applied again.
    services_.state.deviceMap = BuildDeviceMap(services_.deviceOptions);
    // An image whose copy did not finish: what it never read is unreadable.
    for (const auto& [image, map] : imageMaps_)
        if (auto marked = AttachImagingMap(services_.state.deviceMap, image, map); !marked)
            services_.prompt.message(marked.error().message);
    return true;
}

void CModeWindow::OnCreateDiskImage() {
    if (hasResults() || scanRunning() || treeBusy() || partitionSearchRunning() || imaging_) return;
    AppState& state = services_.state;
    const TreeItemId id = idOf(tree_->currentItem());
    const auto item = model_->item(id);
    std::string devicePath;
    std::uint64_t first = 0;
    std::uint64_t end = UINT64_MAX;  // to the end of the device
    std::string suggested;
    if (item && item->kind == DriveItemKind::Disk && item->details) {
        devicePath = item->details->devicePath;
    } else if (item && item->kind == DriveItemKind::Partition) {
        // For a partition, the disk number comes from the parent's label and the row from the
        // item's text. If no row matches, devicePath stays empty and the user is asked to select.
        const int disk = DiskNumberFromLabel(model_->text(item->parent));
        const int index = FindPartitionIndex(state, *model_, disk, item->text);
        if (index >= 0) {
            const auto& part = state.partitionList[disk].part[index];
            devicePath = PhysicalDrivePath(disk);
            first = part.startSector;
            end = part.endSector;
            // Partition index 0 gives the suffix -partition1, so the first partition of sdb
            // proposes sdb-partition1.img.
            suggested = "-partition" + std::to_string(index + 1);
        }
    }
    if (devicePath.empty()) {
        services_.prompt.message("Select a disk or a partition in the tree to copy it into a disk image.");
        return;
    }
    const auto entry = state.deviceMap.find(devicePath);
    // "sdb.img" for /dev/sdb; "card-copy.img" for an attached card.img.
    std::string base = entry ? std::filesystem::path(entry->linuxPath).stem().string() : std::string("disk");
    if (entry && entry->kind == DeviceKind::ImageFile) base += "-copy";
    QSettings settings;
    // The last folder used defaults to the home folder.
    const QString folder = settings.value("lastImageFolder", QDir::homePath()).toString();
    const QString proposal = QDir(folder).filePath(Q(base + suggested + ".img"));
    // A set imagePathChooser replaces the save dialog; an empty answer cancels.
    const QString chosen = imagePathChooser
                               ? imagePathChooser(proposal)
                               : QFileDialog::getSaveFileName(this, "Create Disk Image", proposal,
                                                              "Disk images (*.img);;All files (*)");
    if (chosen.isEmpty()) return;
    settings.setValue("lastImageFolder", QFileInfo(chosen).absolutePath());
    const std::string image = chosen.toStdString();
    const std::string map = DefaultMapPath(image);
    // Nothing is removed or written on the medium being copied.
    if (auto problem = ImagingDestinationProblem(state.deviceMap, devicePath, image, map)) {
        services_.prompt.message(*problem);
        return;
    }
    std::error_code ec;
    if (std::filesystem::exists(image, ec)) {
        // The save dialog asked already whether to replace it; an unfinished
        // copy with its map may also go on instead.
        const bool goOn = std::filesystem::exists(map, ec) &&
                          services_.prompt.askYesNo("A map of an earlier copy lies beside " + image + " (" + map +
                                                    ").\n\nGo on with that copy? (No: start it again.)");
        if (!goOn) {
            std::filesystem::remove(image, ec);
            std::filesystem::remove(map, ec);
        }
    }
    // PrepareImaging checks the plan against the device map; an error from it ends the attempt
    // with a message.
    auto plan = PrepareImaging(state.deviceMap, devicePath, first, end, image, map);
    if (!plan) {
        services_.prompt.message(plan.error().message);
        return;
    }
    imaging_ = new CImagingWindow(std::move(*plan), services_.prompt, this);
    // The window deletes itself on close and is modal to this one; the tree buttons stay off until
    // OnImagingFinished.
    imaging_->setAttribute(Qt::WA_DeleteOnClose);
    imaging_->setWindowModality(Qt::WindowModal);
    connect(imaging_, &QDialog::finished, this, &CModeWindow::OnImagingFinished);
    SetTreeButtonsEnabled(false);
    imaging_->show();
    // The window is shown before the copy starts, so the figures appear at once.
    imaging_->start();
}

void CModeWindow::OnImagingFinished() {
    SetTreeButtonsEnabled(true);
    if (!imaging_ || !imaging_->attachChosen()) return;
    const ImagingPlan& plan = imaging_->plan();
    // Any earlier map for the same image is dropped first, so each image keeps one map for
    // RebuildDeviceMap.
    std::erase_if(imageMaps_, [&](const auto& pair) { return pair.first == plan.imagePath; });
    imageMaps_.emplace_back(plan.imagePath, plan.mapPath);
    const QString path = QString::fromStdString(plan.imagePath);
    // The new image is attached as a volume or as a disk, judged by its first sector.
    AttachImage(path, IsVolumeImageFile(path));
}

void CModeWindow::OnAttachDiskImage() {
    QSettings settings;
    const QString folder = settings.value("lastImageFolder").toString();
    const QString path = QFileDialog::getOpenFileName(this, "Attach Disk Image", folder,
                                                      "Disk images (*.img *.dd *.raw *.bin *.iso *.001);;All files (*)");
    if (path.isEmpty()) return;
    settings.setValue("lastImageFolder", QFileInfo(path).absolutePath());
    AttachImage(path, IsVolumeImageFile(path));
}

bool CModeWindow::AttachImage(const QString& path, bool volume) {
    // Attaching is refused with a message while results exist or a scan runs, and ignored while
    // the tree or a search is busy.
    if (hasResults() || scanRunning()) {
        services_.prompt.message(texts::kRefreshRefused);
        return false;
    }
    if (treeBusy() || partitionSearchRunning()) return false;
    const std::string file = path.toStdString();
    if (const auto problem = ImageFileProblem(file)) {
        services_.prompt.message(*problem);
        return false;
    }
    auto& list = volume ? services_.deviceOptions.volumeImages : services_.deviceOptions.diskImages;
    // A path already in the list is not added twice.
    if (std::find(list.begin(), list.end(), file) == list.end()) list.push_back(file);
    if (noDevice_) {
        noDevice_->hide();
        noDevice_->deleteLater();
        noDevice_ = nullptr;
        // The no-device dialog goes away and the window is enabled again.
        setEnabled(true);
    }
    RebuildDeviceMap();
    InsertRoots();
    StartTreeBuild();
    return true;
}

void CModeWindow::CheckDeviceFound() {
    // Any child under the physical or logical root counts as a found device and removes a
    // no-device dialog left from before.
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
    connect(noDevice_, &CNoDevice::attachRequested, this, &CModeWindow::OnAttachDiskImage);
    connect(noDevice_, &CNoDevice::exitRequested, this, [this] {
        // Exit asks any scan to stop, hides the dialog and leaves for the main window.
        scanWorker_.requestStop();
        if (noDevice_) noDevice_->hide();
        ReturnToMain();
    });
    noDevice_->open();
}

void CModeWindow::OnSearchMorePartitions() {
    // Refused while the tree is being built, a scan runs or a search is already running.
    if (services_.state.driveTreeBusy || scanRunning() || partitionSearchRunning()) return;
    AppState& state = services_.state;
    const auto request = PreparePartitionSearch(state, *model_, idOf(tree_->currentItem()), services_.prompt);
    if (!request) return;  // refused with a message
    search_->hide();
    stopSearch_->show();
    searching_->show();
    searchProgress_->show();
    // Refresh, Attach, Next and Back are off for the whole search; EndPartitionSearch turns them
    // on again.
    refresh_->setEnabled(false);
    attach_->setEnabled(false);
    next_->setEnabled(false);
    back_->setEnabled(false);
    DriveTree& model = *model_;
    Prompt& prompt = services_.prompt;
    ProgressBridge* bridge = searchProgressBridge_;
    searchWorker_.start(
        this,
        [&state, &model, request = *request, &prompt, bridge](std::stop_token stop) {
            PartitionSearchWorker(state, model, request, stop, *bridge, prompt);
        },
        [this] { EndPartitionSearch(); });
}

void CModeWindow::OnStopSearchingPartitions() {
    if (services_.state.driveTreeBusy || scanRunning() || !partitionSearchRunning()) return;
    // The search is stopped only after the user confirms.
    if (!services_.prompt.askYesNo(texts::kStopSearchQuestion)) return;
    searchWorker_.requestStop();  // the search ends at its next cylinder
}

void CModeWindow::EndPartitionSearch() {
    search_->show();
    stopSearch_->hide();
    searching_->hide();
    searchProgress_->hide();
    counter_->clear();
    total_->clear();
    SetTreeButtonsEnabled(true);
    back_->setEnabled(true);
    // Facts held back during the search are filled in. The selection is then applied again, so the
    // details and the slider reflect the partitions found.
    ShowAllLinuxFacts();
    if (QTreeWidgetItem* selected = widgetOf(model_->selected())) {
        tree_->setCurrentItem(selected);
        OnSelectionChanged();
    }
    emit partitionSearchFinished();
}

void CModeWindow::OnBack() {
    if (scanRunning()) {
        services_.prompt.message(texts::kBackRefused);
        return;
    }
    if (hasResults()) {
        // A per-mode drop hook takes precedence over DropModeResults.
        if (const auto& drop = services_.dropResults[mode_]) drop(*this);
        else DropModeResults();
        // The count, the flag and the command-line log are reset, so hasResults reports false and
        // Refresh and Attach work again.
        if (IsFileSystemMode(mode_)) services_.state.resultCount[mode_ - 1] = 0;
        hasResults_ = false;
        services_.state.commandLineLog.clear();
        showResultPage(false);
        caption_->setText(QString(texts::kCaptionPrefix) + title());
        setHelpText(texts::kStepChooseDrive);
        // Focus goes to the first top-level item.
        if (QTreeWidgetItem* first = tree_->topLevelItem(0)) {
            tree_->setCurrentItem(first);
            tree_->setFocus();
        }
        return;
    }
    ReturnToMain();
}

void CModeWindow::ReturnToMain() {
    // Marks the window so closeEvent accepts a close without questions, then hides it and tells
    // the owner through closedToMain.
    closingToMain_ = true;
    hide();
    emit closedToMain();
}

void CModeWindow::closeEvent(QCloseEvent* event) {
    if (closingToMain_) {
        event->accept();
        return;
    }
    // Any other close is ignored; the program ends through exitProcess rather than by closing this
    // window.
    event->ignore();
    Prompt& prompt = services_.prompt;
    const bool idle = !scanRunning() && !treeBusy() && !partitionSearchRunning();
    // Saving the log is offered only in file-system modes that have results, when no worker runs
    // and the log has not been saved.
    if (IsFileSystemMode(mode_) && hasResults() && idle && !ResultsLogSaved() &&
        prompt.askYesNo(texts::kSaveLogQuestion)) {
        if (services_.saveLog) services_.saveLog(*this);
        else SaveModeLog();
    }
    if (!prompt.askYesNo(std::string("Do you want to exit from ") + texts::kProductTitle + "?")) return;
    // The stops are requested, not waited for, before the temporary copies are purged and the exit
    // hook runs.
    scanWorker_.requestStop();
    searchWorker_.requestStop();
    treeWorker_.requestStop();
    if (services_.purgeTempCopies) services_.purgeTempCopies();
    if (services_.exitProcess) services_.exitProcess(0);
}

CModeWindow* MakeModeWindow(int mode, GuiServices& services) {
    // Any other mode number gives no window.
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
