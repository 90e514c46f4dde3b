#include <atomic>
#include <chrono>
#include <csignal>
#include <ostream>
#include <thread>

#include "Commands.h"
#include "DeepTarget.h"
#include "LogLoading.h"
#include "Interrupt.h"
#include "Targets.h"
#include "common/Progress.h"
#include "common/Text.h"
#include "fsrecovery/BasicSearch.h"
#include "fsrecovery/ResultTree.h"
#include "fsrecovery/deep/DeepSearch.h"
#include "output/DeepVolumeSwitcher.h"
#include "output/FolderPath.h"
#include "output/OutputFile.h"
#include "output/SaveJob.h"
#include "output/TreeChecks.h"
#include "storage/SectorReader.h"

namespace vantorell::cli {
namespace {

// The scan's status lines on standard error.
class ScanStatus final : public ProgressSink {
public:
    explicit ScanStatus(std::ostream& err) : err_(err) {}
    void statusText(const std::string& text) override {
        if (text.empty() || text == last_) return;
        last_ = text;
        err_ << text << '\n';
    }

private:
    std::ostream& err_;
    std::string last_;
};

// The saving progress on standard error: one line per file.
class SaveStatus final : public SaveProgressSink {
public:
    explicit SaveStatus(std::ostream& err) : err_(err) {}
    void totalText(const std::string& text) override { count_ = text; }
    // The path is shown before and after the existing-file rule; print it once.
    void filePathText(const std::string& text) override { path_ = text; }
    void fileNameText(const std::string&) override {
        if (path_ == printed_) return;
        printed_ = path_;
        err_ << "Saving " << count_ << "  " << path_ << '\n';
    }

private:
    std::ostream& err_;
    std::string count_;
    std::string path_;
    std::string printed_;
};

// The folder item whose path from Root (as `basic` prints it) is `wanted`;
// "Root/" may be left out.
TreeItemId FindFolder(const ResultTree& tree, std::string wanted) {
    while (wanted.size() > 1 && wanted.back() == '/') wanted.pop_back();
    const std::string withRoot = wanted == "Root" || wanted.starts_with("Root/") ? wanted : "Root/" + wanted;
    for (std::size_t i = 0; i < tree.itemCount(); ++i) {
        const auto item = static_cast<TreeItemId>(i);
        if (tree.path(item) == withRoot) return item;
    }
    return kNoTreeItem;
}

class ExtractCommand final : public Command {
public:
    const char* name() const override { return "extract"; }
    const char* description() const override {
        return "Basic Search a target and save the chosen folders (deleted files included)";
    }
    void define(CLI::App& sub) override {
        sub.add_option("target", target_, "disk:N, disk:N/partition:K or drive:E: (none with --log)");
        sub.add_option("--log", log_, "Save from a loaded recovery log (.KDX) instead of scanning");
        sub.add_option("--dest", destination_, "Folder to save into")->required();
        sub.add_option("--select", selections_, "A folder to save, as `basic` prints it (Root/DCIM)");
        sub.add_flag("--all", all_, "Save everything (ticks Root)");
        sub.add_option("--on-existing", onExisting_, "overwrite, skip or rename an existing file")
            ->check(CLI::IsMember({"overwrite", "skip", "rename"}));
        sub.add_flag("--deep", deep_, "Deep Search the target instead of Basic Search");
        sub.add_option("--start", deepOptions_.start, "With --deep: first sector of the range");
        sub.add_option("--end", deepOptions_.end, "With --deep: last sector of the range");
        sub.add_option("--fs", deepOptions_.fsName, "With --deep: search the range as FAT16, FAT32 or NTFS")
            ->check(CLI::IsMember({"FAT16", "FAT32", "NTFS"}));
    }

    int run(CliContext& context) override {
        if (!all_ && selections_.empty()) {
            context.err << "Nothing to save: name folders with --select or use --all." << '\n';
            return kExitUsage;
        }
        AppState& state = context.state;
        if (target_.empty() == log_.empty()) {
            context.err << "Name a target to scan, or a recovery log with --log." << '\n';
            return kExitUsage;
        }
        if (!log_.empty()) {
            // The target comes from the log.
        } else if (deep_) {
            deepOptions_.target = target_;
            if (!PrepareDeepTarget(context, deepOptions_)) return kExitFailure;
        } else {
            auto resolved = ResolveTarget(context, target_, kModeBasicSearch);
            if (!resolved) {
                context.err << resolved.error().message << '\n';
                return kExitFailure;
            }
            if (state.target.fsName.empty() || state.target.fsName == "Unknown")
                state.target.fsName = FileSystemAtTargetStart(state);
        }

        const SourceGuard guard(state.deviceMap);
        if (!CreateFolderPath(destination_)) {
            context.err << "Cannot create the destination folder " << destination_ << '\n';
            return kExitFailure;
        }
        if (guard.refuses(destination_ + "/.")) {
            context.err << "The destination lies on the medium under recovery; choose another drive." << '\n';
            return kExitFailure;
        }

        ResultTree tree;
        ScanStatus scanStatus(context.err);
        DeepVolumeSwitcher deepVolumes(state);
        VolumeSwitcher* volumes = deep_ ? &deepVolumes : nullptr;
        if (!log_.empty()) {
            const auto mode = LoadLogForCli(context, log_, tree);
            if (!mode) return kExitFailure;
            if (*mode == kModeDeepSearch) volumes = &deepVolumes;
        } else if (deep_) {
            RunDeepSearch(state, tree, scanStatus, context.prompt, {});
        } else {
            RunBasicSearch(state, tree, scanStatus, context.prompt, {});
        }
        if (tree.empty()) {
            context.err << "Nothing was found to save." << '\n';
            return kExitFailure;
        }
        if (all_) ToggleCheck(tree, tree.firstItem());
        for (const std::string& path : selections_) {
            const TreeItemId item = FindFolder(tree, path);
            if (item == kNoTreeItem) {
                context.err << "No folder " << path << " in the result tree." << '\n';
                return kExitFailure;
            }
            if (tree.checkState(item) != kChecked) {
                // A partly checked item is unticked by a click; tick it fully.
                if (tree.checkState(item) == kPartlyChecked) ToggleCheck(tree, item);
                ToggleCheck(tree, item);
            }
        }

        SaveJobState job;
        if (onExisting_ == "overwrite") job.existingFileAnswer = kAnswerOverwriteAll;
        else if (onExisting_ == "skip") job.existingFileAnswer = kAnswerSkipAll;
        else if (onExisting_ == "rename") job.existingFileAnswer = kAnswerRenameAll;
        const SavePlan plan = PlanTreeSave(state, tree, destination_, {}, volumes);
        context.err << Format("%llu Folders, %llu Files to save", static_cast<unsigned long long>(plan.folders.size()),
                              static_cast<unsigned long long>(plan.files.size()))
                    << '\n';
        SaveStatus saveStatus(context.err);
        const bool json = context.options.json;
        // Ctrl-C stops the job after the file being written (what was written of it stays).
        InterruptWatcher interrupt([&job] { job.saveStop = true; });
        const SaveSummary summary =
            RunSaveJob(state, job, context.prompt, &saveStatus, guard, plan,
                       [&](const SaveFileItem& item, const ExtractResult& result) {
                           if (json) {
                               nlohmann::json record{{"source", item.sourcePath},
                                                     {"destination", result.destination},
                                                     {"bytes", result.bytesWritten},
                                                     {"result", OutcomeName(result.outcome)},
                                                     {"deleted", item.deleted}};
                               if (result.unreadableSectors) record["unreadableSectors"] = result.unreadableSectors;
                               if (!result.message.empty()) record["message"] = result.message;
                               context.out << record.dump() << '\n';
                           } else {
                               context.out << OutcomeName(result.outcome) << "  " << result.bytesWritten << "  "
                                           << item.sourcePath << " -> " << result.destination << '\n';
                               if (!result.written() && !result.message.empty())
                                   context.err << result.message << '\n';
                           }
                       },
                       {}, volumes);
        context.err << Format("%llu written, %llu skipped, %llu failed, %llu bytes",
                              static_cast<unsigned long long>(summary.filesWritten),
                              static_cast<unsigned long long>(summary.filesSkipped),
                              static_cast<unsigned long long>(summary.filesFailed),
                              static_cast<unsigned long long>(summary.bytesWritten))
                    << (summary.stopped ? ", stopped" : "") << '\n';
        return summary.filesFailed == 0 && !summary.stopped ? kExitDone : kExitFailure;
    }

private:
    std::string target_;
    std::string destination_;
    std::vector<std::string> selections_;
    bool all_ = false;
    std::string onExisting_;
    bool deep_ = false;
    std::string log_;
    DeepTargetOptions deepOptions_;
};

}  // namespace

std::unique_ptr<Command> MakeExtractCommand() { return std::make_unique<ExtractCommand>(); }

}  // namespace vantorell::cli
