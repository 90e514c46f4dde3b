#pragma once
// Shown over a mode window whose drive tree found no storage at all: advice
// on connecting the phone or card, with Retry and Exit.
#include <QDialog>

namespace vantorell::gui {

class CNoDevice : public QDialog {
    Q_OBJECT
public:
    explicit CNoDevice(QWidget* parent = nullptr);

signals:
    void retryRequested();
    void exitRequested();

protected:
    void reject() override;  // closing the window is Exit
};

}  // namespace vantorell::gui
