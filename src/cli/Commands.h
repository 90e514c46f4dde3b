/*
 * Declares one factory per subcommand, each returning a fresh heap-owned Command; AllCommands in
 * CommandList.cpp calls every one of them once to build the command list.
 */
#pragma once
// The factories of the subcommands, one source file each.
#include <memory>

#include "CliContext.h"

namespace vantorell::cli {

std::unique_ptr<Command> MakeDrivesCommand();
std::unique_ptr<Command> MakeSearchPartitionsCommand();
std::unique_ptr<Command> MakeBasicCommand();
std::unique_ptr<Command> MakeDeepCommand();
std::unique_ptr<Command> MakeLoadLogCommand();
std::unique_ptr<Command> MakePhotoCommand();
std::unique_ptr<Command> MakeVideoCommand();
std::unique_ptr<Command> MakeSignatureCommand();
std::unique_ptr<Command> MakeExtractCommand();
std::unique_ptr<Command> MakeImageCommand();

}  // namespace vantorell::cli
