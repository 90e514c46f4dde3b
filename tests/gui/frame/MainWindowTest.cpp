/*
 * Exercises the start-up dialog CStelvoDlg with the recording World from FrameFixture.h. The tests
 * cover its Go buttons, how one mode window at a time is opened and closed, the exit question, and
 * a log named on the command line. Free functions for the command line and options, the
 * cross-thread GuiPrompt and the eliding CaptionBand are tested on their own. The dialog tests
 * call the OnGo, OnInitDialog and OnExit handlers directly and show the dialog only where real
 * clicks or screen geometry are needed.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <thread>

#include "CStelvoApp.h"
#include "CStelvoDlg.h"
#include "CWaitDlg.h"
#include "CaptionBand.h"
#include "FrameFixture.h"
#include "GuiPrompt.h"
#include "UiTexts.h"

using namespace vantorell;
using namespace vantorell::gui;
using namespace vantorell::gui::test;

namespace {

// Counts only visible top-level mode windows, so a mode window that has been hidden does not
// count.
int OpenModeWindows() {
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<CModeWindow*>(widget) && widget->isVisible()) ++count;
    return count;
}

}  // namespace

TEST(MainWindow, GoButtonsCarryTheirToolTips) {
    World world;
    CStelvoDlg main(world.services);
    EXPECT_EQ(main.windowTitle(), "Vantorell Android Recovery");
    // Index 0 is empty so the mode numbers 1 to 5 index the titles directly.
    const char* titles[] = {"", "Basic Search", "Deep Search", "Photo Search", "Video Search", "Signature Search"};
    for (int mode = 1; mode <= 5; ++mode) {
        EXPECT_EQ(main.goButton(mode)->text(), "Go");
        EXPECT_EQ(main.goButton(mode)->toolTip(), QString("Start with '%1' mode").arg(titles[mode]));
    }
}

TEST(MainWindow, TwoQuickGoPressesOpenOneWindow) {
    World world;
    CStelvoDlg main(world.services);
    main.show();
    main.OnInitDialog();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    // Three requests in a row, two real clicks and a direct OnGo: only the first, Deep Search,
    // opens a window, and the mode in state stays Deep Search.
    QTest::mouseClick(main.goButton(kModeDeepSearch), Qt::LeftButton);
    QTest::mouseClick(main.goButton(kModeBasicSearch), Qt::LeftButton);
    main.OnGo(kModePhotoSearch);
    ASSERT_NE(main.modeWindow(), nullptr);
    EXPECT_EQ(main.modeWindow()->title(), "Deep Search");
    EXPECT_EQ(world.state.mode, kModeDeepSearch);
    // The mode window, wider than the main window, starts on the screen.
    const QRect available = main.screen()->availableGeometry();
    EXPECT_GE(main.modeWindow()->x(), available.left());
    EXPECT_GE(main.modeWindow()->y(), available.top());
    EXPECT_EQ(OpenModeWindows(), 1);
    EXPECT_FALSE(main.isEnabled());
    // The wait window shows while the new window builds its drive tree and is hidden once treeBusy
    // turns false.
    EXPECT_TRUE(main.pleaseWait()->isVisible());
    ASSERT_TRUE(World::waitForTree(*main.modeWindow()));
    EXPECT_FALSE(main.pleaseWait()->isVisible());

    // Back on the drive page closes the mode window and enables the main one.
    main.modeWindow()->OnBack();
    EXPECT_TRUE(main.isEnabled());
    EXPECT_EQ(main.modeWindow(), nullptr);
    // Lets the event loop run before counting, so the closed window is no longer visible.
    QTest::qWait(10);
    EXPECT_EQ(OpenModeWindows(), 0);
    main.OnGo(kModeSignatureSearch);
    ASSERT_NE(main.modeWindow(), nullptr);
    EXPECT_EQ(main.modeWindow()->title(), "Signature Search");
    World::waitForTree(*main.modeWindow());
}

TEST(MainWindow, ExitAsksAndPurgesTheTemporaryCopies) {
    World world;
    CStelvoDlg main(world.services);
    world.prompt.yes = false;
    // With the answer no, the question is asked but nothing is purged and exitProcess is not
    // called, so exitCode keeps its -1.
    main.OnExit();
    EXPECT_EQ(world.prompt.questions, std::vector<std::string>{"Do you want to exit from Vantorell Android Recovery?"});
    EXPECT_EQ(world.exitCode, -1);
    EXPECT_EQ(world.purges, 0);
    world.prompt.yes = true;
    main.close();  // the close box asks the same
    EXPECT_EQ(world.purges, 1);
    EXPECT_EQ(world.exitCode, 0);
}

TEST(MainWindow, CommandLineLogThatCannotBeReadIsRefused) {
    World world;
    world.state.commandLineLog = "/nowhere/scan.KDX";
    // peekLogMode is replaced, so no file is read; with the answer 3 start-up reports kInvalidLog
    // and opens no window.
    world.services.peekLogMode = [](const std::string&) { return 3; };
    CStelvoDlg main(world.services);
    main.OnInitDialog();
    EXPECT_EQ(world.prompt.messages, std::vector<std::string>{texts::kInvalidLog});
    EXPECT_EQ(main.modeWindow(), nullptr);

    world.state.commandLineLog = "/somewhere/scan.KDX";
    // The same dialog is initialised again, and the answer 2 opens the Deep Search window.
    world.services.peekLogMode = [](const std::string&) { return 2; };
    main.OnInitDialog();
    ASSERT_NE(main.modeWindow(), nullptr);
    EXPECT_EQ(main.modeWindow()->title(), "Deep Search");
    World::waitForTree(*main.modeWindow());
}

TEST(GuiStartUp, CommandLineAndOptions) {
    const struct {
        const char* line;
        const char* log;
    } logs[] = {{"  \"/home/me/my scans/card.KDX\"  ", "/home/me/my scans/card.KDX"},
                {"\"/tmp/a.KDX", "/tmp/a.KDX"},
                {"/tmp/b.KDX\"", "/tmp/b.KDX"},
                {"   ", ""},
                {"/tmp/plain.KDX", "/tmp/plain.KDX"}};
    // Blanks around the path are dropped and a quote at either end is removed on its own, so an
    // unmatched quote still gives the bare path; a line of blanks gives an empty log.
    for (const auto& c : logs) EXPECT_EQ(CommandLineLog(c.line), c.log) << c.line;

    // --image may repeat and keeps its order, --no-devices turns probing off, and an unknown
    // option makes ok false.
    const GuiOptions options = ParseGuiOptions(
        {"--no-devices", "--image", "a.img", "--image", "b.img", "--volume", "v.img", "--screenshots", "shots"});
    ASSERT_TRUE(options.ok);
    EXPECT_FALSE(options.devices.probeDevices);
    EXPECT_EQ(options.devices.diskImages, (std::vector<std::string>{"a.img", "b.img"}));
    EXPECT_EQ(options.devices.volumeImages, std::vector<std::string>{"v.img"});
    EXPECT_EQ(options.screenshotFolder, "shots");
    EXPECT_TRUE(options.commandLineLog.empty());
    EXPECT_FALSE(ParseGuiOptions({"--bogus"}).ok);
}

TEST(GuiPrompt, WorkersAskOnTheWindowThread) {
    App();
    GuiPrompt prompt;
    Qt::HANDLE askedOn = nullptr;
    prompt.setResponder([&](const std::string& kind, const std::string&) {
        askedOn = QThread::currentThreadId();
        // The kind "question" is answered with button 0, which askYesNo turns into true, as the
        // check on answer below shows.
        return PromptAnswer{kind == "question" ? 0 : 1, false};
    });
    bool answer = false;
    bool finished = false;
    std::thread worker([&] {
        answer = prompt.askYesNo("Go on?");
        finished = true;
    });
    // The test thread waits in qWaitFor, which keeps its event loop running, so the question
    // raised on the worker can be answered on this thread; join comes only after finished is seen.
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 5000));
    worker.join();
    EXPECT_TRUE(answer);
    EXPECT_EQ(askedOn, QThread::currentThreadId());
}

TEST(Caption, LongCaptionEndsInAnEllipsis) {
    App();
    CaptionBand band("Vantorell Android Recovery - Signature Search", QFont());
    band.resize(2000, CaptionBand::kHeight);
    EXPECT_EQ(band.shownText(), band.text());
    // Ninety pixels of room cannot hold the caption, so the shown text is cut and ends in U+2026,
    // the horizontal ellipsis, while text() keeps the full caption.
    band.resize(CaptionBand::kLeftMargin + 90, CaptionBand::kHeight);
    EXPECT_TRUE(band.shownText().endsWith(QChar(0x2026))) << band.shownText().toStdString();
}
