// The counting and saving windows of a save job: Escape and the close box
// are Stop (once), and the job's end closes them whatever ended it.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "SaveWindows.h"
#include "../support/QtTestApp.h"

using namespace vantorell::gui;

namespace {

template <class Window>
void EscapeAndCloseBoxStopOnceAndFinishCloses() {
    vantorell::gui::test::App();
    Window window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QSignalSpy stop(&window, &Window::stopRequested);
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_EQ(stop.count(), 1);
    EXPECT_TRUE(window.isVisible());  // open until the job has ended
    EXPECT_FALSE(window.stopButton()->isEnabled());
    window.close();  // the close box
    EXPECT_EQ(stop.count(), 1);
    EXPECT_TRUE(window.isVisible());
    window.finish();
    EXPECT_FALSE(window.isVisible());
}

}  // namespace

TEST(SaveWindows, EscapeAndTheCloseBoxStopOnceAndTheJobsEndClosesThem) {
    EscapeAndCloseBoxStopOnceAndFinishCloses<CCountingDlg>();
    EscapeAndCloseBoxStopOnceAndFinishCloses<CSavingDlg>();
}
