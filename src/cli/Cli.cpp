#include <algorithm>
#include <exception>
#include <iostream>

#include "CliContext.h"
#include "LogLoading.h"
#include "TerminalPrompt.h"
#include "app/Startup.h"

namespace vantorell::cli {

void CliContext::printJson(const nlohmann::json& document) const { out << document.dump(2) << '\n'; }

int RunCli(int argc, const char* const* argv, std::ostream& out, std::ostream& err, std::istream& in,
           bool inputIsTerminal) {
    CLI::App app{"Vantorell Android Recovery: gets back lost and deleted files from cards, sticks and their images.",
                 "vantorell"};
    app.set_version_flag("--version", std::string("vantorell ") + VANTORELL_VERSION);
    GlobalOptions options;
    app.add_option("--image", options.images, "Attach a whole-disk image as a removable disk (repeatable)")
        ->check(CLI::ExistingFile)
        ->allow_extra_args(false);
    app.add_option("--volume", options.volumes, "Attach a volume image as a removable logical drive (repeatable)")
        ->check(CLI::ExistingFile)
        ->allow_extra_args(false);
    app.add_flag("--no-devices", options.noDevices, "Probe no real devices; only the attached images");
    app.add_flag("--json", options.json, "Machine-readable output");
    auto* yes = app.add_flag("--yes", options.yes, "Answer Yes to the system's questions");
    app.add_flag("--no", options.no, "Answer No to the system's questions")->excludes(yes);
    app.add_option("--sys-root", options.sysRoot, "Root of the sysfs tree to probe")->group("");
    app.add_option("--dev-root", options.devRoot, "Root of the device nodes")->group("");
    app.add_option("--program-dir", options.programDir, "Folder of the definition files")->group("");
    app.add_option("log", options.log, "Recovery log (.KDX) to open");
    app.require_subcommand(0, 1);
    app.fallthrough();

    auto commands = AllCommands();
    std::vector<std::pair<CLI::App*, Command*>> subs;
    for (auto& command : commands) {
        CLI::App* sub = app.add_subcommand(command->name(), command->description());
        command->define(*sub);
        subs.emplace_back(sub, command.get());
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e, out, err);
        return code == 0 ? kExitDone : kExitUsage;
    }

    const auto answer = options.yes ? TerminalPrompt::Answer::Yes
                        : options.no ? TerminalPrompt::Answer::No
                        : inputIsTerminal ? TerminalPrompt::Answer::Ask
                                          : TerminalPrompt::Answer::No;
    TerminalPrompt prompt(in, err, answer);
    AppState state;
    state.prompt = &prompt;

    StartupPaths paths = DefaultStartupPaths();
    if (!options.programDir.empty()) {
        paths.programFolder = options.programDir;
        paths.dataFolders = {options.programDir};
    }
    // A missing definition file ends the program at once, with exit code 0.
    if (auto started = RunStartup(state, prompt, paths, options.log); !started) {
        prompt.message(started.error().message);
        return kExitDone;
    }

    state.deviceMap = BuildDeviceMap({options.sysRoot, options.devRoot, !options.noDevices, options.images,
                                      options.volumes});
    // Disk numbers end at 25 and letters at Z: say which images got none.
    const auto attached = state.deviceMap.entries();
    for (const auto* list : {&options.images, &options.volumes})
        for (const auto& image : *list)
            if (std::none_of(attached.begin(), attached.end(), [&](const DeviceEntry& e) { return e.linuxPath == image; })) {
                err << "Not attached, no free " << (list == &options.images ? "disk number" : "drive letter")
                    << ": " << image << '\n';
                return kExitUsage;
            }
    state.backend = ChooseSectorBackend();
    CliContext context{state, prompt, out, err, options};

    for (auto& [sub, command] : subs) {
        if (!sub->parsed()) continue;
        // A command that fails unexpectedly ends with a message, not a crash.
        try {
            return command->run(context);
        } catch (const std::exception& e) {
            err << "vantorell: " << command->name() << ": " << e.what() << '\n';
            return kExitFailure;
        }
    }
    // The lone path of a recovery log does what load-log does.
    if (!options.log.empty()) {
        try {
            return RunLoadLog(context, options.log);
        } catch (const std::exception& e) {
            err << "vantorell: " << e.what() << '\n';
            return kExitFailure;
        }
    }
    out << app.help();
    return kExitDone;
}

}  // namespace vantorell::cli
