#pragma once
// One QApplication for a GUI test program, on the offscreen platform unless
// the environment chooses another.
#include <QApplication>

namespace vantorell::gui::test {

inline QApplication& App() {
    static int argc = 1;
    static char name[] = "gui_tests";
    static char* argv[] = {name, nullptr};
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: tearing Qt down among the other static objects at exit
    // crashes inside Qt.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

}  // namespace vantorell::gui::test
