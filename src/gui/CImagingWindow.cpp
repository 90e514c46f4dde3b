/*
 * Builds and drives the dialog for one disk-imaging run. The constructor lays out the plan's
 * source, image and map paths, a pass label, a bar in thousandths, a figures label and the Stop
 * button. start() runs ImageDisk on worker_, and the engine reports through a StatusPoster that
 * queues ShowStatus calls back to the window. When the worker ends, OnFinished reads outcome_,
 * reports how the copy ended and may ask to attach the image. The Stop button, Escape (reject) and
 * the close box all reach OnStop, which only requests a stop while the worker runs and otherwise
 * rejects the dialog.
 */
#include "CImagingWindow.h"

#include <QCloseEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/Prompt.h"
#include "common/Text.h"
#include "storage/FormatSize.h"

namespace vantorell::gui {

namespace {

// The FormatSize output is trimmed so sizes sit cleanly inside the figure lines.
QString Size(std::uint64_t bytes) { return QString::fromStdString(Trim(FormatSize(bytes))); }

QString Duration(double seconds) {
    // Rounds to whole seconds, then splits them into hours, minutes and seconds: 3725.4 s becomes
    // 3725, shown as 01:02:05. Hours are not wrapped at 24.
    const auto s = static_cast<unsigned long long>(seconds + 0.5);
    return QString::fromStdString(Format("%02llu:%02llu:%02llu", s / 3600, s / 60 % 60, s % 60));
}

// Hands the engine's figures to the window thread.
class StatusPoster final : public ImagingProgress {
public:
    explicit StatusPoster(std::function<void(const ImagingStatus&)> post) : post_(std::move(post)) {}
    // Called by the engine on the worker; the forwarding function decides how the figures reach
    // the window.
    void imagingStatus(const ImagingStatus& status) override { post_(status); }

private:
    std::function<void(const ImagingStatus&)> post_;
};

}  // namespace

CImagingWindow::CImagingWindow(ImagingPlan plan, Prompt& prompt, QWidget* parent)
    : QDialog(parent), plan_(std::move(plan)), prompt_(prompt) {
    setObjectName("imagingWindow");
    setWindowTitle("Create Disk Image");
    setMinimumWidth(560);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->addRow("Copying:", new QLabel(QString::fromStdString(plan_.sourceName)));
    form->addRow("Into:", new QLabel(QString::fromStdString(plan_.imagePath)));
    form->addRow("Map:", new QLabel(QString::fromStdString(plan_.mapPath)));
    layout->addLayout(form);
    pass_ = new QLabel(plan_.resuming ? "Going on with the earlier copy..." : "Copying, good areas first...");
    layout->addWidget(pass_);
    bar_ = new QProgressBar;
    // The bar works in thousandths so that byte totals beyond int range still map onto it.
    bar_->setRange(0, 1000);
    layout->addWidget(bar_);
    figures_ = new QLabel;
    figures_->setObjectName("imagingFigures");
    figures_->setTextFormat(Qt::PlainText);
    layout->addWidget(figures_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    stop_ = new QPushButton("Stop");
    buttons->addWidget(stop_);
    layout->addLayout(buttons);
    connect(stop_, &QPushButton::clicked, this, &CImagingWindow::OnStop);
}

CImagingWindow::~CImagingWindow() { worker_.stopAndWait(); }

void CImagingWindow::start() {
    // A QPointer lets the queued calls notice when the window was deleted before they ran.
    QPointer<CImagingWindow> self(this);
    worker_.start(
        this,
        [this, self](std::stop_token stop) {
            // The pointer is tested once before posting and again inside the queued call, because
            // the window may go in between. The status is captured by value so the queued call
            // keeps its own copy.
            StatusPoster poster([self](const ImagingStatus& status) {
                if (self)
                    QMetaObject::invokeMethod(
                        self.data(), [self, status] { if (self) self->ShowStatus(status); }, Qt::QueuedConnection);
            });
            ImagingOptions options;
            options.mapComments = {std::string("Mapfile. Created by Vantorell Android Recovery ") + VANTORELL_VERSION};
            auto outcome = ImageDisk(*plan_.source, plan_.imagePath, plan_.mapPath, options, stop, &poster);
            // The window waits for this worker before it goes, so its
            // members are still there; only the result is handed over.
            outcome_ = std::move(outcome);
        },
        [this] { OnFinished(); });
}

void CImagingWindow::ShowStatus(const ImagingStatus& s) {
    if (!s.finished)
        pass_->setText(s.pass == 1 ? "Copying, good areas first..."
                                   : "Reading the failed areas again, down to single sectors...");
    if (s.totalBytes > 0) {
        // The bar's share is the part no longer pending: 4 GB total with 1 GB pending gives 0.75,
        // so the bar shows 750 of 1000. A zero total leaves the bar as it was.
        const double share = static_cast<double>(s.totalBytes - s.pendingBytes) / static_cast<double>(s.totalBytes);
        bar_->setValue(static_cast<int>(share * 1000));
    }
    QString text = QString("Position: %1 of %2    Copied: %3\n").arg(Size(s.positionBytes), Size(s.totalBytes),
                                                                      Size(s.rescuedBytes));
    text += QString("Rate: %1/s    Time left: %2\n")
                .arg(Size(static_cast<std::uint64_t>(s.bytesPerSecond)),
                     s.secondsLeft ? Duration(*s.secondsLeft) : QString("unknown"));
    text += QString("Unreadable: %1").arg(Size(s.unreadableBytes));
    if (s.failedBytes > 0) text += QString("    To read again: %1").arg(Size(s.failedBytes));
    figures_->setText(text);
}

void CImagingWindow::OnStop() {
    // While copying, Stop only asks the worker to end and is disabled so the request is not sent
    // twice; the worker's end then leads to OnFinished. Once nothing runs, the same button closes
    // the dialog.
    if (worker_.running()) {
        stop_->setEnabled(false);
        pass_->setText("Stopping: writing the map...");
        worker_.requestStop();
        return;
    }
    QDialog::reject();
}

void CImagingWindow::closeEvent(QCloseEvent* event) {
    // Closing during a copy turns into a stop request and keeps the window open until the copy has
    // ended.
    if (worker_.running()) {
        OnStop();
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void CImagingWindow::OnFinished() {
    // The Stop button becomes Close, which OnStop turns into reject once the worker no longer
    // runs.
    stop_->setText("Close");
    stop_->setEnabled(true);
    // A missing outcome and a failed result both end here; the result's error text is shown when
    // there is one.
    if (!outcome_ || !*outcome_) {
        pass_->setText("The copy failed.");
        prompt_.message(outcome_ ? (*outcome_).error().message : std::string("The copy failed."));
        return;
    }
    const ImagingOutcome& outcome = **outcome_;
    // end_ is set only for a copy that produced an outcome, so end() stays empty after a failure.
    end_ = outcome.end;
    // Draws the outcome's own final status into the figures and the bar.
    ShowStatus(outcome.status);
    std::string text;
    switch (outcome.end) {
        case ImagingEnd::Finished:
            pass_->setText("The copy is finished.");
            text = "The disk image is ready: " + plan_.imagePath + ".\n\n";
            if (!outcome.unreadable.empty()) text += outcome.unreadable.summary() + " They are zeros in the image.\n\n";
            break;
        case ImagingEnd::Stopped:
            pass_->setText("Stopped.");
            text = "The copy was stopped. Its map (" + plan_.mapPath +
                   ") keeps what was copied: create the same image again to go on.\n\n";
            break;
        case ImagingEnd::DeviceGone:
            pass_->setText("The device stopped answering.");
            text = plan_.sourceName + " stopped answering. The map (" + plan_.mapPath +
                   ") keeps what was copied: create the same image again when the device is back.\n\n";
            break;
    }
    // With nothing copied there is no image to attach, so only the message is shown and attach_
    // stays false.
    if (outcome.status.rescuedBytes == 0) {
        prompt_.message(text + "Nothing was copied.");
        return;
    }
    if (!outcome.notRead.empty())
        text += "The sectors not copied yet are reported as unreadable by the searches on the image.\n\n";
    // A yes accepts the dialog, and attachChosen then reports true.
    attach_ = prompt_.askYesNo(text + "Attach the image now and go on with the search on it?");
    if (attach_) accept();
}

}  // namespace vantorell::gui
