/*
 * Runs a carving search window that steps through three pages: drive choice, search options and
 * results. OnNext and OnBack move between the pages, and OnNext checks the sector range, mode
 * options and destination before StartScan hands a CarvingRequest to a worker. The worker reports
 * through CarvingProgress, which forwards the bar and counter to the frame and emits queued
 * signals that update the status and rate labels; OnScanClosed then writes the outcome line. A
 * clearing pause disables the window for a second while a list is cleared, then replays any held
 * actions.
 */
#include "CCarvingWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <chrono>
#include <filesystem>

#include "CClearingWait.h"
#include "CDestNotice.h"
#include "CTreeClass.h"
#include "CarvingTexts.h"
#include "GuiServices.h"
#include "SectorRangeGroup.h"
#include "UiTexts.h"
#include "common/Progress.h"
#include "common/Prompt.h"
#include "common/Text.h"
#include "storage/GoneMedia.h"
#include "storage/DriveTree.h"

namespace vantorell::gui {

namespace {

// Any mode other than the video or signature search is treated as a photo search.
CarvingMode CarvingModeOf(int mode) {
    return mode == kModeVideoSearch ? CarvingMode::Video
           : mode == kModeSignatureSearch ? CarvingMode::Signature
                                          : CarvingMode::Photo;
}

QString Q(const std::string& text) { return QString::fromStdString(text); }

// The scan's progress: the bar and the sector counter go to the frame; the
// status line of each pass and a speed line (throughput and time left over
// both passes) go to the carving window.
class CarvingProgress final : public ProgressSink {
public:
    CarvingProgress(ProgressSink& frame, CarvingFeedback& feedback, std::uint64_t first, std::uint64_t last,
                    int passes)
        : frame_(frame), feedback_(feedback), first_(first), span_(last - first + 1), passes_(passes) {}

    void progressRange(std::uint64_t total) override { frame_.progressRange(total); }
    void progressValue(std::uint64_t done) override { frame_.progressValue(done); }
    void progressPercent(int percent) override { frame_.progressPercent(percent); }
    void totalText(const std::string& text) override { frame_.totalText(text); }
    // Each status line is taken as the start of the next pass. If more arrive than expected,
    // passes_ grows to match, so the line never shows "Pass 3 of 2".
    void statusText(const std::string& text) override {
        ++pass_;
        passes_ = std::max(passes_, pass_);
        // This runs on the scan's thread, so the labels are reached through signals delivered by
        // queued connections.
        emit feedback_.statusChanged(Q(text));
        emit feedback_.rateChanged(QString("Pass %1 of %2").arg(pass_).arg(passes_));
        // Resetting lastShown_ keeps the speed line from replacing the new "Pass" line for half a
        // second.
        lastShown_ = Clock::now();
    }
    void counterText(const std::string& text) override {
        frame_.counterText(text);
        const auto now = Clock::now();
        // The speed line is recomputed at most once every 500 ms.
        if (now - lastShown_ < std::chrono::milliseconds(500)) return;
        lastShown_ = now;
        // The counter text is taken as the current sector number; a value at or before first_
        // counts as no progress in this pass.
        const std::uint64_t current = ParseUint64(text);
        const double inPass = current > first_ ? static_cast<double>(current - first_) : 0.0;
        // Example: 2 passes of 1000 sectors, in pass 2 at first_ + 500, 30 s after the start: done
        // is 1500, rate 50 sectors/s, left (2000 - 1500) / 50 = 10 s, shown as 00:00:10.
        const double done = static_cast<double>(pass_ > 0 ? pass_ - 1 : 0) * static_cast<double>(span_) + inPass;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        // No line is shown until time has passed and some sector is done, which keeps rate from
        // being zero in the division.
        if (seconds <= 0 || done <= 0) return;
        const double rate = done / seconds;  // sectors per second
        const double left = std::max(0.0, static_cast<double>(passes_) * static_cast<double>(span_) - done) / rate;
        // Rounds to whole seconds before splitting into hours, minutes and seconds.
        const auto whole = static_cast<long long>(left + 0.5);
        emit feedback_.rateChanged(QString("Pass %1 of %2  -  %3 MB/s  -  %4:%5:%6 left")
                                       .arg(pass_)
                                       .arg(passes_)
                                       .arg(rate * kSectorSize / 1e6, 0, 'f', 1)
                                       .arg(whole / 3600, 2, 10, QChar('0'))
                                       .arg(whole / 60 % 60, 2, 10, QChar('0'))
                                       .arg(whole % 60, 2, 10, QChar('0')));
    }

private:
    using Clock = std::chrono::steady_clock;
    ProgressSink& frame_;
    CarvingFeedback& feedback_;
    std::uint64_t first_;
    std::uint64_t span_;
    int passes_;
    int pass_ = 0;
    // start_ is taken when the progress object is built at the start of the scan, so the rate
    // covers all passes.
    Clock::time_point start_ = Clock::now();
    Clock::time_point lastShown_ = start_;
};

QString DefaultChooser(QWidget* owner, const QString& current) {
    return QFileDialog::getExistingDirectory(owner, texts::kBrowseTitle, current, QFileDialog::ShowDirsOnly);
}

}  // namespace

CCarvingWindow::CCarvingWindow(GuiServices& services, int mode, QWidget* parent)
    : CModeWindow(services, mode, parent), carvingMode_(CarvingModeOf(mode)) {
    // The chooser and opener are held as functions and can be replaced, the opener through
    // setOpener.
    chooser_ = DefaultChooser;
    opener_ = [](const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
    feedback_ = new CarvingFeedback(this);
    clearingWait_ = std::make_unique<CClearingWait>(this);
    pauseTimer_.setSingleShot(true);
    // One second after a clearing pause begins, the timeout ends it and replays held actions.
    pauseTimer_.setInterval(1000);
    connect(&pauseTimer_, &QTimer::timeout, this, [this] { EndClearingPause(true); });
    setHasResults(false);
    // Room for the extension list above the information box, within a
    // 1024 x 768 screen with its title bar and panel.
    resize(1000, 680);
}

CCarvingWindow::~CCarvingWindow() {
    // The scan works with this window's members: it ends before they go.
    StopFrameWorkers();
    if (pauseTimer_.isActive()) {
        pauseTimer_.stop();
        // A running pause set an override cursor; it is restored here because the timer will not
        // fire any more.
        QApplication::restoreOverrideCursor();
    }
}

void CCarvingWindow::setOpener(Opener opener) { opener_ = std::move(opener); }

void CCarvingWindow::BuildPages() {
    // Built once; later calls return at once, so OnNext and OnBack can call it freely.
    if (stack_) return;
    stack_ = new QStackedWidget;

    optionsPage_ = new QWidget;
    optionsPage_->setObjectName("optionsPage");
    auto* options = new QVBoxLayout(optionsPage_);
    options->setContentsMargins(0, 0, 0, 0);
    if (QWidget* modeOptions = BuildModeOptions()) options->addWidget(modeOptions, 2);
    passOptions_ = new QVBoxLayout;
    passOptions_->setSpacing(2);
    thorough_ = new QCheckBox(texts::kThoroughCheckBox);
    thorough_->setObjectName("thorough");
    thorough_->setChecked(true);
    passOptions_->addWidget(thorough_);
    // The technicians' choice for both passes, under the Thorough box.
    everyByte_ = new QCheckBox(texts::kEveryByteCheckBox);
    everyByte_->setObjectName("everyByte");
    auto* indented = new QHBoxLayout;
    indented->addSpacing(24);
    indented->addWidget(everyByte_, 1);
    passOptions_->addLayout(indented);
    formatEnd_ = new QCheckBox(texts::kFormatEndCheckBox);
    formatEnd_->setObjectName("formatEnd");
    formatEnd_->setToolTip(texts::kFormatEndTip);
    formatEnd_->setChecked(true);
    passOptions_->addWidget(formatEnd_);
    nameByDate_ = new QCheckBox(texts::kNameByDateCheckBox);
    nameByDate_->setObjectName("nameByDate");
    nameByDate_->setToolTip(texts::kNameByDateTip);
    nameByDate_->setChecked(true);
    // The box is hidden for signature search, and StartScan ignores it there too.
    nameByDate_->setVisible(mode() != kModeSignatureSearch);  // pictures and videos only
    passOptions_->addWidget(nameByDate_);
    options->addLayout(passOptions_);
    information_ = new QGroupBox;
    information_->setObjectName("information");
    auto* informationLayout = new QVBoxLayout(information_);
    auto* informationText = new QLabel(texts::kPassesInformation);
    informationText->setWordWrap(true);
    informationText->setObjectName("informationText");
    informationLayout->addWidget(informationText);
    options->addWidget(information_);
    auto* destinationFrame = new QGroupBox;
    auto* destinationLayout = new QVBoxLayout(destinationFrame);
    auto* destinationLabel = new QLabel(carvingMode_ == CarvingMode::Photo ? texts::kDestinationLabelPhoto
                                                                           : texts::kDestinationLabelTypes);
    destinationLabel->setWordWrap(true);
    destinationLayout->addWidget(destinationLabel);
    auto* destinationRow = new QHBoxLayout;
    destination_ = new QLineEdit;
    destination_->setObjectName("destination");
    browse_ = new QPushButton("Browse");
    destinationRow->addWidget(destination_, 1);
    destinationRow->addWidget(browse_);
    destinationLayout->addLayout(destinationRow);
    options->addWidget(destinationFrame);
    summary_ = new QTableWidget(0, 2);
    summary_->setObjectName("summaryList");
    summary_->setHorizontalHeaderLabels({"Name", "Value"});
    summary_->setColumnWidth(0, carvingMode_ == CarvingMode::Photo ? 240 : 200);
    summary_->horizontalHeader()->setStretchLastSection(true);
    summary_->verticalHeader()->setVisible(false);
    summary_->setShowGrid(true);
    summary_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    summary_->setSelectionBehavior(QAbstractItemView::SelectRows);
    summary_->verticalHeader()->setDefaultSectionSize(22);
    summary_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    options->addWidget(summary_);
    if (carvingMode_ == CarvingMode::Photo) options->addStretch(1);
    stack_->addWidget(optionsPage_);

    resultsPage_ = new QWidget;
    resultsPage_->setObjectName("resultsPage");
    auto* results = new QVBoxLayout(resultsPage_);
    results->setContentsMargins(0, 0, 0, 0);
    results->addWidget(BuildModeResults(), 1);
    notice_ = new QLabel;
    notice_->setObjectName("noticeLine");
    notice_->setWordWrap(true);
    notice_->hide();
    results->addWidget(notice_);
    status_ = new QLabel;
    status_->setObjectName("statusLine");
    rate_ = new QLabel;
    rate_->setObjectName("rateLine");
    results->addWidget(status_);
    results->addWidget(rate_);
    outcome_ = new QLabel;
    outcome_->setObjectName("outcomeLine");
    outcome_->setWordWrap(true);
    outcome_->hide();
    results->addWidget(outcome_);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    openFolder_ = new QPushButton(texts::kOpenContainingFolder);
    openFolder_->setObjectName("openContainingFolder");
    openFolder_->hide();
    bottom->addWidget(openFolder_);
    results->addLayout(bottom);
    stack_->addWidget(resultsPage_);

    setResultWidget(stack_);
    connect(browse_, &QPushButton::clicked, this, &CCarvingWindow::OnBrowse);
    connect(openFolder_, &QPushButton::clicked, this, &CCarvingWindow::OnOpenContainingFolder);
    // Queued connections deliver the worker's signals to the labels on the GUI thread.
    connect(feedback_, &CarvingFeedback::statusChanged, status_, &QLabel::setText, Qt::QueuedConnection);
    connect(feedback_, &CarvingFeedback::rateChanged, rate_, &QLabel::setText, Qt::QueuedConnection);
}

// The given sectors are not used; the check runs on the texts in the start and end boxes, and a
// non-empty refusal is shown and rejects the range.
bool CCarvingWindow::AcceptRange(std::uint64_t, std::uint64_t) {
    const SectorRangeGroup* range = sectorRange();
    if (!range) return true;
    const std::string refusal =
        CheckSectorBoxes(range->startField()->text().toStdString(), range->endField()->text().toStdString());
    if (refusal.empty()) return true;
    services().prompt.message(refusal);
    return false;
}

void CCarvingWindow::ShowDrivePanel(bool shown) {
    showDrivePanel(shown);
    showResultPage(!shown);
}

void CCarvingWindow::ShowScanningWidgets(bool shown) {
    progressBar()->setVisible(shown);
    counterLabel()->setVisible(shown);
    totalLabel()->setVisible(shown);
    stopButton()->setVisible(shown);
    // status_ and rate_ exist only after BuildPages, so they are checked first.
    if (status_) status_->setVisible(shown);
    if (rate_) rate_->setVisible(shown);
}

void CCarvingWindow::FillSummary() {
    AppState& state = services().state;
    std::vector<std::pair<QString, QString>> rows;
    rows.emplace_back("1. Search Type : ", Q(ModeFolder(carvingMode_)));
    const auto item = model().item(idOf(driveTree()->currentItem()));
    // A whole disk has no partition type, so it gets three rows and anything else gets four.
    const bool wholeDisk = item && item->kind == DriveItemKind::Disk;
    const QString first = QString::number(static_cast<qulonglong>(first_));
    const QString last = QString::number(static_cast<qulonglong>(last_));
    if (wholeDisk) {
        rows.emplace_back("2. Start Sector : ", first);
        rows.emplace_back("3. End Sector : ", last);
    } else {
        rows.emplace_back("2. Partition Type : ", Q(state.target.fsName));
        rows.emplace_back("3. Start Sector : ", first);
        rows.emplace_back("4. End Sector : ", last);
    }
    summary_->setRowCount(0);
    summary_->setRowCount(static_cast<int>(rows.size()));
    for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
        summary_->setItem(row, 0, new QTableWidgetItem(rows[row].first));
        summary_->setItem(row, 1, new QTableWidgetItem(rows[row].second));
    }
    // Tall enough for its rows, so that the extension list above gets the rest.
    summary_->setFixedHeight(summary_->horizontalHeader()->height() + 4 * 22 + 2 * summary_->frameWidth() + 2);
}

void CCarvingWindow::OnNext() {
    // Pages are built before any state check, so the later steps can rely on stack_ and its
    // widgets.
    BuildPages();
    if (noDeviceWindow() && noDeviceWindow()->isVisible()) return;
    // Next is ignored while anything else runs or while the button is disabled.
    if (scanRunning() || treeBusy() || partitionSearchRunning() || !nextButton()->isEnabled()) return;
    if (page_ == kDrivePage) {
        if (!FillTargetFromSelection()) return;
        // The chosen target's sectors become the search range shown in the summary.
        first_ = services().state.target.startSector;
        last_ = services().state.target.endSector;
        if (!EnterOptionsPage()) return;
        ShowDrivePanel(false);
        stack_->setCurrentWidget(optionsPage_);
        // The pass options are reset each time the options page is entered.
        thorough_->setChecked(true);
        formatEnd_->setChecked(true);
        everyByte_->setChecked(false);
        FillSummary();
        ShowScanningWidgets(false);
        setHelpText(Q(WhereSavedMessage(carvingMode_)));
        page_ = kOptionsPage;
        return;
    }
    if (page_ != kOptionsPage) return;
    // An end equal to the start is refused as well.
    if (last_ <= first_) {
        services().prompt.message(kEndSectorMessage);
        return;
    }
    if (const QString refusal = CheckModeOptions(); !refusal.isEmpty()) {
        services().prompt.message(refusal.toStdString());
        return;
    }
    const QString folder = destination_->text().trimmed();
    if (folder.isEmpty()) {
        services().prompt.message(texts::kNoDestination);
        return;
    }
    // The destination is made absolute and clean before the source check, so relative or dotted
    // paths are compared in their full form.
    destination_->setText(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()));
    if (auto status = CheckDestinationNotOnSource(services().state.deviceMap, services().state.devicePath,
                                                  destination_->text().toStdString());
        !status) {
        services().prompt.message(status.error().message);
        return;
    }
    if (!PrepareScan()) return;
    StartScan();
}

void CCarvingWindow::StartScan() {
    nextButton()->setEnabled(false);
    backButton()->setEnabled(false);
    stack_->setCurrentWidget(resultsPage_);
    openFolder_->hide();
    notice_->hide();
    outcome_->hide();
    status_->clear();
    rate_->clear();
    counterLabel()->clear();
    totalLabel()->clear();
    progressBar()->setValue(0);
    ShowScanningWidgets(true);
    page_ = kResultsPage;

    CarvingRequest request;
    request.devicePath = services().state.devicePath;
    request.firstSector = first_;
    request.lastSector = last_;
    request.destination = destination_->text().toStdString();
    request.thorough = thorough_->isChecked();
    request.cutAtFormatEnd = formatEnd_->isChecked();
    request.everyByte = everyByte_->isChecked();
    // The name-by-date box is hidden in signature search, so its state is ignored there.
    request.nameByDate = mode() != kModeSignatureSearch && nameByDate_->isChecked();
    AppState& state = services().state;
    CarvingFeedback* feedback = feedback_;
    // outcome and gone are shared by the worker lambda that fills them and the closing lambda that
    // reads them, so they live until both are done.
    auto outcome = std::make_shared<CarvingRunOutcome>();
    auto gone = std::make_shared<std::vector<std::string>>();
    const bool started = StartScanWorker(
        [this, request, &state, feedback, outcome, gone](std::stop_token stop, ProgressSink& frame, Prompt& prompt) {
            CarvingProgress progress(frame, *feedback, request.firstSector, request.lastSector,
                                     request.thorough ? 2 : 1);
            CarvingContext context{state, state.deviceMap, progress, prompt, stop};
            *outcome = RunScan(request, context);
            *gone = GoneMedia(state.deviceMap, request.devicePath);
        },
        [this, outcome, gone] { OnScanClosed(*outcome, *gone); });
    setHelpText(texts::kStepCarvingRunning);
    // If no worker started, the window is closed out at once with an empty outcome, so buttons and
    // widgets return to their finished state.
    if (!started) OnScanClosed(CarvingRunOutcome{}, {});
}

void CCarvingWindow::OnScanClosed(const CarvingRunOutcome& outcome, const std::vector<std::string>& gone) {
    setHelpText(texts::kStepCarvingFinished);
    ShowScanningWidgets(false);
    counterLabel()->clear();
    if (page_ == kResultsPage) openFolder_->show();
    const QString goneText = QString::fromStdString(NoLongerAvailableText(gone));
    QString text = QString("%1%2 files saved in %3.")
                       .arg(outcome.stopped && goneText.isEmpty() ? "Stopped: " : "")
                       .arg(outcome.filesFinished)
                       .arg(QDir::toNativeSeparators(ModeOutputFolder()));
    if (outcome.damaged > 0) text += QString(" %1 of them damaged (kept up to their damage).").arg(outcome.damaged);
    if (outcome.rejected > 0)
        text += QString(" %1 signatures rejected (not a file of their type).").arg(outcome.rejected);
    // A medium that went away: its sectors were not unreadable, and the
    // search did not finish.
    if (!goneText.isEmpty()) text = goneText + " The search may be incomplete: " + text;
    else if (!outcome.unreadable.empty()) text += " " + QString::fromStdString(outcome.unreadable.summary());
    outcome_->setText(text);
    // The outcome line shows only on the results page, and not when the scan was refused.
    outcome_->setVisible(page_ == kResultsPage && !outcome.refused);
    backButton()->setEnabled(true);
    nextButton()->setEnabled(false);
    emit scanFinished();
    // A missing definition file that came with a failure ends the program; otherwise a vanished
    // medium gets a message.
    if (outcome.definitionFileMissing && outcome.failure) EndForMissingDefinitions(outcome.failure->message);
    else if (!goneText.isEmpty())
        services().prompt.message(goneText.toStdString() + " " + std::to_string(outcome.filesFinished) +
                                  " files were saved and are kept, but the search may be incomplete. Attach the "
                                  "device again and search again for the rest.");
}

void CCarvingWindow::OnStop() {
    // Only a running scan can be stopped; the scan widgets are hidden at once rather than when the
    // worker finishes.
    if (!scanRunning()) return;
    StopRequested();
    ShowScanningWidgets(false);
    setHelpText(texts::kStepCarvingFinished);
    CModeWindow::OnStop();
}

void CCarvingWindow::OnBack() {
    BuildPages();
    if (scanRunning()) return;  // Back is disabled while the scan runs
    if (!backButton()->isEnabled()) return;
    switch (page_) {
        case kResultsPage:
            // Any clearing pause is ended without replay, dropping held actions, before the
            // results are cleared.
            EndClearingPause(false);
            ClearResults();
            openFolder_->hide();
            notice_->hide();
            outcome_->hide();
            ShowScanningWidgets(false);
            nextButton()->setEnabled(true);
            stopButton()->setEnabled(true);
            stack_->setCurrentWidget(optionsPage_);
            setHelpText(Q(WhereSavedMessage(carvingMode_)));
            page_ = kOptionsPage;
            return;
        case kOptionsPage:
            // Leaving the options page forgets the summary and destination, and puts the focus on
            // the tree's first item.
            summary_->setRowCount(0);
            destination_->clear();
            LeaveOptionsPage();
            ShowDrivePanel(true);
            ShowScanningWidgets(true);
            stopButton()->setEnabled(false);
            nextButton()->setEnabled(true);
            setHelpText(texts::kStepChooseDrive);
            if (QTreeWidgetItem* root = driveTree()->topLevelItem(0)) {
                driveTree()->setCurrentItem(root);
                driveTree()->setFocus();
            }
            page_ = kDrivePage;
            return;
        default: CModeWindow::OnBack(); return;
    }
}

void CCarvingWindow::OnBrowse() {
    // While showNotice_ is set, the destination notice is shown before every folder dialog.
    if (showNotice_) {
        CDestNotice notice(this);
        notice.exec();
    }
    const QString chosen = chooser_ ? chooser_(this, destination_->text()) : QString();
    destination_->setText(chosen.isEmpty() ? QString() : QDir::toNativeSeparators(chosen));
}

QString CCarvingWindow::ModeOutputFolder() const {
    // Example: destination /home/u/out gives /home/u/out/<output root>/<mode folder>.
    return QDir(destination_->text()).filePath(QString(kOutputRootFolder) + "/" + Q(ModeFolder(carvingMode_)));
}

void CCarvingWindow::OnOpenContainingFolder() {
    // The mode's folder, which holds the General and the Omitted results; the
    // destination itself when the scan saved nothing.
    QString folder = ModeOutputFolder();
    if (!QFileInfo(folder).isDir()) folder = destination_->text();
    // With no opener set, nothing happens.
    if (opener_) opener_(folder);
}

void CCarvingWindow::BeginClearingPause(const QString& firstLine, const QString& notice,
                                        std::function<void()> clearList) {
    // The notice is updated even when a pause already runs; such a second call keeps the first
    // clearList and the running timer.
    notice_->setText(notice);
    notice_->show();
    if (pauseTimer_.isActive()) return;
    clearList_ = std::move(clearList);
    // Each started pause pushes one override cursor, which EndClearingPause or the destructor
    // pops.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (isMinimized()) showNormal();
    // Disabling the window blocks input for the pause's second.
    setEnabled(false);
    clearingWait_->Start(firstLine, notice);
    pauseTimer_.start();
}

void CCarvingWindow::EndClearingPause(bool replay) {
    // With no pause running and no replay asked, only the held actions are dropped. The timer's
    // own timeout arrives after the single-shot timer has already stopped, so replay is what lets
    // that call through.
    if (!pauseTimer_.isActive() && !replay) {
        held_.clear();
        return;
    }
    pauseTimer_.stop();
    // clearList runs once, at the end of the pause, and is then dropped.
    if (clearList_) clearList_();
    clearList_ = nullptr;
    QApplication::restoreOverrideCursor();
    clearingWait_->Finish();
    setEnabled(true);
    raise();
    activateWindow();
    if (!replay) {
        held_.clear();
        return;
    }
    // Held actions run in order until the queue is empty or one of them starts a new pause; the
    // rest wait for that pause's end.
    while (!held_.empty() && !pauseTimer_.isActive()) {
        auto action = std::move(held_.front());
        held_.pop_front();
        action();
    }
}

void CCarvingWindow::EndForMissingDefinitions(const std::string& message) {
    services().prompt.message(message);
    // The process exits with status 0 only when the services provide an exit function; otherwise
    // only the message is shown.
    if (services().exitProcess) services().exitProcess(0);
}

}  // namespace vantorell::gui
