/*
 * Runs the "deep" subcommand: it resolves and narrows the scan target, reads the chosen sector
 * range, and prints the volumes and folders rebuilt from the boot sectors, directories and MFT
 * records it found. The option parser fills a DeepTargetOptions, run hands it to
 * PrepareDeepTarget, and RunDeepSearch then fills a ResultTree while a ProgressReporter shows
 * progress on standard error. The tree is printed with a DeepVolumeSwitcher over the same AppState
 * and can also be saved as a recovery log. The exit code tells apart done, incomplete because of
 * unreadable areas, interrupted, and a failed log write.
 */
#include <atomic>
#include <ostream>
#include <stop_token>

#include "CliOutput.h"
#include "Commands.h"
#include "Targets.h"
#include "CliOutput.h"
#include "DeepTarget.h"
#include "Interrupt.h"
#include "ProgressReporter.h"
#include "common/Text.h"
#include "TreePrinter.h"
#include "fsrecovery/ResultTree.h"
#include "fsrecovery/deep/DeepSearch.h"
#include "output/DeepVolumeSwitcher.h"
#include "output/RecoveryLog.h"

namespace vantorell::cli {
namespace {

class DeepCommand final : public Command {
public:
    const char* name() const override { return "deep"; }
    const char* description() const override {
        return "Deep Search: read every sector of a range and rebuild the volumes and folders found in it";
    }
    // CLI11 checks --fs against the five names during parsing, so any other value fails before run
    // is reached.
    void define(CLI::App& sub) override {
        sub.add_option("target", options_.target, kTargetHelp);
        sub.add_option("--start", options_.start, "First sector of the range (default: the target's first)");
        sub.add_option("--end", options_.end, "Last sector of the range (default: the target's last)");
        sub.add_option("--fs", options_.fsName,
                       "Look for FAT12, FAT16, FAT32, exFAT or NTFS only (default: every file system, each volume "
                       "found under a folder of its own)")
            ->check(CLI::IsMember({"FAT12", "FAT16", "FAT32", "exFAT", "NTFS"}));
        sub.add_option("--save-log", saveLog_, "Save the recovery log (.KDX) of the results");
        sub.footer(ExamplesFooter({
            "vantorell deep card.img",
            "vantorell deep card.img/partition:1 --fs FAT32 --save-log card-deep.KDX",
            "vantorell deep /dev/sdb --start 2048 --end 4196351",
        }) + "\nA disk whose table holds one partition is searched as that partition; with several, name one\n"
             "(--whole-disk searches the bare disk).\n");
    }

    // Target checks come first, so an unusable target ends the command before any sector is read.
    int run(CliContext& context) override {
        if (const auto failed = TakeOnlyAttachedImage(context, options_.target)) return *failed;
        if (const auto failed = PrepareDeepTarget(context, options_)) return *failed;
        AppState& state = context.state;
        ResultTree tree;
        ProgressReporter reporter(context.err, ProgressReporter::StyleFor(context.options));
        ScanProgress progress(reporter);
        // Shared by two lambdas: the callback the search reports its boot-sector count to, and the
        // found-text lambda the progress shows. It starts at 0, which shows no text.
        std::atomic<std::uint64_t> boots{0};
        // Zero gives an empty text, so no count appears until the first boot sector is reported; a
        // count of 3 gives "3 boot sectors found".
        progress.setFoundText([&boots] {
            const auto n = boots.load();
            return n ? Format("%llu boot sectors found", static_cast<unsigned long long>(n)) : std::string();
        });
        // Ctrl-C ends the range scan; the volumes and folders are built from
        // what was found so far.
        DeepSearchOutcome outcome;
        bool interrupted = false;
        {
            // The stop lives only for the search; whether it was requested is read inside this
            // block, before the stop object is destroyed.
            CommandStop stop;
            DeepSearchOptions options;
            options.onBootSectorCount = [&boots](std::uint64_t count) { boots = count; };
            outcome = RunDeepSearch(state, tree, progress, context.prompt, stop.token(), options);
            interrupted = stop.requested();
        }
        // The reporter is finished before any summary text is written to the same stream.
        reporter.finish();
        if (interrupted) context.err << "Stopped: the folders found so far are shown." << '\n';
        // With every file system searched, the count line includes MFT records; a FAT search
        // leaves them out; any other outcome prints no count line.
        if (outcome.allFileSystems) {
            context.err << Format("%llu boot sectors, %llu directories, %llu MFT records, %llu volumes",
                                  static_cast<unsigned long long>(outcome.bootSectorsFound),
                                  static_cast<unsigned long long>(outcome.directoriesFound),
                                  static_cast<unsigned long long>(outcome.recordsFound),
                                  static_cast<unsigned long long>(outcome.volumes))
                        << '\n';
        } else if (outcome.fat) {
            context.err << Format("%llu boot sectors, %llu directories, %llu volumes",
                                  static_cast<unsigned long long>(outcome.bootSectorsFound),
                                  static_cast<unsigned long long>(outcome.directoriesFound),
                                  static_cast<unsigned long long>(outcome.volumes))
                        << '\n';
        }
        // Unreadable areas are summarised here, and they alone turn a completed scan into
        // kExitIncomplete below.
        if (!outcome.unreadable.empty()) context.err << outcome.unreadable.summary() << '\n';
        // Built over the state the search just filled and handed to the tree printer.
        DeepVolumeSwitcher volumes(state);
        PrintResultTree(context, tree, &volumes);
        // The log is written even after Ctrl-C, so a partial result can still be saved; a failed
        // write returns kExitFailure ahead of the interrupted code.
        if (!saveLog_.empty() && !SaveRecoveryLog(state, tree, kModeDeepSearch, saveLog_, context.prompt))
            return ReportError(context, kExitFailure, "Cannot write the recovery log " + saveLog_);
        // An interrupted run reports kExitInterrupted even when nothing was unreadable.
        if (interrupted) return kExitInterrupted;
        return outcome.unreadable.empty() ? kExitDone : kExitIncomplete;
    }

private:
    // Filled by the option parser in define; the target, the range and --fs land here and are read
    // in run.
    DeepTargetOptions options_;
    std::string saveLog_;
};

}  // namespace

std::unique_ptr<Command> MakeDeepCommand() { return std::make_unique<DeepCommand>(); }

}  // namespace vantorell::cli
