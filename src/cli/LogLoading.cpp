/*
 * Loads a recovery log for the command line. LoadLogForCli reads the file, asks PeekLogMode for
 * its mode, builds the tree of attached drives and rebuilds the result tree. RunLoadLog and the
 * load-log command print that tree.
 */
#include "LogLoading.h"

#include <ostream>

#include "CliDriveTree.h"
#include "Commands.h"
#include "CliOutput.h"
#include "TreePrinter.h"
#include "common/Progress.h"
#include "output/DeepVolumeSwitcher.h"
#include "output/RecoveryLog.h"

namespace vantorell::cli {

// Only the unreadable file gets a message from this function itself.
std::optional<int> LoadLogForCli(CliContext& context, const std::string& path, ResultTree& tree) {
    AppState& state = context.state;
    const auto bytes = ReadLogFile(path);
    if (!bytes) {
        context.err << "Cannot read the recovery log " << path << '\n';
        return std::nullopt;
    }
    const auto mode = PeekLogMode(state, path, context.prompt);
    if (!mode) return std::nullopt;
    // The disks and drives attached now, with their identities.
    DriveTree drives;
    BuildDriveTree(context, drives, *mode);
    NullProgress progress;
    const LogLoadResult result = LoadRecoveryLogBytes(state, tree, *mode, *bytes, context.prompt, progress);
    // Any outcome other than Loaded gives no mode, so callers treat it as failure.
    if (result.outcome != LogLoadOutcome::Loaded) return std::nullopt;
    return mode;
}

int RunLoadLog(CliContext& context, const std::string& path) {
    ResultTree tree;
    const auto mode = LoadLogForCli(context, path, tree);
    // A failed load exits with kExitFailure without printing anything further.
    if (!mode) return kExitFailure;
    DeepVolumeSwitcher volumes(context.state);
    // The volume switcher is passed only for a Deep Search log; other modes print the tree without
    // it.
    PrintResultTree(context, tree, *mode == kModeDeepSearch ? &volumes : nullptr);
    return kExitDone;
}

namespace {

class LoadLogCommand final : public Command {
public:
    const char* name() const override { return "load-log"; }
    const char* description() const override {
        return "Load a recovery log (.KDX): check its medium is attached and show its folders and files";
    }
    void define(CLI::App& sub) override {
        sub.add_option("file", file_, "The recovery log")->required();
        sub.footer(ExamplesFooter({
            "vantorell load-log card.KDX",
            "vantorell --json load-log card.KDX > listing.json",
            "vantorell card.KDX",
        }) + "\nThe medium the log was made from must be attached (or named with --image).\n");
    }
    // The command does only what the lone log path does, through RunLoadLog.
    int run(CliContext& context) override { return RunLoadLog(context, file_); }

private:
    std::string file_;
};

}  // namespace

std::unique_ptr<Command> MakeLoadLogCommand() { return std::make_unique<LoadLogCommand>(); }

}  // namespace vantorell::cli
