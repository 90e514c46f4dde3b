#pragma once
// Loading a recovery log on the command line: the attached disks and drives
// are discovered (so the log's medium can be checked), the log's own mode is
// taken, and its tree rebuilt; the questions go through the prompt (--yes,
// --no or the terminal).
#include <optional>
#include <string>

#include "CliContext.h"
#include "fsrecovery/ResultTree.h"

namespace vantorell::cli {

// The log's mode (1 Basic Search, 2 Deep Search) after a successful load;
// nothing after a refusal or a damaged log (its message was shown).
std::optional<int> LoadLogForCli(CliContext& context, const std::string& path, ResultTree& tree);

// `load-log FILE` and the lone log path: loads and prints the tree as
// `basic` and `deep` do.
int RunLoadLog(CliContext& context, const std::string& path);

}  // namespace vantorell::cli
