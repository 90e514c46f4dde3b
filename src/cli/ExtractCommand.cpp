/*
 * Runs the "extract" subcommand. It gets a result tree from a Basic Search, a Deep Search or a
 * loaded recovery log, turns --select, --all and the filter into a SavePlan, and writes the
 * planned files under --dest. Folder selections are ticked in the tree and planned with
 * PlanTreeSave. Single files are taken from their parent folder's own plan, then every entry is
 * deduplicated and filtered. Saving runs in two passes, MeasureSavePlan then RunSaveJob, with one
 * CommandStop serving the scan, the listing and both passes, while SaveProgress drives the bar and
 * ExistingFilePrompt answers the replace question.
 */
#include <algorithm>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <tuple>

#include "CliOutput.h"
#include "Commands.h"
#include "DeepTarget.h"
#include "FileFilter.h"
#include "LogLoading.h"
#include "Interrupt.h"
#include "ProgressReporter.h"
#include "SearchRun.h"
#include "Targets.h"
#include "common/Text.h"
#include "fsrecovery/deep/DeepSearch.h"
#include "output/DeepVolumeSwitcher.h"
#include "output/DestinationRules.h"
#include "output/FolderPath.h"
#include "output/OutputFile.h"
#include "common/SafeNames.h"
#include "output/SaveJob.h"
#include "output/TreeChecks.h"
#include "storage/FormatSize.h"

namespace vantorell::cli {
namespace {

// The saving progress: bytes of the whole plan, the file being saved of all.
class SaveProgress final : public SaveProgressSink {
public:
    // totalBytes is the measured size of the plan and totalFiles its file count; both stay fixed
    // while the job runs.
    SaveProgress(ProgressReporter& reporter, std::uint64_t totalBytes, std::uint64_t totalFiles)
        : reporter_(reporter), totalBytes_(totalBytes), totalFiles_(totalFiles) {}
    // The byte text of the file being written: "4096 / 10240 Bytes".
    void counterText(const std::string& text) override {
        // current_ takes the number ParseUint64 reads from the job's text; push adds it to the
        // bytes of the finished files.
        current_ = ParseUint64(text);
        push();
    }
    // A file's end: saved, or skipped (an existing file kept, a failure).
    void fileDone(std::uint64_t bytes, bool saved) {
        // The finished file's bytes move into completed_ and the running count resets, so the
        // bytes are not counted twice.
        completed_ += bytes;
        current_ = 0;
        // The conditional picks the counter to increment: files_ for a saved file, skipped_
        // otherwise.
        ++(saved ? files_ : skipped_);
        push();
    }

private:
    // Builds text such as "2 of 5 files saved, 1 not saved"; the not-saved part appears only once
    // something was skipped.
    void push() {
        std::string text = Format("%llu of %llu files saved", static_cast<unsigned long long>(files_),
                                  static_cast<unsigned long long>(totalFiles_));
        if (skipped_) text += Format(", %llu not saved", static_cast<unsigned long long>(skipped_));
        reporter_.found(text);
        // Clamped to the total, so a file that writes more than was measured cannot push the bar
        // past it.
        reporter_.update(std::min(completed_ + current_, totalBytes_), totalBytes_, 1);
    }
    ProgressReporter& reporter_;
    std::uint64_t totalBytes_;
    std::uint64_t totalFiles_;
    // Bytes of finished files; current_ holds those of the file being written, while files_ and
    // skipped_ are the counts shown.
    std::uint64_t completed_ = 0;
    std::uint64_t current_ = 0;
    std::uint64_t files_ = 0;
    std::uint64_t skipped_ = 0;
};

// The question about an existing file, in words: it says the file exists and
// offers overwrite, skip, rename and the same for all; Cancel ends the save.
// Other questions pass on.
class ExistingFilePrompt final : public Prompt {
public:
    // Holds references only; the caller's prompt, job and streams must outlive it.
    ExistingFilePrompt(Prompt& inner, SaveJobState& job, std::istream& in, std::ostream& err)
        : inner_(inner), job_(job), in_(in), err_(err) {}
    void message(const std::string& text) override { inner_.message(text); }
    bool askYesNo(const std::string& text) override { return inner_.askYesNo(text); }
    PromptAnswer choose(const std::string& title, const std::string& text, const std::vector<std::string>& buttons,
                        const std::string& checkBox) override {
        // Only the replace question with its four buttons is answered here; every other call goes
        // to the inner prompt.
        if (title != kReplaceCaption || buttons.size() != 4) return inner_.choose(title, text, buttons, checkBox);
        // The name offered for r comes from the job's path and rename counter and is shown by file
        // name only.
        const std::string proposed = NextFreeDdName(job_.replacePath, job_.renameCounter);
        err_ << "\n" << job_.replacePath << " already exists.\n"
             << "  o = overwrite it, s = skip this file, r = save as "
             << std::filesystem::path(proposed).filename().string() << ", c = cancel the save\n"
             << "  O, S or R: the same for every file that exists. Choice [r]: " << std::flush;
        std::string line;
        // At the end of input the answer is rename, for this file only.
        if (!std::getline(in_, line)) return {kButtonRename, false};
        const std::string reply = Trim(line);
        // An upper-case first letter applies the choice to every later existing file, so "S" skips
        // all and "s" only this one; cancel never applies to all.
        const bool all = !reply.empty() && std::isupper(static_cast<unsigned char>(reply[0]));
        // An empty reply means r, and any unknown letter also renames.
        switch (reply.empty() ? 'r' : std::tolower(static_cast<unsigned char>(reply[0]))) {
            case 'o': return {kButtonOverwrite, all};
            case 's': return {kButtonSkip, all};
            case 'c': return {kButtonCancel, false};
            default: return {kButtonRename, all};
        }
    }

private:
    Prompt& inner_;
    SaveJobState& job_;
    std::istream& in_;
    std::ostream& err_;
};

// The folder item whose path from Root (as `basic` prints it) is `wanted`;
// "Root/" may be left out.
std::string WithRoot(std::string wanted) {
    while (wanted.size() > 1 && wanted.back() == '/') wanted.pop_back();
    // Trailing slashes are removed, then "Root/" is prefixed unless present: "DCIM/Camera/" gives
    // "Root/DCIM/Camera", while "Root" stays as it is.
    return wanted == "Root" || wanted.starts_with("Root/") ? wanted : "Root/" + wanted;
}

TreeItemId FindFolder(const ResultTree& tree, const std::string& wanted) {
    const std::string path = WithRoot(wanted);
    // A linear scan over every item compares full paths; the first match wins, and kNoTreeItem
    // means none matched.
    for (std::size_t i = 0; i < tree.itemCount(); ++i) {
        const auto item = static_cast<TreeItemId>(i);
        if (tree.path(item) == path) return item;
    }
    return kNoTreeItem;
}

std::string ParentOf(const std::string& path) {
    // "Root/DCIM/IMG.JPG" gives "Root/DCIM"; a path with no slash gives an empty string.
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

nlohmann::json FileRecord(const SaveFileItem& item, const ExtractResult& result) {
    nlohmann::json record{{"source", item.sourcePath},
                          {"destination", result.destination},
                          {"size", item.size},
                          {"bytes", result.bytesWritten},
                          {"result", OutcomeName(result.outcome)},
                          {"deleted", item.deleted},
                          {"partial", result.partial}};
    // Optional keys appear only when set: modified as a local ISO time, unreadableSectors when
    // nonzero, message when non-empty.
    if (item.modified) record["modified"] = IsoLocal(static_cast<std::time_t>(*item.modified));
    if (result.unreadableSectors) record["unreadableSectors"] = result.unreadableSectors;
    if (!result.message.empty()) record["message"] = result.message;
    return record;
}

// The option parser fills the fields in define before run reads them.
class ExtractCommand final : public Command {
public:
    const char* name() const override { return "extract"; }
    const char* description() const override {
        return "Basic Search a target and save the chosen folders and files (deleted ones included)";
    }
    void define(CLI::App& sub) override {
        sub.add_option("target", target_,
                       std::string(kTargetHelp) + " (none with --log)");
        sub.add_option("--log", log_, "Save from a loaded recovery log (.KDX) instead of scanning");
        sub.add_option("--dest", destination_, "Folder to save into (not on the medium under recovery)")->required();
        sub.add_option("--select", selections_,
                       "A folder or file to save, as `basic` prints it (Root/DCIM, DCIM/Camera/IMG_0001.JPG); "
                       "repeatable. Where a folder holds two files of one name (a deleted and a live one), "
                       "PATH#KEY names one of them by its key: the firstCluster or recordSector that "
                       "`basic --json` gives");
        sub.add_flag("--all", all_, "Save everything (ticks Root)");
        sub.add_option("--on-existing", onExisting_,
                       "overwrite, skip or rename a file that exists (default: ask on a terminal, else rename "
                       "to NAME_dd_N)")
            ->check(CLI::IsMember({"overwrite", "skip", "rename"}));
        sub.add_flag("--deep", deep_, "Deep Search the target instead of Basic Search");
        sub.add_option("--start", deepOptions_.start, "With --deep: first sector of the range");
        sub.add_option("--end", deepOptions_.end, "With --deep: last sector of the range");
        sub.add_option("--fs", deepOptions_.fsName,
                       "With --deep: look for FAT12, FAT16, FAT32, exFAT or NTFS only (default: every file system)")
            ->check(CLI::IsMember({"FAT12", "FAT16", "FAT32", "exFAT", "NTFS"}));
        filter_.define(sub);
        sub.footer(ExamplesFooter({
            "vantorell extract /dev/sdb --deleted-only --types jpg,mp4 --dest ~/Recovered",
            "vantorell extract card.img --select Root/DCIM/Camera --dest out",
            "vantorell extract card.img/partition:1 --select Root/DCIM/Camera/IMG_0042.JPG --on-existing rename --dest out",
        }) + "\nWithout --select, --all is implied when a filter is given. Saved files keep their dates from the "
             "medium.\nA file that could not be written whole is kept as NAME.partial (or removed when empty).\n");
    }

    int run(CliContext& context) override {
        // The filter's own syntax is checked first, and its message becomes a usage error.
        if (auto parsed = filter_.parse(); !parsed) return ReportError(context, kExitUsage, parsed.error().message);
        // A filter without --select implies --all; for example, --types jpg alone saves every
        // matching file in the tree.
        const bool everything = all_ || (selections_.empty() && filter_.active());
        if (!everything && selections_.empty())
            return ReportError(context, kExitUsage,
                               "Nothing to save: name folders or files with --select, use --all, or give a filter "
                               "such as --deleted-only or --types jpg.");
        AppState& state = context.state;
        // A log and a target exclude each other; the attached-image rule applies only when
        // scanning.
        if (!target_.empty() && !log_.empty())
            return ReportError(context, kExitUsage, "Name a target to scan, or a recovery log with --log.");
        if (log_.empty())
            if (const auto failed = TakeOnlyAttachedImage(context, target_)) return *failed;
        // One stop for the whole command: Ctrl-C ends the scan, the listing of
        // what to save or the saving, whichever runs.
        CommandStop stop;
        SearchRun search;
        DeepVolumeSwitcher deepVolumes(state);
        // A switcher is used only for Deep Search results, whether from --deep or from a log saved
        // in Deep Search mode.
        VolumeSwitcher* volumes = deep_ ? &deepVolumes : nullptr;
        if (!log_.empty()) {
            const auto mode = LoadLogForCli(context, log_, search.tree);
            // A log that fails to load ends with kExitFailure; otherwise its mode decides the
            // switcher.
            if (!mode) return kExitFailure;
            if (*mode == kModeDeepSearch) volumes = &deepVolumes;
        } else if (deep_) {
            // The deep target shares the positional target and is prepared with the same stop, so
            // Ctrl-C also ends a partition search there.
            deepOptions_.target = target_;
            if (const auto failed = PrepareDeepTarget(context, deepOptions_, stop.token())) return *failed;
            ProgressReporter reporter(context.err, ProgressReporter::StyleFor(context.options));
            ScanProgress progress(reporter);
            RunDeepSearch(state, search.tree, progress, context.prompt, stop.token());
            reporter.finish();
            // Only the stop is recorded from the deep scan.
            search.interrupted = stop.requested();
        } else if (auto failed = RunSearchOn(context, target_, search, stop.token())) {
            return *failed;
        }
        const ResultTree& tree = search.tree;
        // Nothing is saved from an interrupted scan, even when part of the tree was built.
        if (search.interrupted || stop.requested())
            return Interrupted(context, "Interrupted during the search; nothing was saved.");
        if (tree.empty()) return ReportError(context, kExitFailure, "Nothing was found to save.");

        // What to save: ticked folders, single files, then the filter.
        SavePlan plan;
        // missing collects selections that match nothing, and files the selections that name no
        // folder.
        std::vector<std::string> missing;
        std::vector<std::pair<std::string, std::string>> files;  // wanted path, destination folder
        ResultTree& ticks = search.tree;
        // Ticking Root selects the whole tree for PlanTreeSave.
        if (everything) ToggleCheck(ticks, ticks.firstItem());
        for (const std::string& path : selections_) {
            const TreeItemId item = FindFolder(tree, path);
            if (item == kNoTreeItem) {
                // A path that is not a folder is kept with its "Root/" prefix and looked up as a
                // file after the tree is planned.
                files.emplace_back(WithRoot(path), std::string());
                continue;
            }
            // A folder that is already fully ticked is left alone, so naming it twice does not
            // untick it.
            if (ticks.checkState(item) != kChecked) {
                // A partly checked item is unticked by a click; tick it fully.
                if (ticks.checkState(item) == kPartlyChecked) ToggleCheck(ticks, item);
                ToggleCheck(ticks, item);
            }
        }
        // The plan holds everything ticked; the single files are appended after it.
        plan = PlanTreeSave(state, tree, destination_, stop.token(), volumes);
        for (auto& [selection, unused] : files) {
            // PATH#KEY: the entry of that key among those of that path.
            std::string wanted = selection;
            std::optional<std::uint64_t> key;
            // Only digits after the last '#' make a key: "Root/DCIM/IMG.JPG#1234" looks for key
            // 1234 at "Root/DCIM/IMG.JPG", while "a#b" stays a plain name.
            if (const auto hash = wanted.rfind('#'); hash != std::string::npos && hash + 1 < wanted.size() &&
                                                     wanted.find_first_not_of("0123456789", hash + 1) == std::string::npos) {
                key = ParseUint64(wanted.substr(hash + 1));
                wanted.resize(hash);
            }
            const TreeItemId folder = FindFolder(tree, ParentOf(wanted));
            bool found = false;
            if (folder != kNoTreeItem) {
                SavePlan listing;
                // The parent folder is planned on its own, so the file's entry can be taken from
                // that listing.
                PlanFolderSave(state, tree, folder, destination_, listing, stop.token());
                for (auto& entry : listing.files)
                    if (entry.sourcePath == wanted && (!key || entry.location == *key)) {
                        const std::string name = std::filesystem::path(entry.destination).filename().string();
                        // The entry is placed directly in the parent folder's destination under
                        // its own file name.
                        entry.destination = FolderDestination(tree, folder, destination_) + "/" + name;
                        plan.files.push_back(entry);
                        found = true;
                        // Without a key, every entry of that name.
                        if (key) break;
                    }
            }
            // An unmatched selection is kept as typed, key included, for the error message.
            if (!found) missing.push_back(selection);
        }
        if (stop.requested())
            return Interrupted(context, "Interrupted while listing the files to save; nothing was saved.");
        // Any selection without a match ends the command before anything is written; the message
        // names every missing path and the command that prints the valid ones.
        if (!missing.empty()) {
            std::string list;
            for (const auto& path : missing) list += (list.empty() ? "" : ", ") + path;
            return ReportError(context, kExitFailure,
                               "No folder or file " + list + " in the result tree (`vantorell " +
                                   (log_.empty() ? "basic " + target_ : "load-log " + log_) +
                                   "` shows the paths).");
        }
        // Each entry once, in plan order: two entries of one name in a folder
        // are two files (their keys differ), both saved.
        std::set<std::tuple<std::string, std::uint64_t, bool, std::string>> seen;
        // Drops repeats of the same source, key, deleted flag and stream, such as a file both
        // selected alone and inside a ticked folder, and every file the filter rejects; first
        // occurrences keep their order.
        std::erase_if(plan.files, [&](const SaveFileItem& item) {
            return !seen.insert({item.sourcePath, item.location, item.deleted, item.streamName}).second ||
                   !filter_.matches(item.displayName, item.size, item.deleted, item.modified);
        });
        // Only the folders that receive a file, unless whole folders are saved unfiltered.
        if (filter_.active() || !files.empty()) {
            // The folders are rebuilt from the files' destination parents in first-seen order;
            // otherwise the plan's folders, empty ones included, stay.
            std::vector<std::string> folders;
            for (const auto& item : plan.files) {
                const std::string folder = ParentOf(item.destination);
                if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
            }
            plan.folders = folders;
        }
        // An empty plan is not a failure: the command says why and, with JSON output, prints an
        // empty document.
        if (plan.files.empty()) {
            context.err << "No file matches" << (filter_.active() ? " (" + filter_.describe() + ")" : std::string())
                        << "; nothing was saved." << '\n';
            if (context.jsonOutput()) context.printJson(Document({}, SaveSummary{}));
            return kExitDone;
        }

        // The guard covers the physical and logical source devices; a destination on either is
        // refused before any folder is created.
        const SourceGuard guard(state.deviceMap, {state.devicePath, state.logicalDevicePath});
        if (const std::string refusal = guard.refusal(destination_); !refusal.empty())
            return ReportError(context, kExitFailure, refusal);
        if (const std::string problem = CreateFolderPathProblem(destination_); !problem.empty())
            return ReportError(context, kExitFailure,
                               "Cannot create the destination folder " + destination_ + ": " + problem + ".");

        SaveJobState job;
        // Asking needs terminal input and neither --yes nor --no.
        const bool ask = context.options.inputIsTerminal && !context.options.yes && !context.options.no;
        // --on-existing wins. Without it, a run that cannot ask renames every clash, and one that
        // can leaves the answer unset, so ExistingFilePrompt asks.
        if (onExisting_ == "overwrite") job.existingFileAnswer = kAnswerOverwriteAll;
        else if (onExisting_ == "skip") job.existingFileAnswer = kAnswerSkipAll;
        else if (onExisting_ == "rename" || !ask) job.existingFileAnswer = kAnswerRenameAll;
        ExistingFilePrompt prompt(context.prompt, job, *context.options.input, context.err);

        // Two passes: the files are measured, then written. The totals
        // announced are what the files will hold once written.
        ProgressReporter reporter(context.err, ProgressReporter::StyleFor(context.options));
        // Pass 1 only measures; a stop here returns before any file is written.
        reporter.phase("pass 1/2: Measuring the files to save...");
        const SaveTotals totals = MeasureSavePlan(state, plan, stop.token(), volumes);
        if (stop.requested())
            return Interrupted(context, "Interrupted while measuring the files to save; nothing was saved.");
        const std::uint64_t totalBytes = totals.bytes;
        // Kept for the planned block of the JSON document.
        planned_ = totals;
        std::string announced = Format("pass 2/2: Saving %llu files (%s) to %s", static_cast<unsigned long long>(plan.files.size()),
                                       Trim(FormatSize(totalBytes)).c_str(), destination_.c_str());
        // A cut of 1 adds "; 1 file will be cut short (truncated)"; larger counts use the plural.
        if (totals.cut)
            announced += Format(totals.cut == 1 ? "; %llu file will be cut short (truncated)"
                                                : "; %llu files will be cut short (truncated)",
                                static_cast<unsigned long long>(totals.cut));
        if (totals.unreadable)
            announced += Format("; nothing can be read of %llu", static_cast<unsigned long long>(totals.unreadable));
        reporter.phase(announced);
        // Built with the measured bytes, so the bar ends at what pass 1 announced.
        SaveProgress progress(reporter, totalBytes, plan.files.size());
        nlohmann::json records = nlohmann::json::array();
        // Destinations of files written only in part, listed after the summary.
        std::vector<std::string> partials;
        // A stop ends the job; the file being written is kept as NAME.partial.
        const SaveSummary summary = RunSaveJob(
            state, job, prompt, &progress, guard, plan,
            [&](const SaveFileItem& item, const ExtractResult& result) {
                // The line of the file starts on a line of its own, not
                // after the bar on the same terminal.
                if (!context.options.json) reporter.clear();
                if (result.partial) partials.push_back(result.destination);
                // JSON lines print one record per file and flush it at once, --json collects the
                // records for a single document at the end, and plain output writes a text line.
                if (context.options.jsonLines) {
                    context.out << FileRecord(item, result).dump() << '\n' << std::flush;
                } else if (context.options.json) {
                    records.push_back(FileRecord(item, result));
                } else {
                    context.out << OutcomeName(result.outcome) << "  " << result.bytesWritten << "  "
                                << EscapeControls(item.sourcePath) << " -> " << EscapeControls(result.destination)
                                << '\n' << std::flush;
                    // Why a file failed; a skip says so in its own line already.
                    const bool skipped = result.outcome == ExtractOutcome::SkippedExisting ||
                                         result.outcome == ExtractOutcome::SkippedByUser;
                    // A failure message is shown only for a file that was not written; skips are
                    // left out because their outcome line already says so.
                    if (!result.written() && !skipped && !result.message.empty())
                        reporter.line(EscapeControls(result.message));
                }
                // A file counts as saved only when it was written; skipped and failed files go to
                // the not-saved count.
                progress.fileDone(result.bytesWritten, result.written());
            },
            stop.token(), volumes);
        // A stop during pass 2 makes the exit code interrupted.
        const bool interrupted = stop.requested();
        reporter.finish();
        if (context.options.json) context.printJson(Document(records, summary));
        if (context.options.jsonLines) context.printJson({{"summary", SummaryJson(summary)}});
        PrintSummary(context, summary, plan.files.size(), partials, interrupted);
        // Exit codes are checked in order: interrupted; then failure for any failed file or a stop
        // by the job; then incomplete when sectors were unreadable, files were truncated or the
        // search left unreadable areas.
        if (interrupted) return kExitInterrupted;
        if (summary.filesFailed != 0 || summary.stopped) return kExitFailure;
        const bool complete = summary.unreadableSectors == 0 && summary.filesTruncated == 0 &&
                              search.outcome.unreadable.empty();
        return complete ? kExitDone : kExitIncomplete;
    }

private:
    // Every call comes before pass 2, so nothing has been written when it runs.
    int Interrupted(CliContext& context, const std::string& text) {
        context.err << text << '\n';
        return kExitInterrupted;
    }

    nlohmann::json SummaryJson(const SaveSummary& summary) const {
        return {{"filesWritten", summary.filesWritten},   {"filesTruncated", summary.filesTruncated},
                {"filesSkipped", summary.filesSkipped},
                {"filesFailed", summary.filesFailed},     {"bytesWritten", summary.bytesWritten},
                {"unreadableSectors", summary.unreadableSectors}, {"stopped", summary.stopped},
                {"stopReason", summary.stopReason},
                {"destination", destination_}};
    }

    // A records value that is not an array, such as the {} that the empty-plan path passes,
    // becomes an empty array.
    nlohmann::json Document(const nlohmann::json& records, const SaveSummary& summary) const {
        return {{"target", target_},
                {"destination", destination_},
                {"filter", filter_.describe()},
                {"files", records.is_array() ? records : nlohmann::json::array()},
                {"planned", {{"files", planned_.files}, {"bytes", planned_.bytes}, {"cut", planned_.cut},
                             {"unreadable", planned_.unreadable}}},
                {"summary", SummaryJson(summary)}};
    }

    void PrintSummary(CliContext& context, const SaveSummary& summary, std::size_t planned,
                      const std::vector<std::string>& partials, bool interrupted) const {
        // Builds text such as "Saved 3 of 4 files (size) to out; 1 skipped, 0 failed", starting
        // "Interrupted: saved" after a stop; the size comes from FormatSize.
        std::string text = Format("%s %llu of %zu files (%s) to %s; %llu skipped, %llu failed",
                                  interrupted ? "Interrupted: saved" : "Saved",
                                  static_cast<unsigned long long>(summary.filesWritten), planned,
                                  Trim(FormatSize(summary.bytesWritten)).c_str(), destination_.c_str(),
                                  static_cast<unsigned long long>(summary.filesSkipped),
                                  static_cast<unsigned long long>(summary.filesFailed));
        if (summary.filesTruncated)
            text += Format(summary.filesTruncated == 1 ? "; %llu saved file is cut short (truncated)"
                                                       : "; %llu saved files are cut short (truncated)",
                           static_cast<unsigned long long>(summary.filesTruncated));
        if (summary.unreadableSectors)
            text += Format("; %llu unreadable sectors written as zeros",
                           static_cast<unsigned long long>(summary.unreadableSectors));
        // A stop reason is added only when the job stopped by itself, because an interruption
        // already leads the line.
        if (summary.stopped && !interrupted)
            text += summary.stopReason.empty() ? std::string("; stopped in pass 2/2")
                                               : "; stopped in pass 2/2 (" + summary.stopReason + ")";
        context.err << text << '.' << '\n';
        // Each partly written file gets a line of its own.
        for (const auto& partial : partials) context.err << "Partly written, kept as " << partial << '\n';
    }

    std::string target_;
    std::string destination_;
    SaveTotals planned_;  // what the save was announced to write
    // Raw --select values, as PATH or PATH#KEY, with or without "Root/".
    std::vector<std::string> selections_;
    bool all_ = false;
    // Empty unless --on-existing is given.
    std::string onExisting_;
    FileFilter filter_;
    bool deep_ = false;
    std::string log_;
    // Its target is copied from target_ when --deep runs; the rest comes from --start, --end and
    // --fs.
    DeepTargetOptions deepOptions_;
};

}  // namespace

std::unique_ptr<Command> MakeExtractCommand() { return std::make_unique<ExtractCommand>(); }

}  // namespace vantorell::cli
