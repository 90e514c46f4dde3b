#pragma once
// What every command of the command line gets: the application state with the
// attached devices, the prompt that answers the system's questions, the
// output streams and the global options.
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "app/AppState.h"
#include "common/Prompt.h"

namespace vantorell::cli {

// Exit codes.
constexpr int kExitDone = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// Finished, but unreadable sectors were skipped or saved files were cut
// short or zero-filled: what the command gives is incomplete.
constexpr int kExitIncomplete = 3;
constexpr int kExitInterrupted = 130;  // Ctrl-C, as a shell reports SIGINT

struct GlobalOptions {
    std::vector<std::string> images;   // --image: whole-disk images
    std::vector<std::string> volumes;  // --volume: volume images
    std::vector<std::string> maps;     // --map: the imaging maps of the --image files, in their order
    bool noDevices = false;            // --no-devices
    bool wholeDisk = false;            // --whole-disk: a disk target is the bare disk
    bool json = false;                 // --json: one JSON document per command
    bool jsonLines = false;            // --json-lines: one JSON object per line, as results come
    bool quiet = false;                // --quiet: no progress on standard error
    bool errorIsTerminal = false;      // standard error is a terminal: progress as a bar
    bool inputIsTerminal = false;      // standard input is a terminal: questions are asked
    std::istream* input = nullptr;     // where answers are read
    bool yes = false;                  // --yes
    bool no = false;                   // --no
    std::string programDir;            // --program-dir (tests): where the definition files lie
    std::string log;                   // the recovery log named on the command line
};

struct CliContext {
    AppState& state;
    Prompt& prompt;
    std::ostream& out;
    std::ostream& err;
    GlobalOptions& options;

    // Prints a JSON document (with --json).
    void printJson(const nlohmann::json& document) const;
    // --json or --json-lines.
    bool jsonOutput() const { return options.json || options.jsonLines; }
};

// One subcommand: it declares its options on its own CLI11 subcommand and
// runs once the device map is built.
class Command {
public:
    virtual ~Command() = default;
    virtual const char* name() const = 0;
    virtual const char* description() const = 0;
    virtual void define(CLI::App& sub) = 0;
    virtual int run(CliContext& context) = 0;
    // Carving reads the definition files; a command that does not is not
    // stopped by their absence.
    virtual bool needsDefinitions() const { return false; }
};

// Every subcommand of the program, in the order --help lists them.
std::vector<std::unique_ptr<Command>> AllCommands();

// Runs the command line; returns the exit code. Streams and standard input
// are parameters so tests can run it in-process.
int RunCli(int argc, const char* const* argv, std::ostream& out, std::ostream& err, std::istream& in,
           bool inputIsTerminal, bool errorIsTerminal = false);

}  // namespace vantorell::cli
