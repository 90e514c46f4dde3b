/*
 * Runs the NTFS branch of the Basic Search. It computes the volume parameters, first running a
 * partition search if they ask for one, and loads the MFT extents. It then walks the MFT into the
 * tree and tables, places the folders found before their parents, reports torn records and expands
 * Root. currentParams must be set before the extents are loaded and the walk runs, since both read
 * it.
 */
#include "fsrecovery/ntfs/NtfsBasicSearch.h"

#include "fsrecovery/ScanContext.h"
#include "common/Progress.h"
#include "common/Text.h"
#include "fsrecovery/FolderTree.h"
#include "fsrecovery/ResultTree.h"
#include "fsrecovery/ntfs/MftExtents.h"
#include "fsrecovery/ntfs/NtfsParams.h"
#include "fsrecovery/ntfs/NtfsPlacement.h"

namespace vantorell {

namespace {
constexpr const char* kSearchingLostDirectoriesText = "Searching Lost Directories. Please wait...";
constexpr const char* kTornRecordsText = "%llu damaged MFT records were skipped (partly written).";
constexpr const char* kTornRecordText = "1 damaged MFT record was skipped (partly written).";
}

NtfsBasicSearchOutcome RunNtfsBasicSearch(ScanContext& state, ResultTree& tree, ProgressSink& progress, Prompt&,
                                          std::stop_token stop, const PartitionSearchRunner& partitionSearch) {
    NtfsBasicSearchOutcome outcome;
    const NtfsParamsOutcome params = ComputeNtfsParams(state);
    outcome.paramsOk = params.ok;
    // partitionSearch is called only when the parameters ask for it and a runner was given; the
    // call blocks until it returns.
    if (params.wantsPartitionSearch && partitionSearch) {
        partitionSearch(state, stop);
        outcome.waitedForPartitionSearch = true;
    }

    // Without parameters the current set stays empty and no MFT is found.
    state.currentParams = params.ok ? state.computedParams : VolumeParams{};
    // fsName always comes from the target. An endSector of 0, as in the empty set left after
    // failed parameters, is taken from the target too.
    state.currentParams.fsName = state.target.fsName;
    if (state.currentParams.endSector == 0) state.currentParams.endSector = state.target.endSector;

    MftExtents extents;
    if (params.ok) {
        // This loads from mftStart; when that gives no extents and a mirror sector is known, the
        // mirror is tried.
        extents = LoadMftExtents(state, state.currentParams.mftStart);
        // Record 0 of the mirror describes the same MFT when the MFT's first sector is gone.
        if (extents.empty() && state.currentParams.mftMirror != 0)
            extents = LoadMftExtents(state, state.currentParams.mftMirror);
    }
    // With no extents, WalkMft visits no record.
    outcome.extents = extents.size();

    tree.clear();
    InsertRootItem(tree);
    outcome.walk = WalkMft(state, tree, extents, stop, progress);

    progress.statusText(kSearchingLostDirectoriesText);
    PlaceNtfsFolders(state, tree, progress);
    // One torn record gets the singular text; two or more get the count.
    if (outcome.walk.tornRecords == 1)
        progress.statusText(kTornRecordText);
    else if (outcome.walk.tornRecords != 0)
        progress.statusText(Format(kTornRecordsText, static_cast<unsigned long long>(outcome.walk.tornRecords)));
    const TreeItemId root = EnsureRootItem(tree);
    tree.setExpanded(root, true);
    return outcome;
}

}  // namespace vantorell
