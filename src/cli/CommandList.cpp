/*
 * Gathers one instance of each subcommand, built by its factory, into a single list that the
 * caller owns.
 */
#include "CliContext.h"
#include "Commands.h"

namespace vantorell::cli {

// The commands come back in push order, drives first and load-log last; a new subcommand needs its
// factory declared in Commands.h and a push here.
std::vector<std::unique_ptr<Command>> AllCommands() {
    std::vector<std::unique_ptr<Command>> commands;
    commands.push_back(MakeDrivesCommand());
    commands.push_back(MakeSearchPartitionsCommand());
    commands.push_back(MakeBasicCommand());
    commands.push_back(MakeDeepCommand());
    commands.push_back(MakePhotoCommand());
    commands.push_back(MakeVideoCommand());
    commands.push_back(MakeSignatureCommand());
    commands.push_back(MakeExtractCommand());
    commands.push_back(MakeImageCommand());
    commands.push_back(MakeLoadLogCommand());
    return commands;
}

}  // namespace vantorell::cli
