#pragma once
// "Populating List Items, Please wait....": shown over a mode window while a
// folder is listed on a worker. Cancel (or Enter on it) ends the listing at
// its next check; Escape does nothing.
#include <QDialog>

class QLabel;
class QPushButton;

namespace vantorell::gui {

class CPopulate : public QDialog {
    Q_OBJECT
public:
    explicit CPopulate(QWidget* parent = nullptr);
    static constexpr const char* kText = "Populating List Items, Please wait....";

    void setText(const QString& text);
    [[nodiscard]] QPushButton* cancelButton() const { return cancel_; }

signals:
    void cancelRequested();

protected:
    void reject() override {}  // Escape and the close box are ignored

private:
    QLabel* text_;
    QPushButton* cancel_;
};

}  // namespace vantorell::gui
