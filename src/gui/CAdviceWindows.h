#pragma once
// The advice shown once per scan when a Basic Search (CMsgStand) or a Deep
// Search (CAdvanceDlg) found nothing to list.
#include <QDialog>

class QLabel;

namespace vantorell::gui {

class CAdviceWindow : public QDialog {
    Q_OBJECT
public:
    CAdviceWindow(const QString& heading, QWidget* parent);
    [[nodiscard]] QString heading() const;

private:
    QLabel* heading_;
};

class CMsgStand : public CAdviceWindow {
    Q_OBJECT
public:
    explicit CMsgStand(QWidget* parent = nullptr);
};

class CAdvanceDlg : public CAdviceWindow {
    Q_OBJECT
public:
    explicit CAdvanceDlg(QWidget* parent = nullptr);
};

}  // namespace vantorell::gui
