/*
 * Runs the end-to-end tests on a private Xvfb server and drives the program with real X input from
 * xdotool, so Qt receives clicks and keys as from a person. Finders look up visible top-level
 * windows, buttons by text and message boxes. Scenario polls a queue of steps from a 30 ms timer,
 * retrying each until it returns true or its time runs out. Then finished gets an empty string, or
 * the failed step's name after the screen and windows are dumped to stderr. XServer::Start sets
 * DISPLAY, so X clients started after it, including xdotool, go to that server.
 */
#include "Desktop.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QTime>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>

namespace vantorell::e2e {
namespace {

// Process id of the Xvfb child, shared by Start and Stop; -1 when no server runs.
pid_t g_server = -1;

// sh's command -v exits 0 only when the program is found, so this checks for it on PATH without
// running it.
bool Have(const char* program) {
    return QProcess::execute("sh", {"-c", QString("command -v %1 >/dev/null 2>&1").arg(program)}) == 0;
}

void Xdotool(const QStringList& arguments) {
    // xdotool returns once the X server has the events; the program's event
    // loop takes them from there.
    QProcess::execute("xdotool", arguments);
}

// A negative x in at means the widget's centre; otherwise at is in widget coordinates. Either way
// the result is in screen coordinates for xdotool.
QPoint Global(QWidget* widget, QPoint at) {
    if (at.x() < 0) at = widget->rect().center();
    return widget->mapToGlobal(at);
}

}  // namespace

bool XServer::Start(std::string& why) {
    if (!Have("Xvfb")) {
        why = "Xvfb is not installed";
        return false;
    }
    if (!Have("xdotool")) {
        why = "xdotool is not installed";
        return false;
    }
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        why = "no pipe";
        return false;
    }
    const std::string fd = std::to_string(pipeFds[1]);
    // -displayfd makes Xvfb choose a free display number and write it, ending in a newline, to
    // that descriptor. -noreset keeps the server from resetting when its last client leaves.
    std::vector<std::string> words = {"Xvfb", "-displayfd", fd, "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                                      "-noreset"};
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // Xvfb goes with this process, however it ends.
    const pid_t parent = ::getpid();
    g_server = ::fork();
    if (g_server == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, the death signal would never come, so the
        // child gives up.
        if (::getppid() != parent) ::_exit(1);
        ::close(pipeFds[0]);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        ::execvp("Xvfb", argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    if (g_server < 0) {
        ::close(pipeFds[0]);
        why = "Xvfb could not be started";
        return false;
    }
    // The parent has closed its write end, so this read ends at end-of-file if Xvfb exits without
    // writing. A server that writes 1 gives DISPLAY :1.
    std::string number;
    char c = 0;
    while (::read(pipeFds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(pipeFds[0]);
    if (number.empty()) {
        why = "Xvfb did not say its display";
        Stop();
        return false;
    }
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
}

// Reaping with waitpid keeps the child from lingering as a zombie. Resetting g_server makes a
// second call do nothing.
void XServer::Stop() {
    if (g_server <= 0) return;
    ::kill(g_server, SIGTERM);
    int status = 0;
    ::waitpid(g_server, &status, 0);
    g_server = -1;
}

void Click(QWidget* widget, QPoint at) {
    const QPoint global = Global(widget, at);
    // Two clicks at one place in quick succession are a double click to Qt:
    // a person's separate clicks are further apart. The events wait in the
    // X server meanwhile.
    static QElapsedTimer sinceLast;
    // Sleeps out the rest of 700 ms since the last click: a click 200 ms after the previous one
    // first waits 500 ms.
    if (sinceLast.isValid() && sinceLast.elapsed() < 700) QThread::msleep(static_cast<unsigned long>(700 - sinceLast.elapsed()));
    if (qEnvironmentVariableIsSet("VANTORELL_E2E_TRACE"))
        std::cerr << QTime::currentTime().toString("hh:mm:ss.zzz").toStdString() << " click " << widget->metaObject()->className() << " '" << widget->objectName().toStdString()
                  << "' at " << global.x() << "," << global.y() << "\n";
    // A move with --sync to where the pointer already is waits for a motion
    // that never comes (and then gives up without clicking).
    static QPoint pointer(-1, -1);
    if (global == pointer) Xdotool({"click", "1"});
    else Xdotool({"mousemove", "--sync", QString::number(global.x()), QString::number(global.y()), "click", "1"});
    pointer = global;
    sinceLast.start();
}

void TypeText(const QString& text) { Xdotool({"type", "--delay", "2", text}); }

void PressKey(const char* keys) { Xdotool({"key", keys}); }

// Only when VANTORELL_E2E_SHOTS names a folder: the folder is made if needed, and window 0, the
// whole screen, is saved there as name.png.
void Screenshot(const QString& name) {
    const QByteArray folder = qgetenv("VANTORELL_E2E_SHOTS");
    if (folder.isEmpty()) return;
    QDir().mkpath(QString::fromUtf8(folder));
    if (QScreen* screen = QGuiApplication::primaryScreen())
        screen->grabWindow(0).save(QString::fromUtf8(folder) + "/" + name + ".png");
}

std::vector<QWidget*> VisibleTopLevels() {
    std::vector<QWidget*> shown;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible()) shown.push_back(widget);
    return shown;
}

QWidget* VisibleTopLevel(const char* objectName) {
    for (QWidget* widget : VisibleTopLevels())
        if (widget->objectName() == objectName) return widget;
    return nullptr;
}

QAbstractButton* VisibleButton(QWidget* in, const QString& text) {
    if (!in) return nullptr;
    for (QAbstractButton* button : in->findChildren<QAbstractButton*>()) {
        QString shown = button->text();
        // Ampersands mark shortcut letters in Qt button text, so they are dropped before
        // comparing: "&Save" matches "Save".
        shown.remove('&');
        if (shown == text && button->isVisible()) return button;
    }
    return nullptr;
}

QWidget* VisibleMessageBox(QString* text) {
    for (QWidget* widget : VisibleTopLevels()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget)) {
            if (text) *text = box->text();
            return box;
        }
    }
    return nullptr;
}

void Scenario::step(std::string what, std::function<bool()> action, int timeoutMs) {
    steps_.push_back({std::move(what), std::move(action), timeoutMs});
}

void Scenario::run(std::function<void(const std::string& failed)> finished) {
    struct Runner {
        std::size_t next = 0;
        std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
        bool busy = false;
    };
    // The timer's lambda holds the runner, so the step position and start time persist across
    // ticks. The lambda also holds this, so the Scenario must outlive the run.
    auto runner = std::make_shared<Runner>();
    auto* timer = new QTimer(qApp);
    timer->setInterval(30);
    QObject::connect(timer, &QTimer::timeout, timer, [this, runner, timer, finished] {
        if (runner->busy) return;  // a step's own event loop re-entered the timer
        // With all steps done, the timer stops and deletes itself, and the empty string tells
        // finished that nothing failed.
        if (runner->next >= steps_.size()) {
            timer->stop();
            timer->deleteLater();
            finished("");
            return;
        }
        Step& current = steps_[runner->next];
        runner->busy = true;
        const bool stepDone = current.action();
        runner->busy = false;
        if (stepDone) {
            done_.push_back(current.what);
            ++runner->next;
            // A step's timeout counts from when the step before it finished, or from the start of
            // run for the first step.
            runner->since = std::chrono::steady_clock::now();
            return;
        }
        const auto waited = std::chrono::steady_clock::now() - runner->since;
        // Each tick in which the step returns false retries it. With timeoutMs 5000, the step is
        // given up once more than 5 s have passed.
        if (waited > std::chrono::milliseconds(current.timeoutMs)) {
            timer->stop();
            timer->deleteLater();
            std::cerr << QTime::currentTime().toString("hh:mm:ss.zzz").toStdString() << " step timed out\n";
            if (QScreen* screen = QGuiApplication::primaryScreen()) {
                const QString file = QDir::temp().filePath(QString("vantorell-e2e-failed-%1.png").arg(::getpid()));
                screen->grabWindow(0).save(file);
                std::cerr << "screen at the failure: " << file.toStdString() << "\n";
            }
            for (QWidget* shown : VisibleTopLevels()) {
                const QRect at = shown->frameGeometry();
                std::cerr << "window " << shown->metaObject()->className() << " '" << shown->objectName().toStdString()
                          << "' '" << shown->windowTitle().toStdString() << "' at " << at.x() << "," << at.y() << " "
                          << at.width() << "x" << at.height() << (shown->isEnabled() ? "" : " (disabled)") << "\n";
                if (auto* box = qobject_cast<QMessageBox*>(shown)) std::cerr << "  says: " << box->text().toStdString() << "\n";
                for (QAbstractButton* button : shown->findChildren<QAbstractButton*>())
                    if (button->isVisible())
                        std::cerr << "  button '" << button->text().toStdString() << "'"
                                  << (button->isEnabled() ? "" : " (disabled)") << "\n";
            }
            finished(current.what);
        }
    });
    timer->start();
}

}  // namespace vantorell::e2e
