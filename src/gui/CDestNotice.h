#pragma once
// The notice shown before a destination folder is chosen: save on another
// drive, with enough rights and free space. Its one button is "Continue...".
#include <QDialog>

namespace vantorell::gui {

class CDestNotice : public QDialog {
    Q_OBJECT
public:
    explicit CDestNotice(QWidget* parent = nullptr);
};

}  // namespace vantorell::gui
