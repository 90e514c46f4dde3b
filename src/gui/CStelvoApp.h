#pragma once
// The application object of the desktop program: parses the command line,
// sets up settings, fonts and the splash window, attaches the images given
// with --image and --volume, and runs the main window.
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "storage/DeviceMap.h"

class QApplication;

namespace vantorell::gui {

struct SharedFonts;

struct GuiOptions {
    DeviceMapOptions devices;
    std::string commandLine;     // the positional arguments, joined
    std::string commandLineLog;  // the log path taken from it
    QString screenshotFolder;  // empty: run normally
    bool ok = true;
    QString error;
};

// --help and --version, answered before any window system is needed: the
// exit code, or -1 when neither was asked for.
int HandleInformationOptions(int argc, char** argv, std::ostream& out);
// Reads the program's arguments (without the program name).
GuiOptions ParseGuiOptions(const QStringList& arguments);
// The log path of a command line: blanks trimmed, outer quotes removed.
std::string CommandLineLog(const std::string& commandLine);
// The ten fonts that the windows share.
SharedFonts MakeSharedFonts();

class CStelvoDlg;
struct GuiServices;

// What a caller may add to a run of the desktop program: the end-to-end
// tests drive the real windows from `started` and end the run themselves.
struct DesktopRun {
    // Called once the main window is shown, before the event loop runs.
    std::function<void(CStelvoDlg&, GuiServices&)> started;
    // Ends the process (Exit); std::_Exit when empty.
    std::function<void(int code)> exitProcess;
};

// The desktop program once its QApplication exists: start-up, the main
// window and the event loop; returns the exit code.
int RunDesktopProgram(const GuiOptions& options, const DesktopRun& run = {});

class CStelvoApp {
public:
    CStelvoApp(int& argc, char** argv);
    ~CStelvoApp();
    // The start-up sequence; returns the process's exit code.
    int InitInstance();

private:
    std::unique_ptr<QApplication> app_;
};

}  // namespace vantorell::gui
