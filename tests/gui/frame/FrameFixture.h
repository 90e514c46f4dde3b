/*
 * RecordingPrompt plays the user: it stores every message and question and answers from fields the
 * test sets before the action. World builds the GuiServices the windows need around that prompt.
 * It replaces process exit, temporary-copy purging and the five scan starters with recorders, and
 * gives discovery an empty FixedBlockDevices set and an empty mounts file. A test opens a mode
 * window through open or openWithCard, sets prompt.yes or prompt.button, acts, then reads prompt,
 * scans, exitCode or purges.
 */
#pragma once
// A desktop-program world for the frame tests: application state, a prompt
// that records and answers, discovery pointed at an empty system, and a
// small card image (one FAT32 partition at sector 2048) made on demand.
#include <QLabel>
#include <QTableWidget>
#include <QTest>
#include <QThread>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../support/QtTestApp.h"
#include "CModeWindow.h"
#include "GuiServices.h"
#include "support/TestSupport.h"
#include "common/Progress.h"
#include "common/Prompt.h"

namespace vantorell::gui::test {

using vantorell::test::MakeSparseFile;
using vantorell::test::Shell;
using vantorell::test::TempDir;

class RecordingPrompt : public Prompt {
public:
    void message(const std::string& text) override { messages.push_back(text); }
    // Every yes/no question gets the same answer, so a test sets yes before the action that asks.
    bool askYesNo(const std::string& text) override {
        questions.push_back(text);
        return yes;
    }
    // Choice windows are recorded in the same list as yes/no questions; the answer is the index
    // held in button, whatever buttons were offered.
    PromptAnswer choose(const std::string&, const std::string& text, const std::vector<std::string>& buttons,
                        const std::string&) override {
        questions.push_back(text);
        offered = buttons;
        return PromptAnswer{button, false};
    }
    // offered is kept; the next choose replaces it.
    void clear() {
        messages.clear();
        questions.clear();
    }
    std::vector<std::string> messages, questions, offered;
    bool yes = false;
    int button = 0;
};

// Member order matters: dir, state and prompt are built before services, which is given state and
// prompt.
struct World {
    TempDir dir;
    AppState state;
    RecordingPrompt prompt;
    GuiServices services{state, prompt, {}, {}, {}, {}, {}, {}, {}, {}, {}};
    int exitCode = -1;
    int purges = 0;
    std::vector<ScanTarget> scans;

    World() {
        App();
        // An empty mounts file, which roots.mountsFile is pointed at below, so discovery finds no
        // mounted volume.
        MakeSparseFile(dir / "mounts", 0);
        services.deviceOptions.probeDevices = false;
        services.deviceOptions.devices = std::make_shared<FixedBlockDevices>();
        services.roots.devices = services.deviceOptions.devices;
        services.roots.mountsFile = (dir / "mounts").string();
        services.exitProcess = [this](int code) { exitCode = code; };
        services.purgeTempCopies = [this] { ++purges; };
        // Modes 1 to 5; a started scan only records the target the window left in state.
        for (int mode = 1; mode <= 5; ++mode)
            services.startScan[mode] = [this](CModeWindow&) { scans.push_back(state.target); };
        state.prompt = &prompt;
    }

    // 64 MiB with a classic table and one FAT32 partition from sector 2048.
    std::string cardImage() {
        const auto image = dir / "card.img";
        if (!std::filesystem::exists(image)) {
            // Made once per World and reused by later calls; 64 << 20 bytes is 131072 sectors of
            // 512.
            MakeSparseFile(image, 64ull << 20);
            const std::string path = image.string();
            // EXPECT rather than ASSERT, because gtest's ASSERT needs a function returning void.
            EXPECT_EQ(Shell("echo 'start=2048, type=c' | sfdisk -q '" + path + "' >/dev/null 2>&1"), 0);
            EXPECT_EQ(Shell("mkfs.fat -F 32 -n PHONE --offset 2048 '" + path + "' >/dev/null 2>&1"), 0);
        }
        return image.string();
    }

    std::unique_ptr<CModeWindow> open(int mode) {
        std::unique_ptr<CModeWindow> window(MakeModeWindow(mode, services));
        window->show();
        window->OnInitDialog();
        waitForTree(*window);
        return window;
    }
    static bool waitForTree(CModeWindow& window) {
        // Polls treeBusy while running the event loop, for up to 20 s; returns false on timeout, a
        // result open does not check.
        return QTest::qWaitFor([&] { return !window.treeBusy(); }, 20000);
    }
    std::unique_ptr<CModeWindow> openWithCard(int mode) {
        auto window = open(mode);
        // Attaching rebuilds the tree, so a second wait follows.
        EXPECT_TRUE(window->AttachImage(QString::fromStdString(cardImage()), false));
        EXPECT_TRUE(waitForTree(*window));
        QTest::qWait(20);  // the last items reach the widget
        return window;
    }
};

// The details list as (name, value) pairs.
inline std::vector<std::pair<std::string, std::string>> Rows(CModeWindow& window) {
    std::vector<std::pair<std::string, std::string>> rows;
    auto* list = window.detailsList();
    for (int row = 0; row < list->rowCount(); ++row)
        rows.emplace_back(list->item(row, 0)->text().toStdString(), list->item(row, 1)->text().toStdString());
    return rows;
}

}  // namespace vantorell::gui::test
