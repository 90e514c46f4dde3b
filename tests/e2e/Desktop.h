#pragma once
// The desktop program as a person uses it: a private X server (Xvfb), the
// program's own start-up and windows on Qt's X11 platform, and input sent
// through the X server with xdotool, so that modal windows block and
// release the windows under them as they do on a desktop.
#include <QPoint>
#include <QString>
#include <functional>
#include <string>
#include <vector>

class QWidget;
class QAbstractButton;

namespace vantorell::e2e {

// The X server of this test process; started once by main().
class XServer {
public:
    // Starts Xvfb on a free display and points DISPLAY at it; false (with
    // the reason) when Xvfb or xdotool is missing.
    static bool Start(std::string& why);
    static void Stop();
};

// Real input through the X server.
void Click(QWidget* widget, QPoint at = QPoint(-1, -1));  // the centre by default
void TypeText(const QString& text);
void PressKey(const char* keys);  // xdotool key names: "Escape", "ctrl+a", "Return"
// A picture of the whole screen, when VANTORELL_E2E_SHOTS names a folder (and
// always into `failureFolder` when a step fails).
void Screenshot(const QString& name);

// Widgets as a person sees them: visible ones only.
std::vector<QWidget*> VisibleTopLevels();
QWidget* VisibleTopLevel(const char* objectName);
QAbstractButton* VisibleButton(QWidget* in, const QString& text);
// The visible message box ("Message" caption, or any caption) and its text.
QWidget* VisibleMessageBox(QString* text = nullptr);

// A scenario: steps run in order on the program's event loop (also inside
// the modal windows' loops). Each step is tried every 30 ms until it says it
// is done or its time is up; a step that times out fails the test, takes a
// screenshot and ends the scenario.
class Scenario {
public:
    void step(std::string what, std::function<bool()> action, int timeoutMs = 30000);
    // Runs the steps; `finished` is called once, on the event loop, with the
    // failed step's name ("" when every step was done).
    void run(std::function<void(const std::string& failed)> finished);
    [[nodiscard]] const std::vector<std::string>& done() const { return done_; }

private:
    struct Step {
        std::string what;
        std::function<bool()> action;
        int timeoutMs;
    };
    std::vector<Step> steps_;
    std::vector<std::string> done_;
};

}  // namespace vantorell::e2e
