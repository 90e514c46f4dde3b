// The end-to-end tests start their own X server, then Qt on it.
#include <gtest/gtest.h>

#include <QApplication>
#include <iostream>

#include "Desktop.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    std::string why;
    if (!vantorell::e2e::XServer::Start(why)) {
        std::cerr << "The end-to-end tests need an X server: " << why << " (scripts/install-deps.sh installs it).\n";
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    // Qt's own dialogs, the same on every machine.
    qputenv("QT_QPA_PLATFORMTHEME", "");
    QCoreApplication::setOrganizationName("Vantorell e2e");
    QCoreApplication::setApplicationName("Vantorell Android Recovery");
    int code = 1;
    {
        QApplication app(argc, argv);
        code = RUN_ALL_TESTS();
    }
    vantorell::e2e::XServer::Stop();
    return code;
}
