#pragma once
// What the three carving windows share beside the frame: the options page
// (summary list, information box, Thorough check box, destination with
// Browse), the results page (status and speed lines, notice line, "Open
// Containing Folder"), the page steps of Next and Back, the scan's start,
// Stop and closing, and the one-second pause in which a full result list is
// emptied. Photo Search adds its thumbnails, Video and Signature Search their
// extension list, "File Types" table and result list.
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "CModeWindow.h"
#include "carving/CarvedOutput.h"
#include "carving/CarvingWorker.h"

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QStackedWidget;
class QVBoxLayout;

namespace vantorell::gui {

class CClearingWait;

// Carries the status line and the speed line from the scan to the window.
class CarvingFeedback : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void statusChanged(const QString& text);
    void rateChanged(const QString& text);
};

class CCarvingWindow : public CModeWindow {
    Q_OBJECT
public:
    enum Page { kDrivePage = 0, kOptionsPage = 1, kResultsPage = 2 };

    CCarvingWindow(GuiServices& services, int mode, QWidget* parent = nullptr);
    ~CCarvingWindow() override;

    void OnNext() override;
    void OnBack() override;
    void OnStop() override;
    void OnBrowse();
    void OnOpenContainingFolder();

    [[nodiscard]] int page() const { return page_; }
    [[nodiscard]] CarvingMode carvingMode() const { return carvingMode_; }
    [[nodiscard]] std::uint64_t firstSector() const { return first_; }
    [[nodiscard]] std::uint64_t lastSector() const { return last_; }
    // The folder the output tree of this mode lies in.
    [[nodiscard]] QString ModeOutputFolder() const;

    QCheckBox* thoroughBox() const { return thorough_; }
    QCheckBox* formatEndBox() const { return formatEnd_; }
    QCheckBox* everyByteBox() const { return everyByte_; }
    QCheckBox* nameByDateBox() const { return nameByDate_; }
    QLineEdit* destinationBox() const { return destination_; }
    QPushButton* browseButton() const { return browse_; }
    QTableWidget* summaryList() const { return summary_; }
    QGroupBox* informationBox() const { return information_; }
    QLabel* noticeLine() const { return notice_; }
    QLabel* statusLine() const { return status_; }
    QLabel* rateLine() const { return rate_; }
    // What the last scan saved, shown when it has ended.
    QLabel* outcomeLine() const { return outcome_; }
    QPushButton* openFolderButton() const { return openFolder_; }
    CClearingWait* clearingWait() const { return clearingWait_.get(); }
    [[nodiscard]] bool clearingPaused() const { return pauseTimer_.isActive(); }

    // The platform's folder chooser (tests replace it): the chosen folder, or
    // "" when cancelled. The destination notice comes first either way.
    using FolderChooser = std::function<QString(QWidget* owner, const QString& current)>;
    void setFolderChooser(FolderChooser chooser) { chooser_ = std::move(chooser); }
    // Shows the destination notice; false leaves the chooser out (tests).
    void setDestinationNoticeShown(bool shown) { showNotice_ = shown; }
    // Opens a folder or a saved file with the desktop's program.
    using Opener = std::function<void(const QString& path)>;
    void setOpener(Opener opener);

signals:
    // The scan's worker has ended and the window has taken its end.
    void scanFinished();

protected:
    // The sector boxes as the carving windows check them: equal values pass
    // on the drive page; the options page refuses them.
    bool AcceptRange(std::uint64_t start, std::uint64_t end) override;

    // The mode's part of the options page above the check box (or none), and
    // of the results page.
    virtual QWidget* BuildModeOptions() { return nullptr; }
    virtual QWidget* BuildModeResults() = 0;
    // Entering and leaving the options page from the drive page. False when
    // the page cannot be shown (a message was shown).
    virtual bool EnterOptionsPage() { return true; }
    virtual void LeaveOptionsPage() {}
    // Next on the options page: the mode's refusal ("" when none), then the
    // preparation of its scan (false: stay, a message was shown).
    virtual QString CheckModeOptions() { return {}; }
    virtual bool PrepareScan() = 0;
    // The scan on the worker thread.
    virtual CarvingRunOutcome RunScan(const CarvingRequest& request, CarvingContext& context) = 0;
    // Stop pressed while the scan runs (on the window thread).
    virtual void StopRequested() {}
    // Back from the results page: everything of the last scan goes.
    virtual void ClearResults() = 0;

    // The one-second pause in which a full list is emptied: the notice line,
    // the wait window, the window disabled; what arrives meanwhile waits in
    // order and follows once the list is empty.
    void BeginClearingPause(const QString& firstLine, const QString& notice, std::function<void()> clearList);
    void HoldDuringPause(std::function<void()> action) { held_.push_back(std::move(action)); }
    void EndClearingPause(bool replay);

    const Opener& opener() const { return opener_; }
    // A definition file that cannot be opened ends the program.
    void EndForMissingDefinitions(const std::string& message);
    // Builds the options and results pages; the modes call it last in their
    // constructors.
    void BuildPages();

private:
    void ShowDrivePanel(bool shown);
    void ShowScanningWidgets(bool shown);
    void FillSummary();
    void StartScan();
    void OnScanClosed(const CarvingRunOutcome& outcome, const std::vector<std::string>& gone);

    CarvingMode carvingMode_;
    int page_ = kDrivePage;
    std::uint64_t first_ = 0;
    std::uint64_t last_ = 0;
    QStackedWidget* stack_ = nullptr;
    QWidget* optionsPage_ = nullptr;
    QWidget* resultsPage_ = nullptr;
    QVBoxLayout* passOptions_ = nullptr;
    QCheckBox* thorough_ = nullptr;
    QCheckBox* formatEnd_ = nullptr;
    QCheckBox* everyByte_ = nullptr;
    QCheckBox* nameByDate_ = nullptr;
    QGroupBox* information_ = nullptr;
    QLineEdit* destination_ = nullptr;
    QPushButton* browse_ = nullptr;
    QTableWidget* summary_ = nullptr;
    QLabel* notice_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* rate_ = nullptr;
    QLabel* outcome_ = nullptr;
    QPushButton* openFolder_ = nullptr;
    CarvingFeedback* feedback_ = nullptr;
    std::unique_ptr<CClearingWait> clearingWait_;
    QTimer pauseTimer_;
    std::function<void()> clearList_;
    std::deque<std::function<void()>> held_;
    FolderChooser chooser_;
    Opener opener_;
    bool showNotice_ = true;
};

}  // namespace vantorell::gui
