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

namespace vantorell::cli {

namespace {

constexpr const char* kExitCodesHelp =
    "\nExit codes:\n"
    "  0    done (also when a definition file is missing: the message says so)\n"
    "  1    failure: nothing readable, no file system found, files that could not be saved\n"
    "  2    usage error: unknown option, missing value, a target or image that names nothing usable\n"
    "  130  interrupted by Ctrl-C (a summary of what was done is printed first)\n"
    "\nOutput: results on standard output; progress, questions and errors on standard error.\n"
    "With --json each command prints one JSON document (errors as a JSON object on standard error);\n"
    "--json-lines prints one JSON object per line as results come (extract: one per file, then a summary).\n";

constexpr const char* kMainExamples =
    "\nExamples:\n"
    "  vantorell drives\n"
    "  vantorell --image card.img basic disk:0/partition:1\n"
    "  vantorell extract /dev/sdb --deleted-only --types jpg,mp4 --dest ~/Recovered\n"
    "  vantorell image /dev/sdb --to card.img   (a failing card: copy it once, then search the copy)\n";

// Collects the association's messages so a failure is said once, in a line.
class CollectingPrompt final : public Prompt {
public:
    void message(const std::string& text) override { messages.push_back(text); }
    bool askYesNo(const std::string&) override { return false; }
    PromptAnswer choose(const std::string&, const std::string&, const std::vector<std::string>&,
                        const std::string&) override {
        return {-1, false};
    }
    std::vector<std::string> messages;
};

// The desktop program and an installation register the log type; the command
// line does only when neither has, and says so once when it cannot.
void RegisterLogTypeIfMissing(const StartupPaths& paths, std::ostream& err) {
    if (LogFileTypeRegistered(paths.xdgDataHome)) return;
    CollectingPrompt quiet;
    if (!AssociateLogFileType(paths.associationProgram, paths.xdgDataHome, quiet))
        err << "vantorell: note: recovery logs (*.KDX) could not be registered with the desktop in "
            << (paths.xdgDataHome.empty() ? std::string("the user's data folder") : paths.xdgDataHome) << '\n';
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
    auto* json = app.add_flag("--json", options.json, "Machine-readable output: one JSON document per command");
    app.add_flag("--json-lines", options.jsonLines, "Machine-readable output: one JSON object per line, as it comes")
        ->excludes(json);
    app.add_flag("-q,--quiet", options.quiet, "No progress on standard error");
    auto* yes = app.add_flag("--yes", options.yes, "Answer Yes to the system's questions");
    app.add_flag("--no", options.no, "Answer No to the system's questions")->excludes(yes);
    app.add_option("--sys-root", options.sysRoot, "Root of the sysfs tree to probe")->group("");
    app.add_option("--dev-root", options.devRoot, "Root of the device nodes")->group("");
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
        // `vantorell card.img` means the image, not a log.
        return ReportError(err, jsonErrors, kExitUsage,
                           options.log + " is not a recovery log (.KDX). To read a disk image, attach it: "
                           "vantorell --image " + options.log + " basic disk:0 (see vantorell --help).");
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
    // A missing definition file ends the program at once, with exit code 0.
    if (auto started = RunStartup(state, prompt, paths, options.log); !started) {
        prompt.message(started.error().message);
        return kExitDone;
    }
    RegisterLogTypeIfMissing(paths, err);
    for (const auto* list : {&options.images, &options.volumes})
        for (const auto& image : *list)
            if (auto problem = ImageFileProblem(image)) {
                // A device that is there but cannot be read is a failure,
                // not a mistyped name.
                struct stat info {};
                const bool device = ::stat(image.c_str(), &info) == 0 && S_ISBLK(info.st_mode);
                return ReportError(err, jsonErrors, device ? kExitFailure : kExitUsage, *problem);
            }

    state.deviceMap = BuildDeviceMap({options.sysRoot, options.devRoot, !options.noDevices, options.images,
                                      options.volumes});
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
    state.backend = ChooseSectorBackend();
    CliContext context{state, prompt, out, err, options};

    for (auto& [sub, command] : subs) {
        if (!sub->parsed()) continue;
        // A command that fails unexpectedly ends with a message, not a crash.
        try {
            return command->run(context);
        } catch (const std::exception& e) {
            return ReportError(context, kExitFailure, std::string("vantorell: ") + command->name() + ": " + e.what());
        }
    }
    // The lone path of a recovery log does what load-log does.
    try {
        return RunLoadLog(context, options.log);
    } catch (const std::exception& e) {
        return ReportError(context, kExitFailure, std::string("vantorell: ") + e.what());
    }
}

}  // namespace vantorell::cli
