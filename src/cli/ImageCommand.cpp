/*
 * Implements the image subcommand. It resolves the target and lets PrepareImaging build a plan
 * that may resume from an existing map. It then runs ImageDisk under a CommandStop, so Ctrl-C ends
 * the copy with the map written. ImagingReport turns each status the copy sends into phase, detail
 * and progress lines on the reporter, and print gives the final figures as text or JSON. How the
 * copy ended, and whether any area stayed unreadable, decides the exit code.
 */
#include <ostream>

#include "CliOutput.h"
#include "Commands.h"
#include "Interrupt.h"
#include "ProgressReporter.h"
#include "Targets.h"
#include "app/DiskImaging.h"
#include "common/Text.h"
#include "storage/FormatSize.h"

namespace vantorell::cli {
namespace {

// Finished, but some sectors could not be read.
constexpr int kExitSectorsSkipped = 3;

// Trim keeps any leading or trailing spaces from FormatSize out of the sentences the size is
// placed in.
std::string Size(std::uint64_t bytes) { return Trim(FormatSize(bytes)); }

// Rounds to the nearest second before splitting: 3725.4 seconds gives 3725, shown as 01:02:05.
std::string Clock(double seconds) {
    const auto s = static_cast<unsigned long long>(seconds + 0.5);
    return Format("%02llu:%02llu:%02llu", s / 3600, s / 60 % 60, s % 60);
}

// The figures of the copy on the progress line: how far, how fast, how long
// still, and how much could not be read.
class ImagingReport final : public ImagingProgress {
public:
    explicit ImagingReport(ProgressReporter& reporter) : reporter_(reporter) {}
    void imagingStatus(const ImagingStatus& status) override {
        // The phase line changes only when the pass number changes, and not on the final status,
        // so the last report does not announce a pass again.
        if (status.pass != pass_ && !status.finished) {
            pass_ = status.pass;
            reporter_.phase(pass_ == 1 ? "pass 1/2: Copying, good areas first..."
                                       : "pass 2/2: Reading the failed areas again, down to single sectors...");
        }
        std::string text = "at " + Size(status.positionBytes) + ", " + Size(status.unreadableBytes) + " unreadable";
        if (status.failedBytes > 0) text += ", " + Size(status.failedBytes) + " to retry";
        reporter_.found(text);
        // Progress is the total minus what is still pending: with 100 GB total and 30 GB pending
        // the bar stands at 70 of 100.
        reporter_.update(status.totalBytes - status.pendingBytes, status.totalBytes, 1);
    }

    // The pass under way (1 or 2), 0 before the first.
    int pass() const { return pass_; }

private:
    ProgressReporter& reporter_;
    int pass_ = 0;
};

class ImageCommand final : public Command {
public:
    const char* name() const override { return "image"; }
    const char* description() const override {
        return "Copy a disk or partition into an image file once, good areas first, with a map that resumes "
               "(GNU ddrescue's mapfile format)";
    }
    void define(CLI::App& sub) override {
        sub.add_option("target", target_, kTargetHelp);
        sub.add_option("--to", image_, "The image file to write")->required();
        sub.add_option("--map", map_, "The map of the copy (default: the image's name + .map); the same command "
                                      "with the same map goes on where a stopped copy ended");
        sub.footer(ExamplesFooter({
            "vantorell image /dev/sdb --to card.img",
            "vantorell image disk:1/partition:1 --to part.img --map part.map",
            "vantorell --image card.img --map card.img.map basic card.img   (search the image afterwards)",
        }));
    }

    int run(CliContext& context) override {
        // A value here is an exit code that ends the command at once.
        if (const auto failed = TakeOnlyAttachedImage(context, target_)) return *failed;
        auto target = ResolveTarget(context, target_, kModePhotoSearch);
        if (!target) return ReportTargetError(context, target.error());
        auto plan = PrepareImaging(context.state.deviceMap, target->devicePath, target->firstSector,
                                   target->lastSector, image_, map_);
        if (!plan) return ReportError(context, kExitFailure, plan.error().message);
        // plan->resuming means the map already records part of the copy, so the user is told which
        // map is being continued.
        if (plan->resuming)
            context.err << "Going on with the copy that " << plan->mapPath << " records." << '\n';

        ProgressReporter reporter(context.err, ProgressReporter::StyleFor(context.options));
        ImagingReport report(reporter);
        ImagingOptions options;
        options.mapComments = {std::string("Mapfile. Created by vantorell ") + VANTORELL_VERSION,
                               "Command line: vantorell image " + target_ + " --to " + plan->imagePath + " --map " +
                                   plan->mapPath};
        // Declared outside the block so it outlives the CommandStop. Closing the block ends the
        // stop's Ctrl-C watch and puts back the earlier handler before anything is printed.
        Result<ImagingOutcome> outcome = MakeError(ErrorCode::Cancelled, "");
        {
            CommandStop stop;
            outcome = ImageDisk(*plan->source, plan->imagePath, plan->mapPath, options, stop.token(), &report);
        }
        reporter.finish();
        // When a pass had started, a failure names it, putting for example "pass 2/2: " in front
        // of the message.
        if (!outcome)
            return ReportError(context, kExitFailure,
                               (report.pass() > 0 ? "pass " + std::to_string(report.pass()) + "/2: " : std::string()) +
                                   outcome.error().message);
        print(context, *plan, *outcome);

        // Stopped and DeviceGone both leave a usable map, so their messages say to run the same
        // command again. Only Finished goes on to the search hint and the final exit code.
        switch (outcome->end) {
            case ImagingEnd::Stopped:
                context.err << "Stopped: the map is written. Run the same command again to go on." << '\n';
                return kExitInterrupted;
            case ImagingEnd::DeviceGone:
                return ReportError(context, kExitFailure,
                                   plan->sourceName + " stopped answering: the map keeps what was copied. Run the "
                                                      "same command again when the device is back.");
            case ImagingEnd::Finished: break;
        }
        if (!context.jsonOutput())
            context.err << "To search the image: vantorell --image " << plan->imagePath << " --map " << plan->mapPath
                        << " basic " << plan->imagePath << '\n';
        // Exits with 3 rather than success when the copy finished but some areas could not be
        // read.
        return outcome->unreadable.empty() ? kExitDone : kExitSectorsSkipped;
    }

private:
    void print(CliContext& context, const ImagingPlan& plan, const ImagingOutcome& outcome) const {
        const ImagingStatus& s = outcome.status;
        if (context.jsonOutput()) {
            // Any end other than Finished or Stopped is reported as "device-gone".
            const char* end = outcome.end == ImagingEnd::Finished  ? "finished"
                              : outcome.end == ImagingEnd::Stopped ? "stopped"
                                                                   : "device-gone";
            // notReadBytes is taken from pendingBytes, the part still to be read, while the two
            // lists give the unreadable and not-yet-read areas.
            context.printJson({{"source", plan.sourceName},
                               {"image", plan.imagePath},
                               {"map", plan.mapPath},
                               {"end", end},
                               {"resumed", plan.resuming},
                               {"totalBytes", s.totalBytes},
                               {"rescuedBytes", s.rescuedBytes},
                               {"unreadableBytes", s.unreadableBytes},
                               {"notReadBytes", s.pendingBytes},
                               {"seconds", s.secondsElapsed},
                               {"unreadable", UnreadableJson(outcome.unreadable)},
                               {"notRead", UnreadableJson(outcome.notRead)}});
            return;
        }
        auto& out = context.out;
        out << "Source:      " << plan.sourceName << '\n';
        out << "Image:       " << plan.imagePath << '\n';
        out << "Map:         " << plan.mapPath << '\n';
        out << "Copied:      " << Size(s.rescuedBytes) << " of " << Size(s.totalBytes) << '\n';
        out << "Unreadable:  " << Size(s.unreadableBytes);
        if (!outcome.unreadable.empty()) out << " (" << outcome.unreadable.describe() << ")";
        out << '\n';
        // The not-read line appears only when some area is still pending, as after a stop.
        if (!outcome.notRead.empty()) out << "Not read yet: " << Size(s.pendingBytes) << '\n';
        out << "Time:        " << Clock(s.secondsElapsed) << '\n';
    }

    std::string target_;
    std::string image_;
    std::string map_;
};

}  // namespace

std::unique_ptr<Command> MakeImageCommand() { return std::make_unique<ImageCommand>(); }

}  // namespace vantorell::cli
