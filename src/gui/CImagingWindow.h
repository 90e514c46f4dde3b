#pragma once
// The window of a copy into a disk image: what is copied where, the figures
// of the copy (position, rate, time left, bytes unreadable) with a bar, and
// Stop. The copy runs on a worker; its figures come back as queued calls.
// At the end it offers to attach the new image (with its map) so the mode
// can go on with it.
#include <QDialog>
#include <optional>

#include "Worker.h"
#include "app/DiskImaging.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace vantorell {
class Prompt;
}

namespace vantorell::gui {

class CImagingWindow : public QDialog {
    Q_OBJECT
public:
    CImagingWindow(ImagingPlan plan, Prompt& prompt, QWidget* parent = nullptr);
    ~CImagingWindow() override;

    // Starts the copy (the window shows it at once).
    void start();
    [[nodiscard]] bool running() const { return worker_.running(); }
    // How the copy ended, once it has.
    [[nodiscard]] std::optional<ImagingEnd> end() const { return end_; }
    // True when the user took the offer to attach the image.
    [[nodiscard]] bool attachChosen() const { return attach_; }
    [[nodiscard]] const ImagingPlan& plan() const { return plan_; }

    QPushButton* stopButton() const { return stop_; }
    QLabel* figuresLabel() const { return figures_; }

    void OnStop();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override { OnStop(); }

private:
    void ShowStatus(const ImagingStatus& status);
    void OnFinished();

    ImagingPlan plan_;
    Prompt& prompt_;
    QLabel* pass_ = nullptr;
    QLabel* figures_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QPushButton* stop_ = nullptr;
    std::optional<Result<ImagingOutcome>> outcome_;
    std::optional<ImagingEnd> end_;
    bool attach_ = false;
    Worker worker_;  // last: stopped first
};

}  // namespace vantorell::gui
