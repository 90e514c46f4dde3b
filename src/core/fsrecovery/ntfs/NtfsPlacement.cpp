#include "fsrecovery/ntfs/NtfsPlacement.h"

#include <algorithm>
#include <vector>

#include "fsrecovery/ScanContext.h"
#include "common/Progress.h"
#include "common/Text.h"
#include "fsrecovery/FolderTree.h"
#include "fsrecovery/ResultTree.h"
#include "fsrecovery/TreeAssembly.h"
#include "fsrecovery/ntfs/MftRecord.h"
#include "fsrecovery/ntfs/MftWalk.h"

namespace vantorell {

namespace {

// Re-parents to "QTX_Miscellaneous" every row whose parent is neither the
// root, nor a folder the walk put in the tree, nor another row. (A parent in
// the tree counts: the folder met before its parent lands under it.)
void NtfsOrphanFix(ScanContext& state, ProgressSink& progress) {
    RecoveryTable& folders = state.tables.folder;
    folders.sortByNumber(folder_col::Self);
    const std::size_t rows = folders.rowCount();
    std::vector<std::int32_t> selves(rows);
    for (std::size_t row = 0; row < rows; ++row) selves[row] = folders.cellInt32(row, folder_col::Self);
    progress.progressRange(rows);
    for (std::size_t row = 0; row < rows; ++row) {
        progress.progressValue(row);
        const std::int32_t parent = folders.cellInt32(row, folder_col::Parent);
        if (parent == static_cast<std::int32_t>(kMftRootRecord) || parent == static_cast<std::int32_t>(kMiscFolderKey))
            continue;
        if (std::binary_search(selves.begin(), selves.end(), parent)) continue;
        if (state.tables.treeIndex.findFirstCell(Format("%d", parent))) continue;
        folders.setCell(row, folder_col::Parent, Format("%lu", static_cast<unsigned long>(kMiscFolderKey)));
    }
}

}  // namespace

void PlaceNtfsFolders(ScanContext& state, ResultTree& tree, ProgressSink& progress, bool withCluster0Start,
                      std::stop_token abandon) {
    RecoveryTable& folders = state.tables.folder;
    const TreeItemId root = EnsureRootItem(tree);
    if (folders.rowCount() == 0) {
        if (tree.children(root).empty()) InsertNtfsMiscFolder(state, tree);
        return;
    }
    NtfsOrphanFix(state, progress);
    progress.statusText(kStoringDirectoryInformation);
    folders.sortByNumber(folder_col::Parent);

    // The orphans' folder must be there before the breadth-first pass reaches it.
    if (!state.tables.treeIndex.findFirstCell(Format("%lu", static_cast<unsigned long>(kMiscFolderKey))))
        InsertNtfsMiscFolder(state, tree);
    // Root pass: the folders whose parent is the root record.
    AddChildFolders(state, tree, kMftRootRecord, root, withCluster0Start);
    tree.setExpanded(root, true);
    tree.setText(root, kRootItemText);

    PlaceBreadthFirst(state, tree, progress, true, withCluster0Start, abandon);
    PlaceLeftovers(state, tree, withCluster0Start);
    folders.clear();
    // Deleted folders are shown as deleted, whichever way they entered the tree.
    for (const FolderNode& node : tree.nodes())
        if (node.deleted) tree.setDeleted(node.item, true);
}

}  // namespace vantorell
