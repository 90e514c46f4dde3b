#pragma once
// The scan target of a Deep Search named on the command line: the target's
// stretch narrowed by --start/--end, the file system from --fs or else from
// the target.
#include <optional>
#include <stop_token>
#include <string>

#include "CliContext.h"

namespace vantorell::cli {

struct DeepTargetOptions {
    std::string target;
    std::optional<std::uint64_t> start;
    std::optional<std::uint64_t> end;
    std::string fsName;  // empty: from the target
};

// Resolves the target and fills AppState::target for a Deep Search (every
// file system unless --fs narrows it). The exit code (after the message on
// standard error, a JSON object with --json) when no scan may start. A
// partition search of a bare disk ends on `stop`.
std::optional<int> PrepareDeepTarget(CliContext& context, const DeepTargetOptions& options, std::stop_token stop = {});

}  // namespace vantorell::cli
