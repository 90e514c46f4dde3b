/*
 * Drives a carving window that searches by file type. The options page fills a table of checkable
 * extensions from the two definition files. The results page shows a per-type table beside an icon
 * list of the files found. PrepareScan copies the ticked extensions into a shared Scan, starts the
 * scan over its results and attaches a Relay as the results' listener; RunScan then hands those
 * results to the worker. The Relay runs on the worker and queues each change to the window's
 * thread, where OnTypeRow, OnResultAdded and the two clearing handlers update the widgets.
 */
#include "CSignatureSearch.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "CarvingTexts.h"
#include "GuiServices.h"
#include "common/Prompt.h"
#include "common/Text.h"

namespace vantorell::gui {

namespace {

// Item data role under which each result item keeps the path it was saved under; PathOf reads it
// back and the double-click handler opens it.
constexpr int kPathRole = Qt::UserRole + 1;

QString Q(const std::string& text) { return QString::fromStdString(text); }

// One row of each list is always shown selected: the current one, else the
// first.
void KeepOneSelected(QTableWidget* table) {
    // An empty table, or one that already has a selection, is left alone. This also ends the
    // recursion: selectRow below emits itemSelectionChanged, which calls this function again, and
    // that call returns here.
    if (table->rowCount() == 0 || !table->selectedItems().isEmpty()) return;
    // With no current row (currentRow gives -1), row 0 is taken.
    const int row = table->currentRow() >= 0 ? table->currentRow() : 0;
    table->selectRow(row);
}

}  // namespace

// What one scan works with; the worker keeps it alive while it runs.
struct CTypeSearch::Scan {
    // The results are built for the window's carving mode; PrepareScan fills in the extensions and
    // the relay afterwards.
    explicit Scan(CarvingMode mode) : results(mode) {}
    CarvingResults results;
    ExtensionList extensions;
    // Held in the same Scan as the results whose listener points at it, so the listener lives
    // exactly as long as those results.
    std::unique_ptr<Relay> relay;
};

// Tells the window, on its own thread, of every change of the results. Runs
// on the worker, which owns the results while the scan runs.
class CTypeSearch::Relay final : public CarvingResultsListener {
public:
    // The destination is the folder text taken from the window when the scan starts; it is used to
    // build the paths of added files.
    Relay(CTypeSearch* window, CarvingResults& results, std::string destination)
        : window_(window), results_(results), destination_(std::move(destination)) {}

    void resultsClearing(const std::string& notice) override {
        post([window = window_, text = Q(notice)] { window->OnResultsClearing(text); });
        // Kept so that resultsCleared can pass the same notice on, since that callback gets no
        // text of its own.
        notice_ = Q(notice);
    }
    void resultsCleared() override {
        // Sends the notice saved by the last resultsClearing; this is an empty string if no
        // resultsClearing came first.
        post([window = window_, text = notice_] { window->OnResultsCleared(text); });
    }
    void typeRowChanged(std::size_t row) override {
        // The row is copied by value before it is posted, so the queued call does not read the
        // table while the worker goes on changing it.
        const FileTypesTable::Row values = results_.types.rows[row];
        // The row's last file name and path are remembered, so resultAdded can reuse that path
        // instead of asking the results for it.
        lastName_ = values[kLastNameColumn];
        lastPath_ = values[kLastPathColumn];
        post([window = window_, row = static_cast<int>(row), values] { window->OnTypeRow(row, values); });
    }
    void resultAdded(std::size_t index, const std::string& name, bool scrollTo) override {
        // If the added file is the one the last type row named, that row's path is used. Otherwise
        // the results build the path from the destination and a 1-based number, so index 0 asks
        // for item 1.
        const std::string path = name == lastName_ ? lastPath_ : results_.itemPath(destination_, index + 1);
        // The name and path are converted on the worker, so the queued call carries only its own
        // copies.
        post([window = window_, index, text = Q(name), where = Q(path), scrollTo] {
            window->OnResultAdded(index, text, where, scrollTo);
        });
    }

private:
    template <typename F>
    void post(F&& call) {
        // A functor with a queued connection runs later on the thread that owns window_, so
        // widgets are touched only on the window's thread.
        QMetaObject::invokeMethod(window_, std::forward<F>(call), Qt::QueuedConnection);
    }

    CTypeSearch* window_;
    // A reference into the Scan that owns this Relay, so it stays valid for as long as the Relay
    // does.
    CarvingResults& results_;
    std::string destination_;
    std::string lastName_;
    std::string lastPath_;
    QString notice_;
};

CTypeSearch::CTypeSearch(GuiServices& services, int mode, QWidget* parent) : CCarvingWindow(services, mode, parent) {
    BuildPages();
}

CTypeSearch::~CTypeSearch() { StopFrameWorkers(); }

QWidget* CTypeSearch::BuildModeOptions() {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    // Column 0 holds the checkable extension and column 1 its description.
    extensions_ = new QTableWidget(0, 2);
    extensions_->setObjectName("extensionList");
    extensions_->setHorizontalHeaderLabels({"Extension", "Description"});
    extensions_->setColumnWidth(0, 100);
    extensions_->setColumnWidth(1, 240);
    extensions_->horizontalHeader()->setStretchLastSection(true);
    extensions_->verticalHeader()->setVisible(false);
    extensions_->verticalHeader()->setDefaultSectionSize(22);
    extensions_->setShowGrid(true);
    extensions_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    extensions_->setSelectionBehavior(QAbstractItemView::SelectRows);
    extensions_->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(extensions_, 1);
    auto* buttons = new QHBoxLayout;
    checkAll_ = new QPushButton("Check All");
    uncheckAll_ = new QPushButton("Uncheck All");
    buttons->addWidget(checkAll_);
    buttons->addWidget(uncheckAll_);
    buttons->addStretch();
    layout->addLayout(buttons);
    connect(checkAll_, &QPushButton::clicked, this, &CTypeSearch::OnCheckAll);
    connect(uncheckAll_, &QPushButton::clicked, this, &CTypeSearch::OnUncheckAll);
    // Whenever a selection change leaves nothing selected, the current row, or else row 0, is
    // selected again.
    connect(extensions_, &QTableWidget::itemSelectionChanged, this, [this] { KeepOneSelected(extensions_); });
    return box;
}

QWidget* CTypeSearch::BuildModeResults() {
    auto* box = new QWidget;
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    fileTypes_ = new QTableWidget(0, kFileTypesColumns);
    fileTypes_->setObjectName("fileTypesTable");
    QStringList headers;
    for (const char* header : kFileTypesHeaders) headers << header;
    fileTypes_->setHorizontalHeaderLabels(headers);
    fileTypes_->setColumnWidth(kTypeColumn, 70);
    // The found column is wider in video mode. The next statement widens it further to its
    // header's size hint when that hint is larger.
    fileTypes_->setColumnWidth(kFoundColumn, carvingMode() == CarvingMode::Video ? 120 : 100);
    fileTypes_->horizontalHeader()->resizeSection(
        kFoundColumn, std::max(fileTypes_->columnWidth(kFoundColumn),
                               fileTypes_->horizontalHeader()->sectionSizeHint(kFoundColumn)));
    // Columns 2 to 7 keep each type's last file, numbering, folder and icon.
    for (int column = kLastNameColumn; column < static_cast<int>(kFileTypesColumns); ++column)
        fileTypes_->setColumnHidden(column, true);
    fileTypes_->verticalHeader()->setVisible(false);
    fileTypes_->verticalHeader()->setDefaultSectionSize(22);
    fileTypes_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    fileTypes_->setSelectionBehavior(QAbstractItemView::SelectRows);
    fileTypes_->setSelectionMode(QAbstractItemView::SingleSelection);
    // The table is capped at its two visible columns plus 24 pixels, so the result list gets the
    // rest of the width. In video mode with no wider header hint, that is 70 + 120 + 24 = 214.
    fileTypes_->setMaximumWidth(fileTypes_->columnWidth(kTypeColumn) + fileTypes_->columnWidth(kFoundColumn) + 24);
    connect(fileTypes_, &QTableWidget::itemSelectionChanged, this, [this] { KeepOneSelected(fileTypes_); });
    layout->addWidget(fileTypes_);
    resultList_ = new QListWidget;
    resultList_->setObjectName("resultList");
    resultList_->setViewMode(QListView::IconMode);
    resultList_->setIconSize(QSize(32, 32));
    resultList_->setGridSize(QSize(120, 64));
    resultList_->setMovement(QListView::Static);
    resultList_->setResizeMode(QListView::Adjust);
    resultList_->setWordWrap(true);
    resultList_->setSelectionMode(QAbstractItemView::SingleSelection);
    connect(resultList_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        // Items that have no stored path, or a window with no opener set, do nothing on a double
        // click.
        const QString path = PathOf(item);
        if (!path.isEmpty() && opener()) opener()(path);
    });
    layout->addWidget(resultList_, 1);
    return box;
}

QString CTypeSearch::PathOf(const QListWidgetItem* item) {
    // Gives an empty string for a null item, and also for an item that has no path role set.
    return item ? item->data(kPathRole).toString() : QString();
}

bool CTypeSearch::EnterOptionsPage() {
    list_ = ExtensionList();
    // Rebuilds list_ from the mode's general and advance definition files. On failure the window
    // is ended with the error message and the page is not entered.
    if (auto status = FillExtensionList(list_, DefinitionFilePath(GeneralFileOf(carvingMode())),
                                        DefinitionFilePath(AdvanceFileOf(carvingMode())), 0);
        !status) {
        EndForMissingDefinitions(status.error().message);
        return false;
    }
    // Setting the row count to zero first deletes the items left from an earlier visit; the table
    // is then sized to the new list.
    extensions_->setRowCount(0);
    extensions_->setRowCount(static_cast<int>(list_.items.size()));
    // Row i mirrors list_.items[i]; ReadCheckStates depends on this order.
    for (int row = 0; row < static_cast<int>(list_.items.size()); ++row) {
        const ExtensionItem& item = list_.items[static_cast<std::size_t>(row)];
        auto* extension = new QTableWidgetItem(Q(item.extension));
        // The item is not editable, so a click toggles the tick but never opens the text for
        // editing.
        extension->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        extension->setCheckState(item.checked ? Qt::Checked : Qt::Unchecked);
        extensions_->setItem(row, 0, extension);
        extensions_->setItem(row, 1, new QTableWidgetItem(Q(item.description)));
    }
    if (extensions_->rowCount() > 0) {
        // The page opens with the first row both current and selected.
        extensions_->setCurrentCell(0, 0);
        extensions_->selectRow(0);
    }
    extensions_->setFocus();
    return true;
}

void CTypeSearch::LeaveOptionsPage() {
    // Empties both the table and list_, so a later ReadCheckStates finds no rows from this visit.
    extensions_->setRowCount(0);
    list_ = ExtensionList();
}

void CTypeSearch::SetAllChecked(bool checked) {
    // Only column 0 carries the check box.
    for (int row = 0; row < extensions_->rowCount(); ++row)
        extensions_->item(row, 0)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

bool CTypeSearch::SetChecked(const QString& extension, bool checked) {
    for (int row = 0; row < extensions_->rowCount(); ++row) {
        // Matches the extension text without regard to case, and ticks only the first matching
        // row. Returns false when no row matches.
        if (extensions_->item(row, 0)->text().compare(extension, Qt::CaseInsensitive) != 0) continue;
        extensions_->item(row, 0)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
        return true;
    }
    return false;
}

void CTypeSearch::ReadCheckStates() {
    // Copies each row's tick back into list_. The loop stops at the shorter of the table and the
    // list, so it stays in range if their lengths differ. A partial check counts as not ticked.
    for (int row = 0; row < extensions_->rowCount() && row < static_cast<int>(list_.items.size()); ++row)
        list_.items[static_cast<std::size_t>(row)].checked = extensions_->item(row, 0)->checkState() == Qt::Checked;
}

QString CTypeSearch::CheckModeOptions() {
    ReadCheckStates();
    // An empty string means the options are accepted; otherwise the message about no ticked
    // extension is returned.
    return list_.anyChecked() ? QString() : QString(kNoExtensionMessage);
}

bool CTypeSearch::PrepareScan() {
    // The ticks are read first so the Scan gets the user's current choice. The Scan then keeps its
    // own copy of list_.
    ReadCheckStates();
    auto scan = std::make_shared<Scan>(carvingMode());
    scan->extensions = list_;
    AppState& state = services().state;
    // The scan start fills the results from the general definition file. A refusal with the
    // no-extension message only shows that message and keeps the window open; any other error ends
    // the window.
    if (auto status = StartVideoSignatureScan(state, scan->extensions, DefinitionFilePath(GeneralFileOf(carvingMode())),
                                              scan->results, &services().prompt);
        !status) {
        if (status.error().message == kNoExtensionMessage) {
            services().prompt.message(kNoExtensionMessage);
        } else {
            EndForMissingDefinitions(status.error().message);
        }
        return false;
    }
    // The relay is made only after the start has succeeded. It is set as the results' listener
    // before scan_ is published, so the worker's changes reach the window.
    scan->relay = std::make_unique<Relay>(this, scan->results, destinationBox()->text().toStdString());
    scan->results.listener = scan->relay.get();
    scan_ = scan;
    fileTypes_->setRowCount(0);
    // One table row per results row, with every column filled, including the hidden ones.
    // OnTypeRow later updates these cells by row index, so the two orders must match.
    for (const auto& values : scan->results.types.rows) {
        const int row = fileTypes_->rowCount();
        fileTypes_->insertRow(row);
        for (int column = 0; column < static_cast<int>(kFileTypesColumns); ++column)
            fileTypes_->setItem(row, column, new QTableWidgetItem(Q(values[static_cast<std::size_t>(column)])));
    }
    KeepOneSelected(fileTypes_);
    resultList_->clear();
    resultList_->setEnabled(true);
    fileTypes_->setFocus();
    return true;
}

CarvingRunOutcome CTypeSearch::RunScan(const CarvingRequest& request, CarvingContext& context) {
    // The worker keeps the scan's state alive even if the window starts over.
    const std::shared_ptr<Scan> scan = scan_;
    // The worker reaches the results through the context. The pointer stays valid for the whole
    // run because this call holds its own reference to the Scan.
    context.results = &scan->results;
    return RunVideoSignatureSearch(carvingMode(), request, scan->extensions,
                                   DefinitionFilePath(AdvanceFileOf(carvingMode())), context);
}

void CTypeSearch::StopRequested() {
    resultList_->setEnabled(true);
}

void CTypeSearch::ClearResults() {
    fileTypes_->setRowCount(0);
    resultList_->clear();
    // Only the window's reference to the Scan is dropped; a running worker still holds its own.
    // The app state's shared definitions are cleared as well.
    scan_.reset();
    services().state.sharedDefinitions.clear();
}

void CTypeSearch::OnTypeRow(int row, const FileTypesTable::Row& values) {
    // Rows outside the table are ignored, for example an update that was queued before
    // ClearResults emptied the table.
    if (row < 0 || row >= fileTypes_->rowCount()) return;
    for (int column = 0; column < static_cast<int>(kFileTypesColumns); ++column) {
        if (column == kIconColumn) continue;  // the icon is the window's own
        fileTypes_->item(row, column)->setText(Q(values[static_cast<std::size_t>(column)]));
    }
    // The icon index is worked out once per row, from the row's last file name, and kept in the
    // hidden icon column; later updates reuse it.
    QTableWidgetItem* icon = fileTypes_->item(row, kIconColumn);
    if (icon->text().trimmed().isEmpty())
        icon->setText(QString::number(icons_.IconIndex(Q(values[kLastNameColumn]))));
    // toInt gives 0 for text that is not a number, so such a cell shows icon 0.
    fileTypes_->item(row, kTypeColumn)->setIcon(icons_.Icon(icon->text().toInt()));
    KeepOneSelected(fileTypes_);
}

void CTypeSearch::OnResultAdded(std::size_t index, const QString& name, const QString& path, bool scrollTo) {
    // During a clearing pause, the addition is handed to HoldDuringPause as a call that repeats
    // this one with the same arguments, so it is not lost in the clear.
    if (clearingPaused()) {
        HoldDuringPause([this, index, name, path, scrollTo] { OnResultAdded(index, name, path, scrollTo); });
        return;
    }
    // The type's icon, as its row in the "File Types" table keeps it.
    int iconIndex = -1;
    // The type is the text after the last dot, so "clip.mp4" gives "mp4"; a name with no dot gives
    // the whole name.
    const QString type = name.section('.', -1);
    // Every row is checked; when several rows match, the last one that has a stored icon wins.
    for (int row = 0; row < fileTypes_->rowCount(); ++row)
        if (fileTypes_->item(row, kTypeColumn)->text().compare(type, Qt::CaseInsensitive) == 0 &&
            !fileTypes_->item(row, kIconColumn)->text().trimmed().isEmpty())
            iconIndex = fileTypes_->item(row, kIconColumn)->text().toInt();
    // When no matching row has an icon, the index is taken from the file name itself.
    if (iconIndex < 0) iconIndex = icons_.IconIndex(name);
    auto* item = new QListWidgetItem(icons_.Icon(iconIndex), name);
    item->setData(kPathRole, path);
    item->setToolTip(path);
    // The position is capped at the list's end, so an index past the current count appends: index
    // 7 in a list of 3 items inserts at 3.
    resultList_->insertItem(std::min(static_cast<int>(index), resultList_->count()), item);
    // EnsureVisible scrolls only as far as needed to bring the item into view.
    if (scrollTo) resultList_->scrollToItem(item, QAbstractItemView::EnsureVisible);
}

void CTypeSearch::OnResultsClearing(const QString& notice) {
    noticeLine()->setText(notice);
    noticeLine()->show();
}

void CTypeSearch::OnResultsCleared(const QString& notice) {
    // The list is emptied by the callback given to the clearing pause, not at once.
    BeginClearingPause(texts::kResultsClearing, notice, [this] { resultList_->clear(); });
}

}  // namespace vantorell::gui
