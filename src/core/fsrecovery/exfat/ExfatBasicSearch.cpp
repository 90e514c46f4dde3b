/*
 * Runs the exFAT Basic Search. It clears the recovery tables and adds the miscellaneous row. It
 * then works out the volume parameters from the target range and scans folders into FolderTable
 * through one reader. Finally it places the folder rows into the result tree. Placement runs after
 * the reader is closed, whether or not the parameters were found. Rows are keyed by first cluster:
 * children of the root carry parent key 0, and orphans carry kMiscFolderKey.
 */
#include "fsrecovery/exfat/ExfatBasicSearch.h"

#include "common/Progress.h"
#include "common/Prompt.h"
#include "fsrecovery/exfat/ExfatDirectories.h"
#include "fsrecovery/exfat/ExfatParams.h"
#include "fsrecovery/fat/FatDirectories.h"
#include "fsrecovery/FolderTree.h"
#include "fsrecovery/ResultTree.h"
#include "fsrecovery/TreeAssembly.h"
#include "storage/DirectReader.h"

namespace vantorell {

void PlaceUnderRootAndMisc(ScanContext& state, ResultTree& tree, TreeItemId root, bool withCluster0Start) {
    // Rows whose parent key is 0 go directly under root.
    AddChildFolders(state, tree, 0, root, withCluster0Start);
    // The miscellaneous folder must match by both key and name, and only the first match takes the
    // orphans. If the tree holds no such folder, orphan rows are left for the later steps.
    for (const FolderNode& node : tree.nodes()) {
        if (node.key != kMiscFolderKey || node.name != kMiscFolderName) continue;
        AddChildFolders(state, tree, kMiscFolderKey, node.item, withCluster0Start);
        break;
    }
}

void PlaceExfatFolders(ScanContext& state, ResultTree& tree, ProgressSink& progress, std::stop_token abandon) {
    // The steps run in a fixed order: direct children of root and of the miscellaneous folder
    // first, then PlaceBreadthFirst, then PlaceLeftovers.
    const TreeItemId root = StartFolderPlacement(state, tree, progress);
    PlaceUnderRootAndMisc(state, tree, root, false);
    PlaceBreadthFirst(state, tree, progress, false, false, abandon, 0);
    PlaceLeftovers(state, tree, false);
}

void RunExfatBasicSearch(ScanContext& state, ResultTree& tree, ProgressSink& progress, Prompt& prompt,
                         std::stop_token stop, std::stop_token abandon, BasicSearchOutcome& outcome) {
    outcome.fat = true;
    RecoveryTable& folder = state.tables.folder;
    state.tables.folder.clear();
    state.tables.file.clear();
    state.tables.foundDir.clear();
    // The row is added after the clear and before the scan, so orphan rows with parent
    // kMiscFolderKey have a row to refer to.
    InsertMiscFolderRow(state);

    DirectReader reader;
    std::optional<ExfatParams> params;
    if (reader.open(state.deviceMap, state.devicePath).ok())
        params = ComputeExfatParams(reader, state.target.startSector, state.target.endSector);
    // A failed open and a failed parameter calculation take the same branch. The user is told, and
    // currentParams is reset to empty except for the file system name.
    if (!params) {
        prompt.message(kUnableToCalculateParams);
        outcome.paramsFailed = true;
        state.currentParams = VolumeParams{};
        state.currentParams.fsName = kExfatFsName;
    } else {
        outcome.paramsFromBootSector = true;
        state.computedParams = params->params;
        state.currentParams = params->params;
        // The volume reads through the reader opened above, so the reader stays open until the
        // scan returns.
        ExfatVolume volume(reader, state.currentParams);
        const ExfatFolderScan scan = ScanExfatFolders(volume, folder, progress, state.target.startSector, stop);
        outcome.directoriesFound = scan.directoriesFound;
        outcome.unreadable.add(scan.unreadable);
        // A stop that arrives after the scan's own last check still counts as stopped.
        outcome.stopped = scan.stopped || stop.stop_requested();
    }
    // The reader is closed in both branches before placement.
    reader.close();
    progress.counterText("");
    progress.statusText(kSearchingLostDirectories);
    PlaceExfatFolders(state, tree, progress, abandon);
}

}  // namespace vantorell
