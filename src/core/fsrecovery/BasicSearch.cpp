/*
 * Runs the Basic Search by choosing a branch from the target's file-system kind. A FAT volume
 * takes its parameters from the boot sector or has them solved, then gets a lost-directory scan
 * and folder placement. exFAT and NTFS go to their own engines, and NTFS uses the caller's branch
 * when one is given. Each branch records its flags, counts and unreadable sectors in one outcome.
 * The shared ScanContext carries the parameters and tables from step to step.
 */
#include "fsrecovery/BasicSearch.h"

#include "common/Progress.h"
#include "common/Prompt.h"
#include "fsrecovery/exfat/ExfatBasicSearch.h"
#include "fsrecovery/exfat/ExfatParams.h"
#include "fsrecovery/fat/FatDirectories.h"
#include "fsrecovery/fat/FatParams.h"
#include "fsrecovery/FolderTree.h"
#include "fsrecovery/ResultTree.h"
#include "fsrecovery/TreeAssembly.h"
#include "fsrecovery/ntfs/NtfsBasicSearch.h"

namespace vantorell {
namespace {

// computedParams is copied into currentParams only when the parameters are known, and the scan
// runs only then. Placement runs whether or not the parameters are known.
void RunFatBranch(ScanContext& state, ResultTree& tree, ProgressSink& progress, Prompt& prompt, std::stop_token stop,
                  const BasicSearchOptions& options, bool paramsOk, BasicSearchOutcome& outcome) {
    outcome.fat = true;
    outcome.paramsFromBootSector = paramsOk;
    bool failed = false;
    if (!paramsOk) {
        progress.statusText(kCalculatingPartitionParams);
        // A failed solve after Stop counts as stopped, not as a failure. The user sees the message
        // only when the solver gave up without being stopped.
        if (SolveFatParams(state, progress, stop)) {
            outcome.paramsSolved = true;
        } else if (stop.stop_requested()) {
            outcome.stopped = true;
            failed = true;
        } else {
            prompt.message(kUnableToCalculateParams);
            outcome.paramsFailed = true;
            failed = true;
        }
        progress.statusText("");
    }
    // Without parameters nothing of an earlier scan may be read as this volume's.
    state.currentParams = failed ? VolumeParams{} : state.computedParams;
    // The parameters may have told FAT12 from FAT16 by the cluster count.
    if (failed || state.currentParams.fsName.empty()) state.currentParams.fsName = state.target.fsName;
    // An endSector of 0 means the end is unknown, so the target's end is used.
    if (state.currentParams.endSector == 0) state.currentParams.endSector = state.target.endSector;

    if (!failed) {
        // The scan's own stop joins any stop recorded during the parameter solve.
        const LostDirectoryScan scan = ScanLostFatDirectories(state, progress, stop);
        outcome.directoriesFound = scan.directoriesFound;
        outcome.unreadable.add(scan.unreadable);
        outcome.stopped = outcome.stopped || scan.stopped;
    } else {
        // Placement of an empty heap still gives "Root" and the miscellaneous folder.
        state.tables.folder.clear();
        InsertMiscFolderRow(state);
    }
    progress.counterText("");
    progress.statusText(kSearchingLostDirectories);
    // Placement watches only the abandon token, not `stop`, so folders found before the user's
    // Stop are still placed.
    PlaceFatFolders(state, tree, progress, options.abandon);
}

}  // namespace

BasicSearchOutcome RunBasicSearch(ScanContext& state, ResultTree& tree, ProgressSink& progress, Prompt& prompt,
                                  std::stop_token stop, const BasicSearchOptions& options) {
    BasicSearchOutcome outcome;
    progress.statusText("");
    const FsKind kind = state.target.kind();
    if (IsFat(kind)) {
        // False means the boot sector gave no usable parameters, so RunFatBranch will try to solve
        // them.
        const bool paramsOk = ComputeFatParams(state);
        RunFatBranch(state, tree, progress, prompt, stop, options, paramsOk, outcome);
    } else if (kind == FsKind::Exfat) {
        RunExfatBasicSearch(state, tree, progress, prompt, stop, options.abandon, outcome);
    } else if (kind == FsKind::Ntfs) {
        // A caller-given branch reports nothing back, so for it the outcome holds only `stopped`.
        if (options.ntfsBranch)
            options.ntfsBranch(state, tree, progress, prompt, stop);
        else {
            const NtfsBasicSearchOutcome ntfs = RunNtfsBasicSearch(state, tree, progress, prompt, stop);
            outcome.unreadable.add(ntfs.walk.unreadable);
            outcome.tornRecords = ntfs.walk.tornRecords;
        }
        // Stopped is read from the token after the branch returns, whichever NTFS branch ran.
        outcome.stopped = stop.stop_requested();
    }
    // Final steps.
    if (tree.empty()) InsertRootItem(tree);
    // Any branch that left the tree empty gets at least the root item before returning.
    return outcome;
}

}  // namespace vantorell
