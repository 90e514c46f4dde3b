#pragma once
// The carving windows over the project's sample card: the card is made once
// per test program by scripts/make-sample-card.sh; each test opens a window
// with it attached and walks the three pages.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "../frame/FrameFixture.h"
#include "CCarvingWindow.h"
#include "CTreeClass.h"

namespace vantorell::gui::test {

inline bool HaveSampleCardTools() {
    for (const char* tool : {"sfdisk", "mkfs.fat", "mcopy", "mmd", "mdel", "mdeltree", "cjpeg"})
        if (!vantorell::test::HaveTool(tool)) return false;
    return true;
}

// The sample card, made on first use; empty when it cannot be made.
inline const std::string& SampleCard() {
    static TempDir dir;
    static const std::string card = [] {
        const auto image = dir / "sample-card.img";
        const std::string command = "bash " + vantorell::test::Quote((vantorell::test::SourceDir() /
                                                                      "scripts/make-sample-card.sh").string()) +
                                    " " + vantorell::test::Quote(image.string()) + " " +
                                    vantorell::test::Quote((vantorell::test::BinDir() / "vantorell-make-samples").string()) +
                                    " >/dev/null 2>&1";
        return Shell(command) == 0 ? image.string() : std::string();
    }();
    return card;
}

#define VANTORELL_REQUIRE_SAMPLE_CARD()                                                           \
    do {                                                                                          \
        if (!::vantorell::gui::test::HaveSampleCardTools())                                       \
            GTEST_SKIP() << "the sample card needs sfdisk, mkfs.fat, mtools and cjpeg";           \
        ASSERT_FALSE(::vantorell::gui::test::SampleCard().empty()) << "make-sample-card.sh failed"; \
    } while (0)

struct CarvingWorld : World {
    std::vector<QString> opened;  // folders and files opened with the desktop
    TempDir output;

    template <typename Window>
    std::unique_ptr<Window> openOn(int mode, const std::string& image) {
        std::unique_ptr<CModeWindow> frame = World::open(mode);
        auto* window = dynamic_cast<Window*>(frame.get());
        EXPECT_NE(window, nullptr);
        if (!window) return nullptr;
        frame.release();
        std::unique_ptr<Window> owned(window);
        EXPECT_TRUE(owned->AttachImage(QString::fromStdString(image), false));
        EXPECT_TRUE(waitForTree(*owned));
        QTest::qWait(20);
        owned->setOpener([this](const QString& path) { opened.push_back(path); });
        owned->setDestinationNoticeShown(false);
        return owned;
    }

    // The card's partition (or the whole disk when it has none).
    static void selectFirst(CModeWindow& window) {
        QTreeWidgetItem* disk = window.physicalDrivesItem()->child(0);
        ASSERT_NE(disk, nullptr);
        window.driveTree()->setCurrentItem(disk->childCount() ? disk->child(0) : disk);
    }

    // Next on the options page with the output folder as destination; waits
    // until the scan's end has been taken by the window.
    static bool runScan(CCarvingWindow& window, const std::string& destination, int timeoutMs = 60000) {
        bool finished = false;
        auto connection = QObject::connect(&window, &CCarvingWindow::scanFinished, [&] { finished = true; });
        window.destinationBox()->setText(QString::fromStdString(destination));
        window.OnNext();
        const bool ok = window.page() == CCarvingWindow::kResultsPage &&
                        QTest::qWaitFor([&] { return finished; }, timeoutMs);
        QObject::disconnect(connection);
        return ok;
    }
};

}  // namespace vantorell::gui::test
