/*
 * Runs Basic Search on a named target for the command line. It resolves the target, and makes sure
 * the file-system name is one the search reads, falling back to the boot sector at the target's
 * start when it is not. It then runs the scan with progress and a folder count on standard error.
 * An exit code is returned only on failure; otherwise the outcome and whether it was interrupted
 * are left in run.
 */
#include "SearchRun.h"

#include <stop_token>

#include "CliOutput.h"
#include "ProgressReporter.h"
#include "Targets.h"
#include "storage/FileSystemKind.h"

namespace vantorell::cli {

bool IsReadableFileSystem(const std::string& fsName) {
    const FsKind kind = FsKindOf(fsName);
    // FAT variants, NTFS and exFAT are accepted. Every other kind is refused by RunSearchOn.
    return IsFat(kind) || kind == FsKind::Ntfs || kind == FsKind::Exfat;
}

std::optional<int> RunSearchOn(CliContext& context, const std::string& target, SearchRun& run, std::stop_token stop) {
    auto resolved = ResolveTarget(context, target, kModeBasicSearch, stop);
    if (!resolved) return ReportTargetError(context, resolved.error());
    AppState& state = context.state;
    // When the tree's name is not readable, the first sector of the target decides. For example,
    // an item named "Unknown" whose first sector holds a FAT32 boot record becomes "FAT32".
    if (!IsReadableFileSystem(state.target.fsName)) state.target.fsName = FileSystemAtTargetStart(state);
    if (!IsReadableFileSystem(state.target.fsName)) return ReportError(context, kExitFailure, NoFileSystemMessage(target));

    ProgressReporter reporter(context.err, ProgressReporter::StyleFor(context.options));
    // Printed before any bar exists, as a plain line.
    reporter.line("Validating Partition ...");
    ScanProgress progress(reporter);
    // Captures state by reference and counts the folder table's rows on every push. Zero gives an
    // empty text, so nothing is shown beside the bar.
    progress.setFoundText([&state] {
        const auto rows = state.tables.folder.rowCount();
        return rows ? std::to_string(rows) + " folders found" : std::string();
    });
    // A stop ends the scan; the folders found so far are placed.
    run.outcome = RunBasicSearch(state, run.tree, progress, context.prompt, stop);
    // Ends the bar's line before any error message is printed. The destructor then adds nothing.
    reporter.finish();
    // Read after the scan returns, so a stop during the scan marks the run as partial.
    run.interrupted = stop.stop_requested();
    if (run.outcome.paramsFailed)
        return ReportError(context, kExitFailure, NoFileSystemMessage(target) + " (its FAT parameters could not be worked out)");
    return std::nullopt;
}

}  // namespace vantorell::cli
