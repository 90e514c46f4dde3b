#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <iostream>

#include <sys/stat.h>
#include <unistd.h>

#include "CliContext.h"
#include "CliOutput.h"
#include "Targets.h"
#include "LogLoading.h"
#include "TerminalPrompt.h"
#include "app/DiskImaging.h"
#include "app/Startup.h"
#include "common/Text.h"
#include "storage/GoneMedia.h"

namespace vantorell::cli {

namespace {

constexpr const char* kExitCodesHelp =
    "\nExit codes:\n"
    "  0    done\n"
    "  1    failure: nothing readable, no file system found, files that could not be saved,\n"
    "       a definition file missing for photo, video or signature, or the device went away\n"
    "       during the command (\"The device ... is no longer available\"; what was saved is kept)\n"
    "  2    usage error: unknown command or option, missing value, a target or image that names nothing usable\n"
    "  3    finished, but unreadable sectors were skipped or files were cut or zero-filled\n"
    "  130  interrupted by Ctrl-C (a summary of what was done is printed first)\n"
    "\nOutput: results on standard output; progress, questions and errors on standard error.\n"
    "With --json each command prints one JSON document (errors as a JSON object on standard error);\n"
    "--json-lines prints one JSON object per line as results come (extract: one per file, then a summary).\n";

constexpr const char* kMainExamples =
    "\nExamples:\n"
    "  vantorell drives\n"
    "  vantorell basic card.img\n"
    "  vantorell basic card.img/partition:2\n"
    "  vantorell photo /dev/sdb --dest ~/Recovered\n"
    "  vantorell extract /dev/sdb1 --deleted-only --types jpg,mp4 --dest ~/Recovered\n"
    "  vantorell image /dev/sdb --to card.img   (a failing card: copy it once, then search the copy)\n";

// The number of single-character edits between two words.
std::size_t EditDistance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// "unknown command 'basci' (did you mean 'basic'?)" for a word that is
// neither a command nor a file.
std::string UnknownCommandMessage(const std::string& word, const std::vector<std::unique_ptr<Command>>& commands) {
    std::string best;
    std::size_t bestDistance = 3;  // at most two edits away
    for (const auto& command : commands) {
        const std::size_t distance = EditDistance(word, command->name());
        if (distance < bestDistance) {
            bestDistance = distance;
            best = command->name();
        }
    }
    return "unknown command '" + word + "'" + (best.empty() ? std::string() : " (did you mean '" + best + "'?)") +
           "\nRun vantorell --help for the commands.";
}

// The media that went away during the command: "The device ... is no longer
// available" for each, and a failure; kExitDone when none did.
int VanishedMedia(CliContext& context) {
    const auto gone = context.state.deviceMap.vanishedFiles();
    if (gone.empty()) return kExitDone;
    std::string text = NoLongerAvailableText(gone);
    text += " What was found or saved before is kept; attach it again and repeat the command for the rest.";
    return ReportError(context, kExitFailure, text);
}

bool LooksLikeLog(const std::string& path) {
    const std::string log = ParseCommandLineLog(path);
    return log.size() > 4 && EqualsIgnoreCase(std::string_view(log).substr(log.size() - 4), ".KDX");
}

// Pairs each --map with the --image or --volume before it on the command
// line, so the sectors that its copy never read are unreadable to the
// searches; says so when an unfinished copy's map lies beside an image given
// without it.
std::optional<std::string> AttachImagingMaps(DeviceMap& map, const GlobalOptions& options, int argc,
                                             const char* const* argv, std::ostream& err) {
    std::vector<std::string> pending(options.maps.begin(), options.maps.end());
    std::vector<std::string> mapped;
    std::string last;  // the image or volume named last
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::string value;
        const auto take = [&](std::string_view name) {
            if (arg == name && i + 1 < argc) {
                value = argv[++i];
                return true;
            }
            if (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=') {
                value = std::string(arg.substr(name.size() + 1));
                return true;
            }
            return false;
        };
        if (take("--image") || take("--volume")) {
            last = value;
        } else if (take("--map")) {
            // The image command's own --map is not one of these.
            const auto found = std::find(pending.begin(), pending.end(), value);
            if (found == pending.end()) continue;
            pending.erase(found);
            if (last.empty()) return "--map " + value + " follows no --image or --volume: name the image first.";
            if (auto attached = AttachImagingMap(map, last, value); !attached) return attached.error().message;
            mapped.push_back(last);
        }
    }
    for (const auto* list : {&options.images, &options.volumes})
        for (const auto& image : *list) {
            if (std::find(mapped.begin(), mapped.end(), image) != mapped.end()) continue;
            const std::string beside = DefaultMapPath(image);
            std::error_code ec;
            if (!std::filesystem::exists(beside, ec)) continue;
            if (auto found = RescueMap::Load(beside); found && !found->finished())
                err << "vantorell: note: " << beside << " records a copy that did not read every sector; add --map "
                    << beside << " so those sectors are reported as unreadable." << '\n';
        }
    return std::nullopt;
}

}  // namespace

void CliContext::printJson(const nlohmann::json& document) const {
    out << (options.jsonLines ? document.dump() : document.dump(2)) << '\n';
}

int RunCli(int argc, const char* const* argv, std::ostream& out, std::ostream& err, std::istream& in,
           bool inputIsTerminal, bool errorIsTerminal) {
    CLI::App app{"Vantorell Android Recovery: gets back lost and deleted files from cards, sticks and their images.",
                 "vantorell"};
    app.set_version_flag("--version", std::string("vantorell ") + VANTORELL_VERSION);
    GlobalOptions options;
    options.errorIsTerminal = errorIsTerminal;
    options.inputIsTerminal = inputIsTerminal;
    options.input = &in;
    // Existence and size are checked after parsing, with messages that say
    // what is wrong with the image.
    app.add_option("--image", options.images, "Attach a whole-disk image as a removable disk (repeatable)")
        ->allow_extra_args(false);
    app.add_option("--volume", options.volumes, "Attach a volume image as a removable logical drive (repeatable)")
        ->allow_extra_args(false);
    app.add_option("--map", options.maps,
                   "The map of the --image or --volume before it, made by the image command: the sectors that "
                   "the copy never read are reported as unreadable")
        ->allow_extra_args(false);
    app.add_flag("--no-devices", options.noDevices, "Probe no real devices; only the attached images");
    app.add_flag("--whole-disk", options.wholeDisk,
                 "basic, deep: read a disk target as a bare disk from its sector 0, even where it holds partitions");
    auto* json = app.add_flag("--json", options.json, "Machine-readable output: one JSON document per command");
    app.add_flag("--json-lines", options.jsonLines, "Machine-readable output: one JSON object per line, as it comes")
        ->excludes(json);
    app.add_flag("-q,--quiet", options.quiet, "No progress on standard error");
    auto* yes = app.add_flag("--yes", options.yes, "Answer Yes to the system's questions");
    app.add_flag("--no", options.no, "Answer No to the system's questions")->excludes(yes);
    app.add_option("--program-dir", options.programDir, "Folder of the definition files")->group("");
    app.add_option("log", options.log, "Recovery log (.KDX) to open");
    app.require_subcommand(0, 1);
    app.fallthrough();
    app.footer(std::string(kMainExamples) + kExitCodesHelp);

    auto commands = AllCommands();
    std::vector<std::pair<CLI::App*, Command*>> subs;
    for (auto& command : commands) {
        CLI::App* sub = app.add_subcommand(command->name(), command->description());
        command->define(*sub);
        subs.emplace_back(sub, command.get());
    }

    // Whether the errors are JSON is known before parsing ends.
    bool jsonErrors = false;
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--json" || std::string_view(argv[i]) == "--json-lines") jsonErrors = true;

    if (argc <= 1) {
        err << app.help() << '\n' << "A command is needed." << '\n';
        return kExitUsage;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) {
            app.exit(e, out, err);  // --help, --version
            return kExitDone;
        }
        return ReportError(err, jsonErrors, kExitUsage,
                           std::string(e.what()) + "\nRun with --help for more information.");
    }
    const bool anyCommand = std::any_of(subs.begin(), subs.end(), [](const auto& s) { return s.first->parsed(); });
    if (!options.log.empty() && !LooksLikeLog(options.log)) {
        std::error_code ec;
        if (!std::filesystem::exists(options.log, ec))
            return ReportError(err, jsonErrors, kExitUsage, UnknownCommandMessage(options.log, commands));
        // `vantorell card.img` means the image, not a log.
        return ReportError(err, jsonErrors, kExitUsage,
                           options.log + " is not a recovery log (.KDX). To read a disk image, name it as the "
                           "target: vantorell basic " + options.log + " (see vantorell --help).");
    }
    if (!anyCommand && options.log.empty()) {
        err << app.help() << '\n';
        return ReportError(err, jsonErrors, kExitUsage, "A command is needed.");
    }
    const auto answer = options.yes ? TerminalPrompt::Answer::Yes
                        : options.no ? TerminalPrompt::Answer::No
                        : inputIsTerminal ? TerminalPrompt::Answer::Ask
                                          : TerminalPrompt::Answer::No;
    TerminalPrompt prompt(in, err, answer);
    AppState state;
    state.prompt = &prompt;

    StartupPaths paths = DefaultStartupPaths();
    paths.associateLogFiles = false;
    if (!options.programDir.empty()) {
        paths.programFolder = options.programDir;
        paths.dataFolders = {options.programDir};
    }
    // Only carving reads the definition files: a missing one fails it alone.
    // The command line registers nothing with the desktop (installation
    // does), so it writes nothing under the user's home.
    paths.definitions = std::any_of(subs.begin(), subs.end(),
                                    [](const auto& s) { return s.first->parsed() && s.second->needsDefinitions(); });
    if (auto started = RunStartup(state, prompt, paths, options.log); !started)
        return ReportError(err, jsonErrors, kExitFailure, "vantorell: " + started.error().message);
    for (const auto* list : {&options.images, &options.volumes})
        for (const auto& image : *list)
            if (auto problem = ImageFileProblem(image)) {
                // A device that is there but cannot be read is a failure,
                // not a mistyped name.
                struct stat info {};
                const bool device = ::stat(image.c_str(), &info) == 0 && S_ISBLK(info.st_mode);
                return ReportError(err, jsonErrors, device ? kExitFailure : kExitUsage, *problem);
            }

    state.deviceMap = BuildDeviceMap({nullptr, !options.noDevices, options.images, options.volumes});
    // Disk numbers end at 25 and letters at Z: say which images got none.
    const auto attached = state.deviceMap.entries();
    for (const auto* list : {&options.images, &options.volumes})
        for (const auto& image : *list)
            if (std::none_of(attached.begin(), attached.end(), [&](const DeviceEntry& e) { return e.linuxPath == image; }))
                return ReportError(err, jsonErrors, kExitUsage,
                                   std::string("Not attached, no free ") +
                                       (list == &options.images ? "disk number" : "drive letter") + ": " + image);
    if (auto problem = AttachImagingMaps(state.deviceMap, options, argc, argv, err))
        return ReportError(err, jsonErrors, kExitUsage, *problem);
    CliContext context{state, prompt, out, err, options};

    for (auto& [sub, command] : subs) {
        if (!sub->parsed()) continue;
        // A command that fails unexpectedly ends with a message, not a crash.
        try {
            // One open of each medium for the whole command; a medium that
            // went away meanwhile ends it with a failure, whatever was found
            // or saved before staying as it is.
            const DeviceMap::Hold hold(state.deviceMap);
            const int code = command->run(context);
            if (const int gone = VanishedMedia(context); gone != kExitDone && code != kExitInterrupted) return gone;
            return code;
        } catch (const std::exception& e) {
            return ReportError(context, kExitFailure, std::string("vantorell: ") + command->name() + ": " + e.what());
        }
    }
    // The lone path of a recovery log does what load-log does.
    try {
        const DeviceMap::Hold hold(state.deviceMap);
        const int code = RunLoadLog(context, options.log);
        if (const int gone = VanishedMedia(context); gone != kExitDone) return gone;
        return code;
    } catch (const std::exception& e) {
        return ReportError(context, kExitFailure, std::string("vantorell: ") + e.what());
    }
}

}  // namespace vantorell::cli
