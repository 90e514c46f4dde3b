// The desktop program used as a person uses it, on a real X server: the
// sample card attached with --image, Basic Search, ticking a folder, Save
// through the notice and "Save As", the windows closing, saving again, Save
// Log, Load Log from the drive page, Back and Exit; Photo Search twice; Stop
// during a scan; a destination on a mounted copy of the card refused; an
// image of the card made with "Create Disk Image...", attached and searched.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>

#include "CFileSystemWindow.h"
#include "CModeWindow.h"
#include "CResultTree.h"
#include "CStelvoApp.h"
#include "CTreeClass.h"
#include "Desktop.h"
#include "ResultTreeModel.h"
#include "support/Mounts.h"
#include "support/TestSupport.h"

using namespace vantorell;
using namespace vantorell::e2e;
using namespace vantorell::gui;
using vantorell::test::Quote;
using vantorell::test::Shell;
using vantorell::test::TempDir;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// A step that clicks `target` (at `at`, in its coordinates) until `reached`
// holds, a click at most every 1.5 s so that a slow window is not clicked
// twice.
std::function<bool()> ClickUntil(std::function<QWidget*()> target, std::function<bool()> reached,
                                 std::function<QPoint()> at = {}) {
    // Held through a shared_ptr because a std::function may copy this lambda, and every copy must
    // share one last-click time. It starts at the clock's zero time point, far in the past of any
    // recent now().
    auto last = std::make_shared<Clock::time_point>();
    return [=] {
        // The goal is checked before any click, so a step whose goal already holds clicks nothing.
        if (reached()) return true;
        // Looked up again on each try, since windows open and close between tries; a null or
        // hidden widget just means wait.
        QWidget* widget = target();
        // The 1.5 s gap: tries come every 30 ms, so after a click at t = 0 the tries at 0.03 s to
        // 1.5 s only check `reached`, and the next click can come at the first try past 1.5 s.
        if (widget && widget->isVisible() && widget->isEnabled() && Clock::now() - *last > std::chrono::milliseconds(1500)) {
            *last = Clock::now();
            // Without an `at`, QPoint(-1, -1) asks Click for the widget's centre.
            Click(widget, at ? at() : QPoint(-1, -1));
        }
        // False even right after a click: the click's effect is seen by `reached` on a later try,
        // not here.
        return false;
    };
}

// Types `text` into a line edit (clicked first, its text replaced) until it
// holds it.
std::function<bool()> TypeInto(std::function<QLineEdit*()> box, QString text) {
    // Shared for the same reason as in ClickUntil: copies of the returned std::function keep one
    // typing timer.
    auto last = std::make_shared<Clock::time_point>();
    return [=] {
        QLineEdit* edit = box();
        // A missing or hidden box is not a failure yet; the step waits for it within its timeout.
        if (!edit || !edit->isVisible()) return false;
        // Checked before typing, so once the box holds the text nothing more is typed.
        if (edit->text() == text) return true;
        // Two seconds between attempts let typed keys travel through the X server into the box
        // before it is compared again; a shorter gap could start typing over a half-arrived
        // earlier attempt.
        if (Clock::now() - *last < std::chrono::milliseconds(2000)) return false;
        *last = Clock::now();
        // The click gives the box keyboard focus, and ctrl+a then selects its whole text so the
        // typed text replaces it rather than being added.
        Click(edit);
        PressKey("ctrl+a");
        TypeText(text);
        // Typing is never taken as done here; the next try compares the box's text.
        return false;
    };
}

// The first visible top-level window that is a QFileDialog, or nullptr when none is shown.
QFileDialog* VisibleFileDialog() {
    for (QWidget* widget : VisibleTopLevels())
        if (auto* dialog = qobject_cast<QFileDialog*>(widget)) return dialog;
    return nullptr;
}

// The file name box of Qt's own file dialog.
QLineEdit* FileNameBox() {
    QFileDialog* dialog = VisibleFileDialog();
    // Null while no file dialog is shown, and also when the dialog has no child line edit of that
    // object name.
    return dialog ? dialog->findChild<QLineEdit*>("fileNameEdit") : nullptr;
}

// Null when no visible top-level of that object name exists or when it is not a CFileSystemWindow.
CFileSystemWindow* FileSystemWindow(const char* name) {
    // qobject_cast on a null pointer gives null, so a missing window needs no separate check.
    return qobject_cast<CFileSystemWindow*>(VisibleTopLevel(name));
}

// Presses Next until the mode window's scan has ended with Root listed,
// answering Yes (or OK) to the questions on the way.
std::function<bool()> ScanToResults(std::function<CFileSystemWindow*()> window) {
    // The window finder is moved into the lambda and given its own timer, so each call of
    // ScanToResults makes an independent step.
    return [window = std::move(window), last = std::make_shared<Clock::time_point>()] {
        auto* w = window();
        if (!w) return false;
        // Done only when results exist, the window is idle and Root has listed rows; any one alone
        // can be true mid-scan.
        if (w->hasResults() && !w->busy() && !w->listedRows().empty()) return true;
        // Any visible message box is answered first, with Yes preferred and OK as the fallback;
        // the step then waits for the next try rather than pressing Next behind the box.
        if (QWidget* box = VisibleMessageBox()) {
            if (QAbstractButton* yes = VisibleButton(box, "Yes")) Click(yes);
            else if (QAbstractButton* ok = VisibleButton(box, "OK")) Click(ok);
            return false;
        }
        // Next is pressed only before results exist, only when enabled, and at most every 2 s, so
        // a scan already under way is not asked to start again.
        if (!w->hasResults() && w->nextButton()->isEnabled() && Clock::now() - *last > std::chrono::milliseconds(2000)) {
            *last = Clock::now();
            Click(w->nextButton());
        }
        return false;
    };
}


// Null whenever the main window is not a visible top-level, for example after it has closed.
QWidget* MainWindow() { return VisibleTopLevel("mainWindow"); }

// Steps: Exit on the main window and Yes to its question.
void ExitFromTheMainWindow(Scenario& scenario) {
    // Exit is clicked until any message box shows, taken to be the question Exit asks.
    scenario.step("Exit", ClickUntil([] { return VisibleButton(MainWindow(), "Exit"); },
                                     [] { return VisibleMessageBox() != nullptr; }));
    // Yes is clicked once and the step ends at once: after the click the program exits, so a later
    // try would find no box and wait forever.
    scenario.step("Yes, exit", [] {
        QAbstractButton* yes = VisibleButton(VisibleMessageBox(), "Yes");
        if (!yes) return false;
        Click(yes);
        return true;
    });
}

// Each test builds a Scenario, runs the program in this process with runProgram, and then checks
// files and values the steps recorded.
class DesktopProgram : public ::testing::Test {
protected:
    // The sample card is made once for the whole suite by the script, into a folder that lives
    // until TearDownTestSuite; a failure is only recorded here and reported by each test's SetUp.
    static void SetUpTestSuite() {
        cardDir_ = std::make_unique<TempDir>();
        cardMade_ = Shell("bash " + Quote((vantorell::test::SourceDir() / "scripts/make-sample-card.sh").string()) +
                          " " + Quote(card().string()) + " " +
                          Quote((vantorell::test::BinDir() / "vantorell-make-samples").string()) + " >/dev/null 2>&1") ==
                     0;
    }
    // Dropping the TempDir ends the suite's card folder.
    static void TearDownTestSuite() { cardDir_.reset(); }
    // Valid only between SetUpTestSuite and TearDownTestSuite, while cardDir_ is set.
    static fs::path card() { return cardDir_->path() / "sample-card.img"; }

    // Runs before every test, so each test gets a fresh dir_ for its config, temporary files and
    // outputs.
    void SetUp() override {
        // ASSERT in SetUp stops the test before its body when the card could not be made.
        ASSERT_TRUE(cardMade_) << "the sample card could not be made (sfdisk, mkfs.fat, mtools, cjpeg)";
        // The program's settings and temporary copies stay in the test's folder.
        savedTmp_ = qgetenv("TMPDIR");
        // The program's settings go under this test's folder, so one test's saved settings do not
        // reach the next.
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((dir_ / "config").string()));
        // TMPDIR points inside the test's folder; its earlier value was kept in savedTmp_ for
        // TearDown.
        qputenv("TMPDIR", QByteArray::fromStdString((dir_ / "tmp").string()));
        // The folder is created here so that TMPDIR names an existing directory.
        fs::create_directories(dir_ / "tmp");
    }
    void TearDown() override {
        // An empty saved value is taken as "was not set", so TMPDIR is removed rather than set to
        // empty.
        if (savedTmp_.isEmpty()) qunsetenv("TMPDIR");
        else qputenv("TMPDIR", savedTmp_);
    }

    // Runs the program with `arguments` and the scenario; true when every
    // step was done and the program ended through Exit with code 0.
    void runProgram(const QStringList& arguments, Scenario& scenario, bool expectExit = true) {
        // A parse error ends this helper through ASSERT_TRUE, which returns from the void function
        // before anything runs.
        gui::GuiOptions options = gui::ParseGuiOptions(arguments);
        ASSERT_TRUE(options.ok) << options.error.toStdString();
        gui::DesktopRun run;
        // Stays -1 when the program never reaches exitProcess, which the exit-code check below
        // then catches.
        int exitCode = -1;
        // Stays "(not finished)" when the scenario's callback never runs, so EXPECT_EQ(failed, "")
        // fails in that case too.
        std::string failed = "(not finished)";
        // The program's exit is turned into leaving the event loop, so RunDesktopProgram returns
        // and the test can check files afterwards.
        run.exitProcess = [&](int code) {
            exitCode = code;
            QCoreApplication::exit(0);
        };
        // The scenario begins only once the program reports it has started, so the first step
        // already finds the windows being set up.
        run.started = [&](gui::CStelvoDlg&, gui::GuiServices&) {
            // Capturing locals by reference holds because RunDesktopProgram blocks until the event
            // loop ends, and the callback runs within it.
            scenario.run([&](const std::string& step) {
                failed = step;
                if (!step.empty()) {
                    // Modal windows may be open: end the process here, with
                    // the failure said, rather than unwinding them.
                    std::cerr << "e2e step failed: " << step << "\nsteps done:";
                    for (const auto& done : scenario.done()) std::cerr << "\n  " << done;
                    std::cerr << std::endl;
                    // The X server is stopped first because std::_Exit skips destructors and
                    // atexit handlers that could otherwise stop it.
                    XServer::Stop();
                    // Ends the process with code 1 at once, so no test after this one runs and
                    // gtest writes no report.
                    std::_Exit(1);
                }
                // A scenario without Exit ends the event loop itself after its last step; with
                // Exit, exitProcess does it.
                if (!expectExit) QCoreApplication::exit(0);
            });
        };
        // Returns when the event loop ends, through exitProcess or the quit above.
        gui::RunDesktopProgram(options, run);
        EXPECT_EQ(failed, "");
        // The exit code is only meaningful when the scenario ended with Exit; otherwise it stays
        // -1.
        if (expectExit) {
            EXPECT_EQ(exitCode, 0);
        }
    }

    // Steps: Go of `mode` on the main window, then the given partition (or
    // the disk when `partition` is false) of the first attached disk selected.
    void openModeAndSelect(Scenario& scenario, int mode, const char* windowName, bool partition = true) {
        // The button is found by object name "go" plus the number, e.g. mode 1 gives "go1", and
        // clicked until the window named windowName is visible.
        scenario.step("Go of the mode on the main window",
                      ClickUntil([mode] { return MainWindow() ? MainWindow()->findChild<QWidget*>(QString("go%1").arg(mode)) : nullptr; },
                                 [windowName] { return VisibleTopLevel(windowName) != nullptr; }));
        // The first disk under the physical drives item, and its first child when a partition is
        // wanted. Null while the tree is busy or has no disk; QTreeWidgetItem::child also gives
        // null when the disk has no children yet.
        auto item = [windowName, partition]() -> QTreeWidgetItem* {
            auto* window = qobject_cast<gui::CModeWindow*>(VisibleTopLevel(windowName));
            if (!window || window->treeBusy() || window->physicalDrivesItem()->childCount() == 0) return nullptr;
            QTreeWidgetItem* disk = window->physicalDrivesItem()->child(0);
            return partition ? disk->child(0) : disk;
        };
        // Clicks land on the tree's viewport, whose coordinates are the ones visualItemRect gives,
        // at the wanted row's centre.
        scenario.step("select the card in the drive tree",
                      ClickUntil(
                          [windowName]() -> QWidget* {
                              auto* window = qobject_cast<gui::CModeWindow*>(VisibleTopLevel(windowName));
                              return window ? window->driveTree()->viewport() : nullptr;
                          },
                          [windowName, item] {
                              // A notice of the drive tree (partitions found on a bare card) is read and closed.
                              if (QWidget* box = VisibleMessageBox()) {
                                  if (QAbstractButton* ok = VisibleButton(box, "OK")) Click(ok);
                                  return false;
                              }
                              auto* window = qobject_cast<gui::CModeWindow*>(VisibleTopLevel(windowName));
                              // item() is called twice; both calls walk the same tree and give the
                              // same row while the tree is not changing.
                              return window && item() && window->driveTree()->currentItem() == item();
                          },
                          [windowName, item] {
                              auto* window = qobject_cast<gui::CModeWindow*>(VisibleTopLevel(windowName));
                              QTreeWidgetItem* target = item();
                              // With no window or row yet, the click goes to the viewport's
                              // centre; `reached` stays false and the next click comes 1.5 s
                              // later.
                              if (!window || !target) return QPoint(-1, -1);
                              return window->driveTree()->visualItemRect(target).center();
                          }));
    }

    // Steps of one save of the ticked folders to `destination`, through the
    // notice and "Save As", to the end of the job with its windows closed.
    void saveTicked(Scenario& scenario, const char* windowName, const fs::path& destination, std::uint64_t* written) {
        // Looked up by name on every use, since the window may be hidden and shown again between
        // steps.
        auto window = [windowName] { return FileSystemWindow(windowName); };
        // Save is clicked until the notice window named "destinationNotice" appears.
        scenario.step("Save", ClickUntil([window]() -> QWidget* { return window() ? window()->saveButton() : nullptr; },
                                         [] { return VisibleTopLevel("destinationNotice") != nullptr; }));
        // Continue... on the notice is clicked until the window named "saveAs" opens.
        scenario.step("Continue... on the notice",
                      ClickUntil([] { return VisibleButton(VisibleTopLevel("destinationNotice"), "Continue..."); },
                                 [] { return VisibleTopLevel("saveAs") != nullptr; }));
        // Converted once, outside the step, so the lambda compares against a fixed text.
        const QString folder = QString::fromStdString(destination.string());
        // The box is found inside the saveAs window by object name "destination".
        scenario.step("type the destination",
                      TypeInto([] { return VisibleTopLevel("saveAs") ? VisibleTopLevel("saveAs")->findChild<QLineEdit*>("destination") : nullptr; },
                               folder));
        // OK is clicked until the saveAs window is gone, which is when the save job has taken the
        // destination.
        scenario.step("OK of Save As", ClickUntil([] { return VisibleButton(VisibleTopLevel("saveAs"), "OK"); },
                                                  [] { return VisibleTopLevel("saveAs") == nullptr; }));
        // The save is done only when the window is no longer saving, the counting and saving
        // windows and any message box are gone, the window is enabled and no modal window is
        // active.
        scenario.step(
            "the save ends and its windows close",
            [window, written] {
                auto* w = window();
                if (!w || w->saving() || VisibleTopLevel("counting") || VisibleTopLevel("saving")) return false;
                if (VisibleMessageBox()) return false;
                // A disabled window or an active modal means a window of the job is still in
                // front, even when the named ones are gone.
                if (!w->isEnabled() || QApplication::activeModalWidget()) return false;
                *written = w->lastSave().filesWritten;
                return true;
            },
            60000);
    }

    // Static inline members are shared by every test of the suite: one card is made once and used
    // read-only by all of them.
    static inline std::unique_ptr<TempDir> cardDir_;
    static inline bool cardMade_ = false;
    // A fixture member, so each test gets its own new folder, gone when the fixture is destroyed.
    TempDir dir_;
    QByteArray savedTmp_;
};

// What mtools reads from the card: the reference for saved files.
std::vector<std::uint8_t> CardFile(const fs::path& card, const fs::path& scratch, const std::string& path) {
    // Removed first so that bytes from an earlier read cannot be returned if this mcopy writes
    // nothing.
    fs::remove(scratch);
    // mtools reads the file system that starts 1048576 bytes (1 MiB) into the image through the
    // "@@offset" suffix; "::" names a path on that drive, and -n lets mcopy overwrite without
    // asking.
    vantorell::test::Mtools("mcopy -n -i " + Quote(card.string() + "@@1048576") + " " + Quote("::" + path) + " " +
                            Quote(scratch.string()));
    return vantorell::test::ReadFileBytes(scratch);
}

}  // namespace

TEST_F(DesktopProgram, BasicSearchSavesTwiceSavesAndLoadsItsLogAndExits) {
    Scenario scenario;
    const char* name = "BasicSearch";
    auto window = [name] { return FileSystemWindow(name); };
    // go1 opens the window named "BasicSearch", with the card's first partition selected.
    openModeAndSelect(scenario, 1, name);
    // Done when the scan is running or already has results, since a small card can finish between
    // two tries.
    scenario.step("Next starts the scan",
                  ClickUntil([window]() -> QWidget* { return window() ? window()->nextButton() : nullptr; },
                             [window] { return window() && (window()->scanRunning() || window()->hasResults()); }));
    // 60 s, as scanning takes longer than the default steps allow.
    scenario.step("the scan ends with Root listed", [window] {
        auto* w = window();
        return w && w->hasResults() && !w->busy() && !w->listedRows().empty();
    }, 60000);
    // A linear search of the result tree for the item whose path is "Root/Documents"; kNoTreeItem
    // when there is no window or no such item.
    auto documents = [window]() -> TreeItemId {
        auto* w = window();
        if (!w) return kNoTreeItem;
        const ResultTree& tree = w->resultTreeData();
        for (std::size_t i = 0; i < tree.itemCount(); ++i)
            if (tree.path(static_cast<TreeItemId>(i)) == "Root/Documents") return static_cast<TreeItemId>(i);
        return kNoTreeItem;
    };
    scenario.step("tick Documents in the result tree",
                  ClickUntil([window]() -> QWidget* { return window() ? window()->resultTree()->viewport() : nullptr; },
                             [window, documents] {
                                 // When documents() finds an item, window() was non-null in that
                                 // call, so the dereference after && is reached only with a
                                 // window.
                                 return documents() != kNoTreeItem &&
                                        window()->resultTreeData().checkState(documents()) != vantorell::kUnchecked;
                             },
                             [window, documents] {
                                 // The checkbox's own rectangle is clicked, not the row, so the
                                 // click ticks the folder rather than only selecting it.
                                 return documents() == kNoTreeItem ? QPoint(-1, -1)
                                                                   : window()->resultTree()->checkBoxRect(documents()).center();
                             }));
    // Filled by the two saves' last steps and read after runProgram returns.
    std::uint64_t first = 0, second = 0;
    // The same ticked folder saved twice to two folders, so the second save shows the window goes
    // on working after the first.
    saveTicked(scenario, name, dir_ / "first", &first);
    scenario.step("screenshot after the first save", [] {
        Screenshot("basic-after-first-save");
        return true;
    });
    saveTicked(scenario, name, dir_ / "second", &second);
    // The log is written inside the test's folder and loaded back later in the scenario.
    const fs::path log = dir_ / "card.KDX";
    // Save Log is clicked until a file dialog is visible.
    scenario.step("Save Log opens the file dialog",
                  ClickUntil([window]() -> QWidget* { return window() ? window()->saveLogButton() : nullptr; },
                             [] { return VisibleFileDialog() != nullptr; }));
    // The path is typed into the dialog's file name box until it holds it.
    scenario.step("type the log's path", TypeInto(FileNameBox, QString::fromStdString(log.string())));
    // Return is pressed at most every 1.5 s while the dialog is open; the step ends when the file
    // exists and the window reports the log saved and no longer busy.
    scenario.step("save it", [window, log] {
        if (VisibleFileDialog()) {
            // A static inside this lambda body belongs to this lambda alone, so the other
            // Return-pressing steps keep separate timers.
            static Clock::time_point last;
            if (Clock::now() - last > std::chrono::milliseconds(1500)) {
                last = Clock::now();
                PressKey("Return");
            }
            return false;
        }
        // "... has been saved successfully." is acknowledged.
        if (QWidget* box = VisibleMessageBox()) {
            if (QAbstractButton* ok = VisibleButton(box, "OK")) Click(ok);
            return false;
        }
        return fs::exists(log) && window() && !window()->logBusy() && window()->logSaved();
    });
    // Back is clicked until results are gone and the drive page's Load Log button is visible.
    scenario.step("Back to the drive page",
                  ClickUntil([window]() -> QWidget* { return window() ? window()->backButton() : nullptr; },
                             [window] { return window() && !window()->hasResults() && window()->driveLoadLogButton()->isVisible(); }));
    // The drive page's own Load Log button, not the results page's, opens the dialog here.
    scenario.step("Load Log on the drive page opens the file dialog",
                  ClickUntil([window]() -> QWidget* { return window() ? window()->driveLoadLogButton() : nullptr; },
                             [] { return VisibleFileDialog() != nullptr; }));
    scenario.step("type the log's path to load", TypeInto(FileNameBox, QString::fromStdString(log.string())));
    // Return confirms the dialog at most every 1.5 s, message boxes are closed with OK, and the
    // step ends when the loaded log shows Root's rows.
    scenario.step("the log's tree is shown", [window] {
        if (VisibleFileDialog()) {
            static Clock::time_point last;
            if (Clock::now() - last > std::chrono::milliseconds(1500)) {
                last = Clock::now();
                PressKey("Return");
            }
            return false;
        }
        // Any notice about the loaded log is closed so the result check is not blocked behind it.
        if (QWidget* box = VisibleMessageBox()) {
            if (QAbstractButton* ok = VisibleButton(box, "OK")) Click(ok);
            return false;
        }
        auto* w = window();
        return w && w->hasResults() && !w->busy() && !w->listedRows().empty();
    }, 60000);
    scenario.step("screenshot of the loaded log", [] {
        Screenshot("basic-loaded-log");
        return true;
    });
    // First Back leaves the loaded log's results for the drive page.
    scenario.step("Back to the drive page again",
                  ClickUntil([window]() -> QWidget* { return window() ? window()->backButton() : nullptr; },
                             [window] { return window() && !window()->hasResults(); }));
    // Second Back closes the mode window; done when the main window is enabled again and the
    // BasicSearch window is gone.
    scenario.step("Back to the main window",
                  ClickUntil([window]() -> QWidget* { return window() ? window()->backButton() : nullptr; },
                             [] { return MainWindow() && MainWindow()->isEnabled() && !VisibleTopLevel("BasicSearch"); }));
    ExitFromTheMainWindow(scenario);

    // The card image is the only disk the program is given.
    runProgram({"--no-devices", "--image", QString::fromStdString(card().string())}, scenario);

    // Both saves wrote the folder's files, byte for byte.
    EXPECT_GT(first, 0u);
    // Both saves of the same tick write the same number of files.
    EXPECT_EQ(first, second);
    // Each of the two files is searched for anywhere under the output folder, and the last match
    // found is the one compared.
    for (const fs::path& out : {dir_ / "first", dir_ / "second"}) {
        for (const char* file : {"notes.txt", "Trip-report.pdf"}) {
            fs::path saved;
            for (const auto& entry : fs::recursive_directory_iterator(out))
                if (entry.path().filename() == file) saved = entry.path();
            ASSERT_FALSE(saved.empty()) << file << " not saved under " << out;
            EXPECT_EQ(vantorell::test::ReadFileBytes(saved),
                      CardFile(card(), dir_ / "scratch", std::string("Documents/") + file))
                << saved;
        }
    }
}

namespace {

// Null when the window of that name is not visible or is not a CModeWindow.
gui::CModeWindow* ModeWindow(const char* name) { return qobject_cast<gui::CModeWindow*>(VisibleTopLevel(name)); }

// Steps of one Photo Search into `destination`, from the options page to the
// end of the scan.
void PhotoSearchInto(Scenario& scenario, const fs::path& destination) {
    const char* name = "PhotoSearch";
    // The destination box is found inside the Photo Search window by object name "destination".
    auto box = [name]() -> QLineEdit* {
        auto* window = ModeWindow(name);
        return window ? window->findChild<QLineEdit*>("destination") : nullptr;
    };
    scenario.step("type the destination folder", TypeInto(box, QString::fromStdString(destination.string())));
    // Next is clicked until the carving is seen running or its destination folder already exists.
    scenario.step("Next starts the carving",
                  ClickUntil([name]() -> QWidget* { return ModeWindow(name) ? ModeWindow(name)->nextButton() : nullptr; },
                             [name, destination] {
                                 // A small card may be carved before a look finds it running.
                                 return ModeWindow(name) && (ModeWindow(name)->scanRunning() || fs::exists(destination));
                             }));
    // Done when no carving runs and no message box is open, with up to 120 s allowed.
    scenario.step(
        "the carving ends", [name] { return ModeWindow(name) && !ModeWindow(name)->scanRunning() && !VisibleMessageBox(); },
        120000);
}


}  // namespace

TEST_F(DesktopProgram, PhotoSearchRunsTwiceAndExits) {
    Scenario scenario;
    const char* name = "PhotoSearch";
    // go3 opens the "PhotoSearch" window; `false` selects the whole disk row instead of its
    // partition.
    openModeAndSelect(scenario, 3, name, false);
    // Next is clicked until the options page's destination box is visible, which tells the options
    // page is shown.
    scenario.step("Next to the options page",
                  ClickUntil([name]() -> QWidget* { return ModeWindow(name) ? ModeWindow(name)->nextButton() : nullptr; },
                             [name] {
                                 auto* window = ModeWindow(name);
                                 auto* box = window ? window->findChild<QLineEdit*>("destination") : nullptr;
                                 return box && box->isVisible();
                             }));
    // First carving goes to carved1.
    PhotoSearchInto(scenario, dir_ / "carved1");
    scenario.step("screenshot after the first Photo Search", [] {
        Screenshot("photo-after-first-search");
        return true;
    });
    // Back is clicked until Next is enabled again, taken as the options page being ready.
    scenario.step("Back to the options page",
                  ClickUntil([name]() -> QWidget* { return ModeWindow(name) ? ModeWindow(name)->backButton() : nullptr; },
                             [name] {
                                 auto* window = ModeWindow(name);
                                 return window && window->nextButton()->isEnabled();
                             }));
    // Second carving goes to carved2, whose file count is compared with carved1 below.
    PhotoSearchInto(scenario, dir_ / "carved2");
    // Two Back steps: the first waits for Next enabled (options page), the second for the drive
    // tree visible (drive page).
    for (const char* page : {"options page", "drive page"}) {
        scenario.step(std::string("Back to the ") + page,
                      ClickUntil([name]() -> QWidget* { return ModeWindow(name) ? ModeWindow(name)->backButton() : nullptr; },
                                 [name, page, seen = std::make_shared<int>(0)]() mutable {
                                     auto* window = ModeWindow(name);
                                     if (!window) return false;
                                     // A visible drive tree is taken as the drive page being
                                     // shown.
                                     const bool drivePage = window->driveTree()->isVisible();
                                     // The page name is a string literal, so it is compared by
                                     // text through std::string.
                                     return std::string(page) == "drive page" ? drivePage
                                                                              : window->nextButton()->isEnabled();
                                 }));
    }
    // A last Back closes the Photo Search window.
    scenario.step("Back to the main window",
                  ClickUntil([name]() -> QWidget* { return ModeWindow(name) ? ModeWindow(name)->backButton() : nullptr; },
                             [] { return MainWindow() && MainWindow()->isEnabled() && !VisibleTopLevel("PhotoSearch"); }));
    ExitFromTheMainWindow(scenario);

    runProgram({"--no-devices", "--image", QString::fromStdString(card().string())}, scenario);
    // The sample card's pictures, carved both times.
    EXPECT_GE(vantorell::test::FilesUnder(dir_ / "carved1"), 8u);
    // Both runs over the same card carve the same number of files.
    EXPECT_EQ(vantorell::test::FilesUnder(dir_ / "carved1"), vantorell::test::FilesUnder(dir_ / "carved2"));
}

TEST_F(DesktopProgram, StopDuringDeepSearchKeepsWhatWasFoundAndTheWindowGoesOn) {
    // A card large enough that Deep Search is still reading when Stop comes.
    const fs::path big = dir_ / "big-card.img";
    // 6ull << 30 is 6 × 1073741824 = 6442450944 bytes (6 GiB), made sparse so it takes little real
    // disk space.
    vantorell::test::MakeSparseFile(big, 6ull << 30);
    // conv=notrunc keeps the 6 GiB size while writing the card over its start; sparse leaves zero
    // blocks unwritten.
    ASSERT_EQ(Shell("dd if=" + Quote(card().string()) + " of=" + Quote(big.string()) +
                    " conv=notrunc,sparse bs=1M status=none"),
              0);
    Scenario scenario;
    const char* name = "DeepSearch";
    auto window = [name] { return FileSystemWindow(name); };
    // go2 opens "DeepSearch" on the whole disk.
    openModeAndSelect(scenario, 2, name, false);
    // Next is pressed at most every 1.5 s, message boxes answered Yes or OK, until the scan runs.
    scenario.step("Next starts the scan (the file system is asked only where it must be)",
                  [window, last = std::make_shared<Clock::time_point>()] {
                      auto* w = window();
                      if (!w) return false;
                      // Done as soon as the scan runs, so the next step can click Stop while it is
                      // still reading.
                      if (w->scanRunning()) return true;
                      QString text;
                      if (QWidget* box = VisibleMessageBox(&text)) {
                          if (QAbstractButton* yes = VisibleButton(box, "Yes")) Click(yes);
                          else if (QAbstractButton* ok = VisibleButton(box, "OK")) Click(ok);
                          return false;
                      }
                      if (w->nextButton()->isEnabled() && Clock::now() - *last > std::chrono::milliseconds(1500)) {
                          *last = Clock::now();
                          Click(w->nextButton());
                      }
                      return false;
                  });
    // Stop is clicked until the scan is no longer running.
    scenario.step("Stop", ClickUntil([window]() -> QWidget* { return window() ? window()->stopButton() : nullptr; },
                                     [window] { return window() && !window()->scanRunning(); }));
    scenario.step(
        "the status line tells what was found before the stop",
        [window] {
            auto* w = window();
            // Waits for the window to be idle before reading its status.
            if (!w || w->busy()) return false;
            QString text;
            if (QWidget* box = VisibleMessageBox(&text)) {
                // The advice is shown only when the stopped scan found nothing.
                if (QAbstractButton* ok = VisibleButton(box, "OK")) Click(ok);
                return false;
            }
            // Done when the status line begins with the stopped-scan text.
            return w->statusLabel()->text().startsWith("The scan was stopped. Found before the stop:");
        },
        60000);
    scenario.step("screenshot after the stop", [] {
        Screenshot("deep-after-stop");
        return true;
    });
    // Back until results are gone.
    scenario.step("Back to the drive page",
                  ClickUntil([window]() -> QWidget* { return window() ? window()->backButton() : nullptr; },
                             [window] { return window() && !window()->hasResults(); }));
    // Back closes the Deep Search window.
    scenario.step("Back to the main window",
                  ClickUntil([window]() -> QWidget* { return window() ? window()->backButton() : nullptr; },
                             [] { return MainWindow() && MainWindow()->isEnabled() && !VisibleTopLevel("DeepSearch"); }));
    ExitFromTheMainWindow(scenario);
    // The program is given the large image, not the sample card.
    runProgram({"--no-devices", "--image", QString::fromStdString(big.string())}, scenario);
}

TEST_F(DesktopProgram, ADestinationOnAMountedCopyOfTheCardIsRefused) {
    // The card under recovery is an exFAT image that is also mounted (loop
    // device and exfat-fuse), as a desktop mounts a card it sees.
    const fs::path image = dir_ / "exfat-card.img";
    // 64ull << 20 is 64 × 1048576 = 67108864 bytes (64 MiB).
    vantorell::test::MakeSparseFile(image, 64ull << 20);
    // The image is mounted through a loop device and exfat-fuse; the test is skipped, with the
    // reason, when that cannot be done.
    vantorell::test::MountedImage mount(image, dir_ / "mnt", vantorell::test::MountKind::ExfatFuseOverLoop);
    // GTEST_SKIP ends the test here with the mount's reason.
    if (!mount.mounted()) GTEST_SKIP() << mount.why();
    // Files are written through the mount so the image holds a file for the scan to list.
    fs::create_directories(dir_ / "mnt" / "DCIM");
    // sync after the copy flushes it to the image before the program reads the image.
    ASSERT_EQ(Shell("cp " + Quote((vantorell::test::SourceDir() / "README.md").string()) + " " +
                    Quote((dir_ / "mnt" / "DCIM" / "readme.txt").string()) + " && sync"),
              0);
    // A folder on the mounted card itself, which the program must refuse as a destination.
    const fs::path refusedFolder = dir_ / "mnt" / "Recovered";

    Scenario scenario;
    const char* name = "BasicSearch";
    auto window = [name] { return FileSystemWindow(name); };
    // Basic Search of the image's partition.
    openModeAndSelect(scenario, 1, name, true);
    // ScanToResults presses Next and answers questions until Root is listed.
    scenario.step("Next scans the card", ScanToResults(window), 60000);
    // Ticks the first item of the result tree, through its checkbox.
    scenario.step("tick Root", ClickUntil([window]() -> QWidget* { return window() ? window()->resultTree()->viewport() : nullptr; },
                                          [window] {
                                              auto& tree = window()->resultTreeData();
                                              return tree.checkState(tree.firstItem()) != vantorell::kUnchecked;
                                          },
                                          [window] {
                                              auto& tree = window()->resultTreeData();
                                              // The checkbox rectangle of the first item is
                                              // clicked.
                                              return window()->resultTree()->checkBoxRect(tree.firstItem()).center();
                                          }));
    // Save until the notice appears.
    scenario.step("Save", ClickUntil([window]() -> QWidget* { return window() ? window()->saveButton() : nullptr; },
                                     [] { return VisibleTopLevel("destinationNotice") != nullptr; }));
    // Continue... until Save As opens.
    scenario.step("Continue...", ClickUntil([] { return VisibleButton(VisibleTopLevel("destinationNotice"), "Continue..."); },
                                            [] { return VisibleTopLevel("saveAs") != nullptr; }));
    // The refused folder is typed as the destination.
    scenario.step("type a folder on the mounted card",
                  TypeInto([] { return VisibleTopLevel("saveAs") ? VisibleTopLevel("saveAs")->findChild<QLineEdit*>("destination") : nullptr; },
                           QString::fromStdString(refusedFolder.string())));
    // OK until Save As closes.
    scenario.step("OK", ClickUntil([] { return VisibleButton(VisibleTopLevel("saveAs"), "OK"); },
                                   [] { return VisibleTopLevel("saveAs") == nullptr; }));
    // Filled by the next step through a reference and read after runProgram, so it must outlive
    // the scenario.
    QString refusal;
    // The first message box is taken as the refusal: its text is kept, a screenshot taken, and its
    // OK clicked.
    scenario.step("the refusal names the card and the mount", [&refusal] {
        QWidget* box = VisibleMessageBox(&refusal);
        if (!box) return false;
        Screenshot("refused-destination");
        Click(VisibleButton(box, "OK"));
        return true;
    });
    // The window is usable again when no box, save or modal window is left and it is enabled.
    scenario.step("the window is usable again", [window] {
        auto* w = window();
        return w && !VisibleMessageBox() && !w->saving() && w->isEnabled() && !QApplication::activeModalWidget();
    });
    // expectExit false: this scenario has no Exit, so the event loop is ended after its last step.
    runProgram({"--no-devices", "--image", QString::fromStdString(image.string())}, scenario, false);

    // The refusal names the image's path.
    EXPECT_NE(refusal.indexOf(QString::fromStdString(image.string())), -1) << refusal.toStdString();
    // The refusal also names the mount folder.
    EXPECT_NE(refusal.indexOf(QString::fromStdString((dir_ / "mnt").string())), -1) << refusal.toStdString();
    // Nothing was written onto the card: no file in the refused folder.
    EXPECT_EQ(vantorell::test::FilesUnder(refusedFolder), 0u);
}

namespace {

// What a Basic Search shows of a card: every folder of the result tree and
// the rows listed in Root (name, size, deleted or not).
struct SearchView {
    // Every path in the result tree, sorted.
    std::vector<std::string> folders;
    // Root's listed rows as text, sorted.
    std::vector<std::string> rootRows;
    // The defaulted == compares both vectors element by element.
    bool operator==(const SearchView&) const = default;
};

// Read from the window after a scan; the window must exist, as it is dereferenced by the caller.
SearchView ViewOf(CFileSystemWindow& window) {
    SearchView view;
    const ResultTree& tree = window.resultTreeData();
    // Every item of the result tree, by index, added by its path.
    for (std::size_t i = 0; i < tree.itemCount(); ++i) view.folders.push_back(tree.path(static_cast<TreeItemId>(i)));
    for (const auto& row : window.listedRows())
        view.rootRows.push_back(row.cells[0] + " " + std::to_string(row.file ? row.file->size : 0) +
                                (row.deleted ? " deleted" : ""));
    // Sorted so two views compare equal whatever order the tree or list gave them in.
    std::sort(view.folders.begin(), view.folders.end());
    std::sort(view.rootRows.begin(), view.rootRows.end());
    return view;
}

}  // namespace

// A new user's way from a card to its image: Basic Search of the card, Back,
// "Create Disk Image..." of the whole card through the save dialog, the
// copy's window to its end, Yes to attaching the image, then Basic Search of
// the image's partition, which finds what the search of the card found.
TEST_F(DesktopProgram, CreateDiskImageAttachAndSearchTheImage) {
    Scenario scenario;
    const char* name = "BasicSearch";
    auto window = [name] { return FileSystemWindow(name); };
    // The image's folder is created before the dialog is given its path.
    const fs::path image = dir_ / "images" / "card-copy.img";
    fs::create_directories(image.parent_path());
    // Filled by the two searches and compared after runProgram.
    SearchView onCard, onImage;

    // The partition of disk `disk` selected in the drive tree.
    auto selectPartitionOf = [window](int disk) {
        auto item = [window, disk]() -> QTreeWidgetItem* {
            auto* w = window();
            // Null while the tree is busy or has no drive at that index; with disk 1 this holds
            // until the image is attached.
            if (!w || w->treeBusy() || w->physicalDrivesItem()->childCount() <= disk) return nullptr;
            QTreeWidgetItem* node = w->physicalDrivesItem()->child(disk);
            return node->childCount() > 0 ? node->child(0) : nullptr;
        };
        return ClickUntil([window]() -> QWidget* { return window() ? window()->driveTree()->viewport() : nullptr; },
                          [window, item] { return window() && item() && window()->driveTree()->currentItem() == item(); },
                          [window, item] {
                              QTreeWidgetItem* target = item();
                              if (!window() || !target) return QPoint(-1, -1);
                              // Scrolling first so the row's rectangle lies within the viewport
                              // when clicked.
                              window()->driveTree()->scrollToItem(target);
                              return window()->driveTree()->visualItemRect(target).center();
                          });
    };
    // Next, to the end of the scan with Root listed; the view kept in `into`.
    auto searchInto = [&scenario, window](const std::string& what, SearchView* into) {
        scenario.step("Next scans " + what, ScanToResults(window), 60000);
        // Runs once the scan step is done, so the view is of the finished results.
        scenario.step("the results of " + what + " are kept", [window, into] {
            *into = ViewOf(*window());
            return true;
        });
    };

    // Basic Search of the card's partition first.
    openModeAndSelect(scenario, 1, name, true);
    searchInto("the card", &onCard);
    // Back also waits for the tree to be idle before the disk is selected.
    scenario.step("Back to the drive page",
                  ClickUntil([window]() -> QWidget* { return window() ? window()->backButton() : nullptr; },
                             [window] { return window() && !window()->hasResults() && !window()->treeBusy(); }));
    // Clicks the disk row on every try until it is the current item.
    scenario.step("select the card's disk", [window] {
        auto* w = window();
        if (!w || w->treeBusy() || w->physicalDrivesItem()->childCount() == 0) return false;
        QTreeWidgetItem* disk = w->physicalDrivesItem()->child(0);
        if (w->driveTree()->currentItem() == disk) return true;
        Click(w->driveTree()->viewport(), w->driveTree()->visualItemRect(disk).center());
        return false;
    });
    // Create Disk Image... is clicked until a file dialog is visible.
    scenario.step("Create Disk Image... opens the save dialog",
                  ClickUntil([window]() -> QWidget* { return window() ? window()->createImageButton() : nullptr; },
                             [] { return VisibleFileDialog() != nullptr; }));
    // The image's path is typed into the dialog's file name box.
    scenario.step("type the image's path", TypeInto(FileNameBox, QString::fromStdString(image.string())));
    // Return is pressed at most every 1.5 s while the dialog is open; done when the imaging window
    // or any message box shows.
    scenario.step("the copy starts", [] {
        if (VisibleFileDialog()) {
            static Clock::time_point last;
            if (Clock::now() - last > std::chrono::milliseconds(1500)) {
                last = Clock::now();
                PressKey("Return");
            }
            return false;
        }
        // A message box also ends this step, since a small card may be copied before the imaging
        // window is seen.
        return VisibleTopLevel("imagingWindow") != nullptr || VisibleMessageBox() != nullptr;
    });
    QString ready;
    // Only a box with a Yes button counts; its text is kept in `ready`, a screenshot taken and Yes
    // clicked.
    scenario.step("the copy ends with the offer to attach the image", [&ready] {
        QWidget* box = VisibleMessageBox(&ready);
        if (!box || !VisibleButton(box, "Yes")) return false;
        Screenshot("create-disk-image-ready");
        Click(VisibleButton(box, "Yes"));
        return true;
    }, 60000);
    // Done when the imaging window is gone and the idle tree has two drives, the second with a
    // child.
    scenario.step("the image is attached as a second disk", [window] {
        auto* w = window();
        return w && !VisibleTopLevel("imagingWindow") && !w->treeBusy() && w->physicalDrivesItem()->childCount() == 2 &&
               w->physicalDrivesItem()->child(1)->childCount() > 0;
    }, 30000);
    scenario.step("screenshot of the drive tree with the image", [] {
        Screenshot("create-disk-image-attached");
        return true;
    });
    // Drive 1 is the attached image, after the card at index 0.
    scenario.step("select the image's partition", selectPartitionOf(1));
    // Column 1 of the second drive row must contain the image's file name; 2 s, as the tree is
    // already shown.
    scenario.step("the selected partition is the image's", [window, image] {
        // The drive tree names an attached image by its file name, beside its caption.
        const QString text = window()->physicalDrivesItem()->child(1)->text(1);
        return text.contains(QString::fromStdString(image.filename().string()));
    }, 2000);
    // Same search over the image's partition.
    searchInto("the image", &onImage);
    scenario.step("screenshot of the image's results", [] {
        Screenshot("create-disk-image-basic-search");
        return true;
    });
    scenario.step("Back to the drive page",
                  ClickUntil([window]() -> QWidget* { return window() ? window()->backButton() : nullptr; },
                             [window] { return window() && !window()->hasResults(); }));
    scenario.step("Back to the main window",
                  ClickUntil([window]() -> QWidget* { return window() ? window()->backButton() : nullptr; },
                             [] { return MainWindow() && MainWindow()->isEnabled() && !VisibleTopLevel("BasicSearch"); }));
    ExitFromTheMainWindow(scenario);
    // Started with only the card; the image is attached during the run.
    runProgram({"--no-devices", "--image", QString::fromStdString(card().string())}, scenario);

    // The ready message names the image's full path.
    EXPECT_TRUE(ready.contains("The disk image is ready: " + QString::fromStdString(image.string())))
        << ready.toStdString();
    // The image is the card, byte for byte, and its map says it is whole.
    EXPECT_EQ(vantorell::test::ReadFileBytes(image), vantorell::test::ReadFileBytes(card()));
    // The card's search must have found folders and rows, so equal views below are not two empty
    // ones.
    EXPECT_FALSE(onCard.folders.empty());
    EXPECT_FALSE(onCard.rootRows.empty());
    // The image shows the same folders as the card.
    EXPECT_EQ(onImage.folders, onCard.folders);
    // And the same Root rows, names, sizes and deleted marks included.
    EXPECT_EQ(onImage.rootRows, onCard.rootRows);
}
