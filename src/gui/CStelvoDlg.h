#pragma once
// The main window: the five recovery modes with their Go buttons, About Us,
// Need Help and Exit. One mode window is open at a time; the main window is
// disabled meanwhile.
#include <QPointer>
#include <QWidget>
#include <array>

class QPushButton;

#include "CModeWindow.h"

namespace vantorell::gui {

struct GuiServices;
class CWaitDlg;

class CStelvoDlg : public QWidget {
    Q_OBJECT
public:
    explicit CStelvoDlg(GuiServices& services, QWidget* parent = nullptr);
    ~CStelvoDlg() override;

    void OnInitDialog();
    void OnGo(int mode);
    void OnExit();
    void OnAbout();
    void OnHelp();

    [[nodiscard]] CModeWindow* modeWindow() const { return modeWindow_; }
    [[nodiscard]] QPushButton* goButton(int mode) const { return go_.at(mode); }
    [[nodiscard]] CWaitDlg* pleaseWait() const { return wait_; }

signals:
    void modeWindowOpened(CModeWindow* window);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void OpenModeWindow();
    void OnModeWindowClosed();

    GuiServices& services_;
    std::array<QPushButton*, 6> go_{};
    QPointer<CModeWindow> modeWindow_;
    CWaitDlg* wait_ = nullptr;
};

}  // namespace vantorell::gui
