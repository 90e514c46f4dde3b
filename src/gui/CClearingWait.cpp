/*
 * Builds a frameless wait dialog with two text lines over a progress bar that keeps cycling while
 * a list is emptied. Start sets the lines, sizes the dialog, centres it over the widget given at
 * construction and starts the timer; Finish stops the timer and hides the dialog.
 */
#include "CClearingWait.h"

#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

namespace vantorell::gui {

// With no Qt parent the dialog is a top-level window of its own; over_ is used only to place it.
CClearingWait::CClearingWait(QWidget* over)
    : QDialog(nullptr, Qt::Dialog | Qt::FramelessWindowHint), over_(over) {
    setObjectName("clearingWait");
    auto* layout = new QVBoxLayout(this);
    first_ = new QLabel;
    second_ = new QLabel;
    second_->setWordWrap(true);
    bar_ = new QProgressBar;
    bar_->setRange(0, 100);
    bar_->setTextVisible(false);
    layout->addWidget(first_);
    layout->addWidget(second_);
    layout->addWidget(bar_);
    timer_ = new QTimer(this);
    timer_->setInterval(80);
    // Each 80 ms tick adds 4, so the bar reaches 100 after 25 ticks (two seconds) and then wraps
    // to 0: it shows motion, not progress.
    connect(timer_, &QTimer::timeout, this,
            [this] { bar_->setValue(bar_->value() >= bar_->maximum() ? 0 : bar_->value() + 4); });
    setMinimumWidth(420);
}

void CClearingWait::Start(const QString& first, const QString& second) {
    first_->setText(first);
    second_->setText(second);
    bar_->setValue(0);
    // Sizing comes first so that rect() holds the new size when the dialog is centred.
    adjustSize();
    if (over_) move(over_->geometry().center() - rect().center());
    show();
    raise();
    timer_->start();
}

void CClearingWait::Finish() {
    timer_->stop();
    hide();
}

QString CClearingWait::firstLine() const { return first_->text(); }
QString CClearingWait::secondLine() const { return second_->text(); }

}  // namespace vantorell::gui
