#pragma once
// Shown over a mode window whose drive tree found no storage at all: advice
// on connecting the phone or card, with Retry and Exit, and Attach Disk Image... for
// a card already copied into an image file.
#include <QDialog>

namespace vantorell::gui {

class CNoDevice : public QDialog {
    Q_OBJECT
public:
    explicit CNoDevice(QWidget* parent = nullptr);

signals:
    void retryRequested();
    void exitRequested();
    // "Attach Disk Image...": a card read into an image file instead.
    void attachRequested();

protected:
    void reject() override;  // closing the window is Exit
};

}  // namespace vantorell::gui
