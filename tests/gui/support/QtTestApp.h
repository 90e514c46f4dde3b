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
    static QApplication app(argc, argv);
    return app;
}

}  // namespace vantorell::gui::test
