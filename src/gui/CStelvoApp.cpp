/*
 * Turns the command line into options and runs the desktop program. HandleInformationOptions
 * answers --help and --version from the raw argv before any QApplication exists; otherwise
 * ParseGuiOptions reads the same option set, GuiCommandLine, into GuiOptions. CStelvoApp sets the
 * application names and creates the QApplication, and InitInstance then parses and calls
 * RunDesktopProgram. That function runs the engine start-up, drops unreadable images, builds the
 * shared services and fonts, shows a splash while a command-line log loads, and enters the event
 * loop. The services' lambdas capture state and services on RunDesktopProgram's stack, so they are
 * valid only until it returns.
 */
#include "CStelvoApp.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QLabel>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdlib>
#include <iostream>

#include "AppIcon.h"
#include "CStelvoDlg.h"
#include "GuiPrompt.h"
#include "GuiServices.h"
#include "Screenshots.h"
#include "app/Startup.h"
#include "common/Prompt.h"
#include "output/RecoveryLog.h"
#include "storage/ImageCheck.h"
#include "common/Text.h"

namespace vantorell::gui {

std::string CommandLineLog(const std::string& commandLine) { return ParseCommandLineLog(commandLine); }

namespace {

// The options of the desktop program, shared by the parser and --help.
struct GuiCommandLine {
    // The options given a value name take an argument. --image and --volume may be repeated, and
    // each value adds one more image.
    QCommandLineOption image{"image", "Attach a whole-disk image as a removable disk.", "file"};
    QCommandLineOption volume{"volume", "Attach a volume image as a removable logical drive.", "file"};
    QCommandLineOption noDevices{"no-devices", "Probe no real devices; only the attached images."};
    QCommandLineOption screenshots{"screenshots", "Save pictures of the windows into a folder and end.", "folder"};
    QCommandLineOption help{QStringList{"h", "help"}, "Show this help and end."};
    QCommandLineOption version{"version", "Show the version and end."};

    void addTo(QCommandLineParser& parser) const {
        parser.setApplicationDescription(
            "Vantorell Android Recovery: gets back lost and deleted files from phone storage, memory cards, USB "
            "sticks and their images. It only ever reads the medium under recovery.");
        parser.addOptions({image, volume, noDevices, screenshots, help, version});
        // The log is an optional positional argument; ParseGuiOptions joins all positional
        // arguments into the command line.
        parser.addPositionalArgument("log", "A recovery log (.KDX) to open.", "[log]");
    }
};

}  // namespace

int HandleInformationOptions(int argc, char** argv, std::ostream& out) {
    bool help = false, version = false;
    // The arguments are scanned by hand and the scan stops at "--", so a log named "--help" after
    // it is not taken as an option.
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--") break;
        // The single-dash "-help" is accepted as well as the usual forms.
        if (argument == "-h" || argument == "--help" || argument == "-help") help = true;
        if (argument == "--version" || argument == "-v") version = true;
    }
    // -1 tells the caller that neither was asked for and the program should go on starting.
    if (!help && !version) return -1;
    // When both are given, the version is printed and the help is not.
    if (version) {
        out << "vantorell-gui " << VANTORELL_GUI_VERSION << "\n";
        return 0;
    }
    QCommandLineParser parser;
    GuiCommandLine options;
    options.addTo(parser);
    QString text = parser.helpText();
    // Without an application object the parser cannot name the program.
    const int usage = text.indexOf("Usage: ");
    if (usage >= 0) {
        // 7 is the length of "Usage: "; the text from there up to the next space is what gets
        // replaced by the fixed program name.
        const int end = text.indexOf(' ', usage + 7);
        text.replace(usage + 7, end - usage - 7, "vantorell-gui");
    }
    out << text.toStdString();
    return 0;
}

GuiOptions ParseGuiOptions(const QStringList& arguments) {
    GuiOptions options;
    QCommandLineParser parser;
    GuiCommandLine line;
    line.addTo(parser);
    const QCommandLineOption& image = line.image;
    const QCommandLineOption& volume = line.volume;
    const QCommandLineOption& noDevices = line.noDevices;
    const QCommandLineOption& screenshots = line.screenshots;
    // QCommandLineParser::parse treats the first element as the program name, and the arguments
    // come without it, so a name is put in front.
    QStringList withProgram = arguments;
    withProgram.prepend("vantorell-gui");
    // On an unknown option or a missing value, ok is false and the parser's error text is returned
    // with nothing else filled in.
    if (!parser.parse(withProgram)) {
        options.ok = false;
        options.error = parser.errorText();
        return options;
    }
    for (const QString& path : parser.values(image)) options.devices.diskImages.push_back(path.toStdString());
    for (const QString& path : parser.values(volume)) options.devices.volumeImages.push_back(path.toStdString());
    // Real devices are probed unless --no-devices is given.
    options.devices.probeDevices = !parser.isSet(noDevices);
    options.screenshotFolder = parser.value(screenshots);
    // The positional arguments are joined with single spaces, so a log path split over several
    // arguments becomes one string again.
    options.commandLine = parser.positionalArguments().join(' ').toStdString();
    options.commandLineLog = CommandLineLog(options.commandLine);
    return options;
}

SharedFonts MakeSharedFonts() {
    // Each font is set by pixel size, not point size, so its height in pixels stays the same on
    // any screen. The sans-serif hint lets Qt choose a substitute when the named face is missing.
    auto font = [](const char* face, int pixels, int weight, bool underline) {
        QFont f(face);
        f.setPixelSize(pixels);
        f.setWeight(static_cast<QFont::Weight>(weight));
        f.setUnderline(underline);
        f.setStyleHint(QFont::SansSerif);
        return f;
    };
    SharedFonts fonts;
    fonts.bold = font("Verdana", 13, 700, false);
    fonts.boldUnderlined = font("Verdana", 13, 700, true);
    fonts.underlined = font("Verdana", 13, 400, true);
    fonts.medium = font("Verdana", 13, 500, false);
    fonts.consolasBold = font("Consolas", 16, 700, false);
    fonts.arialLarge = font("Arial", 16, 700, false);
    fonts.arialSmall = font("Arial", 14, 700, false);
    fonts.consolasLarge = font("Consolas", 22, 700, false);
    fonts.arialBold = font("Arial", 16, 700, false);
    fonts.captionFont = font("Calibri", 26, 500, false);
    return fonts;
}

namespace {

// Shown while a log given on the command line is being opened; it closes when
// the log is loaded or given up.
class CSplashWnd : public QWidget {
public:
    // A frameless splash with no parent. WA_DeleteOnClose makes close() delete it, so the bare new
    // that RunDesktopProgram uses does not leak.
    CSplashWnd(AppState& state, const SharedFonts& fonts)
        : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint), state_(state) {
        auto* layout = new QVBoxLayout(this);
        auto* title = new QLabel("Vantorell Android Recovery");
        title->setFont(fonts.arialLarge);
        auto* waiting = new QLabel("Loading required information.\nPlease wait...");
        waiting->setFont(fonts.consolasLarge);
        auto* version = new QLabel(QString("Version %1").arg(QApplication::applicationVersion()));
        version->setFont(fonts.bold);
        layout->addWidget(title);
        layout->addWidget(waiting);
        layout->addWidget(version);
        auto* timer = new QTimer(this);
        timer->setInterval(2000);
        // Every 2 seconds the splash closes if there is no command-line log, or once the loaded
        // flag is seen. exchange(false) reads and clears the flag in one atomic step.
        connect(timer, &QTimer::timeout, this, [this] {
            if (state_.commandLineLog.empty()) close();
            if (state_.logLoaded.exchange(false)) close();
        });
        timer->start();
        setAttribute(Qt::WA_DeleteOnClose);
    }

private:
    AppState& state_;
};

// Deletes the temporary copies ("RVF" in their names) in the temporary folder.
void PurgeTempCopies(const std::string& folder) {
    // An empty name would make QDir refer to the current directory, so it is skipped.
    if (folder.empty()) return;
    QDir dir(QString::fromStdString(folder));
    // Only plain files are removed, and the pattern may match anywhere in the name.
    for (const QString& name : dir.entryList({"*RVF*"}, QDir::Files)) dir.remove(name);
}

}  // namespace

CStelvoApp::CStelvoApp(int& argc, char** argv) {
    // Settings live in $XDG_CONFIG_HOME/vantorell/vantorell-gui.conf
    // (~/.config when it is not set).
    QCoreApplication::setOrganizationName("vantorell");
    // The names are set before the QApplication is built; QSettings and applicationVersion, used
    // by the splash and About, read them.
    QCoreApplication::setApplicationName("vantorell-gui");
    QCoreApplication::setApplicationVersion(VANTORELL_GUI_VERSION);
    // argc is passed by reference because QApplication keeps it, so it must outlive the
    // application object.
    app_ = std::make_unique<QApplication>(argc, argv);
}

CStelvoApp::~CStelvoApp() = default;

int CStelvoApp::InitInstance() {
    // mid(1) drops the program name, which ParseGuiOptions expects to be absent.
    const GuiOptions options = ParseGuiOptions(QCoreApplication::arguments().mid(1));
    if (!options.ok) {
        std::cerr << options.error.toStdString() << "\n";
        // A bad command line prints the parser's message on standard error and ends with exit code
        // 2.
        return 2;
    }
    return RunDesktopProgram(options);
}

int RunDesktopProgram(const GuiOptions& options, const DesktopRun& run) {
    // Settings files use INI format; this has to be set before the first default QSettings is
    // made.
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QApplication::setWindowIcon(ApplicationIcon());
    QGuiApplication::setDesktopFileName("vantorell-gui");
    AppState state;
    GuiPrompt prompt;
    // state keeps a raw pointer to this stack prompt; both live until the function returns.
    state.prompt = &prompt;
    // The engines' part of the start-up: the log association, the log on the
    // command line and the definition files (a missing one ends the process).
    const Status started = RunStartup(state, prompt, DefaultStartupPaths(), options.commandLine);
    // A failed start-up shows its message and ends with exit code 0, before any window is built.
    if (!started) {
        prompt.message(started.error().message);
        return 0;
    }
    // An image named on the command line that cannot be read is named in a
    // message and left out; the windows then go on with what is attached.
    DeviceMapOptions devices = options.devices;
    for (auto* list : {&devices.diskImages, &devices.volumeImages}) {
        // Each list is rebuilt from its readable images, in their original order.
        std::vector<std::string> usable;
        for (const std::string& image : *list) {
            if (const auto problem = ImageFileProblem(image)) prompt.message(*problem);
            else usable.push_back(image);
        }
        *list = std::move(usable);
    }
    state.deviceMap = BuildDeviceMap(devices);
    DiscoveryRoots roots;
    roots.devices = devices.devices;
    // The fonts are made once here and shared by every window through the services.
    GuiServices services{state, prompt, devices, roots, MakeSharedFonts(), {}, {}, {}, {}, {}, {}};
    services.purgeTempCopies = [&state] { PurgeTempCopies(state.tempPath); };
    // std::_Exit ends the process at once, with no destructors or atexit handlers; a caller can
    // pass its own function through DesktopRun instead.
    services.exitProcess = run.exitProcess ? run.exitProcess : [](int code) { std::_Exit(code); };
    services.peekLogMode = [&state, &services](const std::string& path) {
        // A log on the command line that cannot be read ends the program; a
        // wrong one is refused by the main window with its message.
        if (!ReadLogFile(path)) services.exitProcess(0);
        ScriptedPrompt quiet;
        // A quiet ScriptedPrompt is passed, not the real one. A mode that cannot be read gives 0,
        // which OnInitDialog refuses because it is neither Basic nor Deep Search.
        return PeekLogMode(state, path, quiet).value_or(0);
    };

    // No splash is shown in screenshot runs.
    if (!state.commandLineLog.empty() && options.screenshotFolder.isEmpty())
        (new CSplashWnd(state, services.fonts))->show();

    CStelvoDlg mainWindow(services);
    prompt.setParentWindow(nullptr);
    // Screenshot runs save the pictures and return their result without showing the window or
    // entering the event loop.
    if (!options.screenshotFolder.isEmpty()) return SaveScreenshots(mainWindow, services, options.screenshotFolder);
    mainWindow.show();
    // Called after show(), so a mode window opened here for a command-line log is centred on the
    // main window's shown geometry.
    mainWindow.OnInitDialog();
    if (run.started) run.started(mainWindow, services);
    return QApplication::exec();
}

}  // namespace vantorell::gui
