#include "DeepTarget.h"

#include <ostream>

#include "Targets.h"
#include "fsrecovery/deep/DeepSearch.h"
#include "storage/FileSystemKind.h"

namespace vantorell::cli {

std::optional<int> PrepareDeepTarget(CliContext& context, const DeepTargetOptions& options, std::stop_token stop) {
    auto resolved = ResolveTarget(context, options.target, kModeDeepSearch, stop);
    if (!resolved) return ReportTargetError(context, resolved.error());
    AppState& state = context.state;
    std::string choice = options.fsName;
    if (choice.empty()) {
        // A whole disk gives the name of its first partition, or none.
        const bool wholeDisk = resolved->wholeDisk && resolved->diskNumber >= 0;
        const PartitionRow* row = wholeDisk && resolved->diskNumber < kMaxPhysicalDrives
                                      ? &state.partitionList[static_cast<std::size_t>(resolved->diskNumber)]
                                      : nullptr;
        if (row == nullptr) choice = DeepFileSystemChoice(state.target.fsName);
        else choice = row->count > 0 ? DeepFileSystemChoice(row->fsName[0]) : "Unknown";
    }
    if (choice == "Unknown") choice = DeepFileSystemChoice(FileSystemAtTargetStart(state));
    // A volume that begins with an exFAT boot sector is searched as exFAT,
    // whatever a guess by size said.
    if (options.fsName.empty() && FsKindOf(choice) != FsKind::Ntfs && FsKindOf(FileSystemAtTargetStart(state)) == FsKind::Exfat)
        choice = FsKindName(FsKind::Exfat);
    const std::uint64_t start = options.start.value_or(state.target.startSector);
    const std::uint64_t end = options.end.value_or(state.target.endSector);
    if (CheckDeepStart(std::to_string(start), std::to_string(end), choice, context.prompt) != DeepStartCheck::Ok)
        return kExitFailure;
    state.target.fsName = choice;
    state.target.modeName = kDeepSearchModeName;
    state.target.startSector = start;
    state.target.endSector = end;
    state.target.endByte = end * 512;
    return std::nullopt;
}

}  // namespace vantorell::cli
