/*
 * A frameless dialog with a label and a text-less bar that a timer advances by 2 every 80 ms,
 * wrapping to 0 after 100, so one sweep takes about 4 seconds. start resets the bar, centres the
 * dialog on its parent and starts the timer; finish stops the timer and hides the dialog.
 */
#include "CWaitDlg.h"

#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include "UiTexts.h"

namespace vantorell::gui {

CWaitDlg::CWaitDlg(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(texts::kPleaseWait));
    bar_ = new QProgressBar;
    bar_->setRange(0, 100);
    bar_->setTextVisible(false);
    layout->addWidget(bar_);
    timer_ = new QTimer(this);
    timer_->setInterval(80);
    connect(timer_, &QTimer::timeout, this, [this] {
        bar_->setValue(bar_->value() >= bar_->maximum() ? 0 : bar_->value() + 2);
    });
    setMinimumWidth(360);
}

void CWaitDlg::start() {
    bar_->setValue(0);
    if (parentWidget()) move(parentWidget()->geometry().center() - rect().center());
    show();
    raise();
    timer_->start();
}

void CWaitDlg::finish() {
    timer_->stop();
    hide();
}

}  // namespace vantorell::gui
