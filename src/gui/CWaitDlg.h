#pragma once
// The please-wait window shown while a mode window prepares, with its bar
// moving on a timer.
#include <QDialog>

class QProgressBar;
class QTimer;

namespace vantorell::gui {

class CWaitDlg : public QDialog {
    Q_OBJECT
public:
    explicit CWaitDlg(QWidget* parent = nullptr);
    void start();  // show and animate
    void finish(); // stop and hide
    [[nodiscard]] QProgressBar* bar() const { return bar_; }

private:
    QProgressBar* bar_;
    QTimer* timer_;
};

}  // namespace vantorell::gui
