// photo, video and signature: the three carving modes over a disk, a
// partition or a drive, writing the carved files below --dest.
#include <atomic>
#include <algorithm>
#include <chrono>
#include <map>
#include <ostream>

#include "CliOutput.h"
#include "Commands.h"
#include "Interrupt.h"
#include "ProgressReporter.h"
#include "Targets.h"
#include "carving/CarvingWorker.h"
#include "carving/DefinitionFile.h"
#include "common/Progress.h"
#include "common/Text.h"
#include "storage/SectorReader.h"

namespace vantorell::cli {
namespace {

// Receives each carved file from the carving run. The progress text reads `count`, while `files`
// is read for the report only after the search returns.
struct Collector final : CarvedFileObserver {
    std::vector<CarvedFile> files;
    std::atomic<std::uint64_t> count{0};
    void fileCarved(const CarvedFile& file) override {
        files.push_back(file);
        ++count;
    }
};

class CarveCommand final : public Command {
public:
    explicit CarveCommand(CarvingMode mode) : mode_(mode) {}

    bool needsDefinitions() const override { return true; }
    // One class serves all three modes; the mode given at construction picks the subcommand name
    // and its description.
    const char* name() const override {
        return mode_ == CarvingMode::Photo ? "photo" : mode_ == CarvingMode::Video ? "video" : "signature";
    }
    const char* description() const override {
        return mode_ == CarvingMode::Photo   ? "Photo Search: carve pictures by their signatures"
               : mode_ == CarvingMode::Video ? "Video Search: carve videos by their signatures"
                                             : "Signature Search: carve documents, archives, audio and databases";
    }

    void define(CLI::App& sub) override {
        sub.add_option("target", target_, kTargetHelp);
        sub.add_option("--dest", destination_, "Folder the carved files are written below")->required();
        sub.add_option("--start", start_, "First sector (default: the first of the target)");
        sub.add_option("--end", end_, "Last sector (default: the last of the target)");
        sub.add_option("--types", types_, "Only these extensions, e.g. jpg,png")->delimiter(',');
        sub.add_flag("--no-thorough", noThorough_, "Skip the Thorough pass");
        sub.add_flag("--no-format-end", noFormatEnd_,
                     "Do not cut files at their format's end: each runs to the next signature, its maximum size or "
                     "the end of the range");
        sub.add_flag("--every-byte", everyByte_,
                     "Byte-by-byte search: signatures at any byte, not only at sector starts (slower; finds pictures "
                     "inside documents and after junk)");
        sub.add_option("--min-size", minSize_, "Keep only files of at least this many bytes");
        sub.add_flag("--name-by-date", nameByDate_,
                     "Name pictures and videos after the date they were taken, where their metadata holds one "
                     "(Exif DateTimeOriginal, MP4/MOV creation time): IMG_20240504_101500.jpg, numbered on a clash");
        const std::string command = std::string("vantorell ") + name();
        sub.footer(ExamplesFooter({
            command + " card.img --dest out",
            command + " /dev/sdb --dest ~/Recovered --no-thorough",
            command + " card.img/partition:1 --start 2048 --end 100000 --dest out",
        }) + "\nThe files are written below DEST/Vantorell Android Recovery/<mode>/General (or Omitted)/<type>/.\n");
    }

    int run(CliContext& context) override {
        if (const auto failed = TakeOnlyAttachedImage(context, target_)) return *failed;
        // The numeric search mode is what ResolveTarget is given for this command's mode.
        const int mode = mode_ == CarvingMode::Photo   ? kModePhotoSearch
                         : mode_ == CarvingMode::Video ? kModeVideoSearch
                                                       : kModeSignatureSearch;
        auto target = ResolveTarget(context, target_, mode);
        if (!target) return ReportTargetError(context, target.error());
        // A range outside the target is a usage error, said in its own words.
        for (const auto& [option, value] : {std::pair{"--start", start_}, std::pair{"--end", end_}})
            if (value && (*value < target->firstSector || *value > target->lastSector))
                return ReportError(context, kExitUsage,
                                   Format("%s %llu lies outside %s, whose sectors run from %llu to %llu.", option,
                                          static_cast<unsigned long long>(*value), target_.c_str(),
                                          static_cast<unsigned long long>(target->firstSector),
                                          static_cast<unsigned long long>(target->lastSector)));
        CarvingRequest request;
        request.devicePath = target->devicePath;
        // An absent --start or --end falls back to the target's own first or last sector.
        request.firstSector = start_.value_or(target->firstSector);
        request.lastSector = end_.value_or(target->lastSector);
        request.destination = destination_;
        request.thorough = !noThorough_;
        request.cutAtFormatEnd = !noFormatEnd_;
        request.everyByte = everyByte_;
        request.minSize = minSize_;
        request.nameByDate = nameByDate_;

        AppState& state = context.state;
        ProgressReporter reporter(context.err, ProgressReporter::StyleFor(context.options));
        ScanProgress progress(reporter, request.firstSector, request.lastSector);
        Collector collector;
        progress.setFoundText([&collector] { return std::to_string(collector.count.load()) + " files found"; });
        // With the Thorough pass the search runs twice over the range (once
        // when none of the chosen types has a Thorough definition).
        int passes = request.thorough ? 2 : 1;
        int pass = 0;
        // With two passes, a status equal to the General or Thorough pass text is prefixed and
        // remembered in `pass`, e.g. "pass 2/2: " followed by the Thorough text. Other texts pass
        // through unchanged. `passes` is read on each call, so lowering it later removes the
        // prefix.
        progress.setStatusLine([&passes, &pass, general = PassStatusText(mode_, CarvingPass::General),
                                thorough = PassStatusText(mode_, CarvingPass::Thorough)](const std::string& text) {
            if (passes < 2) return text;
            if (text == general) pass = 1;
            else if (text == thorough) pass = 2;
            else return text;
            return "pass " + std::to_string(pass) + "/2: " + text;
        });
        // Ctrl-C stops the scan; what was carved so far stays and is listed.
        CommandStop stop;
        CarvingContext carving{state, state.deviceMap, progress, context.prompt, stop.token()};
        carving.observer = &collector;
        CarvingRunOutcome outcome;
        CarvingResults results(mode_);

        if (mode_ == CarvingMode::Photo) {
            if (auto status = LoadPhotoSets(state); !status) return DefinitionFileFailure(context, status.error());
            if (!types_.empty()) {
                std::vector<std::string> known;
                // Known photo types come from both photo sets, with the first character of each
                // extension dropped (".jpg" becomes "jpg"). Duplicates that differ only in case
                // are kept once.
                for (const DefinitionSet* set : {&state.photoGeneral, &state.photoAdvance})
                    for (const auto& record : set->records) {
                        const std::string bare = record.extension.empty() ? "" : record.extension.substr(1);
                        if (std::none_of(known.begin(), known.end(),
                                         [&](const std::string& k) { return EqualsIgnoreCase(k, bare); }))
                            known.push_back(bare);
                    }
                // The first --types value not found, compared without case, ends the command with
                // a usage error listing every known type.
                for (const auto& type : types_)
                    if (std::none_of(known.begin(), known.end(),
                                     [&](const std::string& k) { return EqualsIgnoreCase(k, type); })) {
                        std::string list;
                        for (const auto& k : known) list += (list.empty() ? "" : ",") + k;
                        context.err << "Unknown file type: " << type << " (known types: " << list << ")\n";
                        return kExitUsage;
                    }
                // An empty --types leaves photoTypes empty, which is never set here.
                request.photoTypes = types_;
            }
            outcome = RunPhotoSearch(request, carving);
        } else {
            ExtensionList extensions;
            // Video and Signature Search read the General and Advance definition files chosen by
            // the mode.
            const std::string general = DefinitionFilePath(GeneralFileOf(mode_));
            const std::string advance = DefinitionFilePath(AdvanceFileOf(mode_));
            if (auto status = FillExtensionList(extensions, general, advance); !status)
                return DefinitionFileFailure(context, status.error());
            if (!types_.empty()) {
                // checkOnly returns the requested types it does not know; only the first of them
                // is reported, with the known extensions joined by commas.
                const auto unknown = extensions.checkOnly(types_);
                if (!unknown.empty()) {
                    std::string known;
                    for (const auto& item : extensions.items) known += (known.empty() ? "" : ",") + item.extension;
                    context.err << "Unknown file type: " << unknown.front() << " (known types: " << known << ")\n";
                    return kExitUsage;
                }
            }
            // A Thorough definition set that loads but holds no offsets or no records leaves one
            // pass, so the status line carries no pass prefix. A set that fails to load keeps two.
            if (DefinitionSet thorough; request.thorough && LoadCheckedDefinitions(thorough, extensions, advance) &&
                                        (thorough.offsets.empty() || thorough.records.empty()))
                passes = 1;
            // A source file that cannot be opened ends with code 0; any other start error ends
            // with a failure code.
            if (auto status = StartVideoSignatureScan(state, extensions, general, results, &context.prompt); !status) {
                context.err << status.error().message << '\n';
                return status.error().message.starts_with("Couldn't open source file: ") ? kExitDone : kExitFailure;
            }
            carving.results = &results;
            outcome = RunVideoSignatureSearch(mode_, request, extensions, advance, carving);
            // A definition file missing during the run ends like one missing at load, through the
            // prompt with code 0.
            if (outcome.definitionFileMissing) return DefinitionFileFailure(context, *outcome.failure);
        }
        // The progress display is finished before the report, so the report does not mix with a
        // progress line.
        reporter.finish();
        // A refused run ends with failure and writes no report.
        if (outcome.refused) return kExitFailure;
        // Interruption is checked before failure, so Ctrl-C gives kExitInterrupted even if the run
        // also failed; the report is printed either way.
        const bool interrupted = stop.requested();
        Report(context, collector.files, outcome, interrupted);
        if (interrupted) return kExitInterrupted;
        if (outcome.failure) {
            // `pass` stays 0 unless a two-pass run showed a pass status, so the pass is named only
            // when it is known.
            if (pass > 0) context.err << "The search stopped in pass " << pass << "/2." << '\n';
            return kExitFailure;
        }
        return outcome.unreadable.empty() ? kExitDone : kExitIncomplete;
    }

private:
    // The sets load only while both are empty, so loaded records are reused. General loads before
    // Advance, and a General failure skips Advance.
    static Status LoadPhotoSets(AppState& state) {
        if (!state.photoGeneral.records.empty() || !state.photoAdvance.records.empty()) return Ok();
        if (auto status = LoadPhotoDefinitions(state, DefinitionFilePath(kPhotoGeneralFile), "General", state.prompt); !status)
            return status;
        return LoadPhotoDefinitions(state, DefinitionFilePath(kPhotoAdvanceFile), "Advance", state.prompt);
    }

    // A definition file that cannot be opened ends the program with code 0.
    static int DefinitionFileFailure(CliContext& context, const Error& error) {
        context.prompt.message(error.message);
        return kExitDone;
    }

    void Report(CliContext& context, const std::vector<CarvedFile>& files, const CarvingRunOutcome& outcome,
                bool interrupted) const {
        // A std::map sorts by type, so `order` keeps the types in the order their first file was
        // carved. The pair's first counts the General pass, its second any other pass.
        std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> perType;  // General, Omitted
        std::vector<std::string> order;
        for (const auto& file : files) {
            if (!perType.count(file.type)) order.push_back(file.type);
            auto& counts = perType[file.type];
            (file.pass == CarvingPass::General ? counts.first : counts.second) += 1;
        }
        // The output folder is DEST, then the fixed root folder, then the mode's folder, as the
        // footer's help text describes.
        const std::string folder = (std::filesystem::path(destination_) / kOutputRootFolder / ModeFolder(mode_)).string();
        if (context.options.json) {
            nlohmann::json list = nlohmann::json::array();
            for (const auto& file : files)
                list.push_back({{"name", file.name},
                                {"type", file.type},
                                {"pass", PassFolder(file.pass)},
                                {"path", file.path},
                                {"firstSector", file.firstSector},
                                {"firstByte", file.firstByte},
                                {"bytes", file.bytes},
                                {"damaged", file.damaged}});
            nlohmann::json table = nlohmann::json::array();
            for (const auto& type : order)
                table.push_back({{"type", type},
                                 {"general", perType[type].first},
                                 {"omitted", perType[type].second},
                                 {"found", perType[type].first + perType[type].second}});
            context.printJson({{"files", list},
                               {"types", table},
                               {"output", folder},
                               {"damaged", outcome.damaged},
                               {"rejected", outcome.rejected},
                               {"tooSmall", outcome.tooSmall},
                               {"unreadableSectors", UnreadableJson(outcome.unreadable)},
                               {"interrupted", interrupted}});
            return;
        }
        context.out << "File type  General  Omitted\n";
        for (const auto& type : order)
            context.out << Format("%-9s  %7llu  %7llu\n", type.c_str(),
                                  static_cast<unsigned long long>(perType[type].first),
                                  static_cast<unsigned long long>(perType[type].second));
        context.out << files.size() << " files saved in " << folder << '\n';
        if (outcome.damaged > 0)
            context.out << outcome.damaged << " of them damaged (kept up to their damage)\n";
        // Every damaged file is named below the count, in the order carved.
        for (const auto& file : files)
            if (file.damaged) context.out << "  damaged: " << file.name << '\n';
        if (outcome.rejected > 0)
            context.out << outcome.rejected << " signatures rejected (not a file of their type)\n";
        if (outcome.tooSmall > 0)
            context.out << outcome.tooSmall << " files under the minimum size not kept\n";
        if (!outcome.unreadable.empty()) context.out << outcome.unreadable.summary() << '\n';
        // The interruption note goes to the error stream after the counts, which stay on the
        // output.
        if (interrupted)
            context.err << "Interrupted: " << files.size() << " files carved so far are kept in " << folder << '\n';
    }

    CarvingMode mode_;
    std::string target_;
    std::string destination_;
    // Unset means the target's first sector; a set value is checked against the target before use.
    std::optional<std::uint64_t> start_;
    std::optional<std::uint64_t> end_;
    std::vector<std::string> types_;
    bool noThorough_ = false;
    bool noFormatEnd_ = false;
    bool everyByte_ = false;
    // Zero keeps files of every size.
    std::uint64_t minSize_ = 0;
    bool nameByDate_ = false;
};

}  // namespace

// Each mode's command is the same class built with its own CarvingMode.
std::unique_ptr<Command> MakePhotoCommand() { return std::make_unique<CarveCommand>(CarvingMode::Photo); }
std::unique_ptr<Command> MakeVideoCommand() { return std::make_unique<CarveCommand>(CarvingMode::Video); }
std::unique_ptr<Command> MakeSignatureCommand() { return std::make_unique<CarveCommand>(CarvingMode::Signature); }

}  // namespace vantorell::cli
