/*
 * Turns the command-line Deep Search options into AppState::target: it resolves the named target,
 * then sets its sector range and file system choice from --start, --end and --fs. Callers run it
 * before RunDeepSearch.
 */
#include "DeepTarget.h"

#include <ostream>

#include "CliOutput.h"
#include "Targets.h"
#include "fsrecovery/deep/DeepSearch.h"
#include "storage/FileSystemKind.h"

namespace vantorell::cli {

std::optional<int> PrepareDeepTarget(CliContext& context, const DeepTargetOptions& options, std::stop_token stop) {
    // The defaults below read state.target only after this resolution.
    auto resolved = ResolveTarget(context, options.target, kModeDeepSearch, stop);
    if (!resolved) {
        return ReportTargetError(context, resolved.error());
    }
    AppState& state = context.state;
    // Without --fs every file system is looked for: a card re-formatted to
    // another file system holds the older volume too.
    const std::string choice = options.fsName.empty() ? std::string(kAllFileSystems) : options.fsName;
    // An unset --start or --end keeps the resolved target's own first or last sector.
    const std::uint64_t start = options.start.value_or(state.target.startSector);
    const std::uint64_t end = options.end.value_or(state.target.endSector);
    // An empty or reversed range is a usage error, for example --start 5000 --end 5000, and
    // nothing in the state is changed.
    if (start >= end) {
        return ReportError(context, kExitUsage, kEndSectorNotAboveStart);
    }
    // The state is written only after every check has passed.
    state.target.fsName = choice;
    state.target.modeName = kDeepSearchModeName;
    state.target.startSector = start;
    state.target.endSector = end;
    // The byte end is the end sector times 512; for example, 4196351 gives 2148531712.
    state.target.endByte = end * 512;
    return std::nullopt;
}

}  // namespace vantorell::cli
