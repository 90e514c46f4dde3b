#pragma once
// The small wait window shown while a carving window empties its result or
// thumbnail list: two lines over a moving bar, centred over the window.
#include <QDialog>

class QLabel;
class QProgressBar;
class QTimer;

namespace vantorell::gui {

class CClearingWait : public QDialog {
    Q_OBJECT
public:
    explicit CClearingWait(QWidget* over);
    void Start(const QString& first, const QString& second);
    void Finish();
    [[nodiscard]] QString firstLine() const;
    [[nodiscard]] QString secondLine() const;

private:
    QWidget* over_;
    QLabel* first_;
    QLabel* second_;
    QProgressBar* bar_;
    QTimer* timer_;
};

}  // namespace vantorell::gui
