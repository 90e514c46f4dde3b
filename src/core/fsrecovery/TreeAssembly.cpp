#include "fsrecovery/TreeAssembly.h"

#include <algorithm>
#include <map>

#include "common/Progress.h"
#include "common/Text.h"
#include "fsrecovery/fat/FatDirectories.h"
#include "fsrecovery/fat/FatNames.h"
#include "fsrecovery/fat/FatRecords.h"
#include "fsrecovery/FolderTree.h"
#include "fsrecovery/RecoveryTables.h"
#include "fsrecovery/ResultTree.h"

namespace vantorell {
namespace {

// First row of the run whose column equals value, in a table sorted by it.
std::optional<std::size_t> LowerBound(const RecoveryTable& table, std::size_t column, std::int32_t value) {
    std::size_t low = 0;
    std::size_t high = table.rowCount();
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (table.cellInt32(mid, column) < value) low = mid + 1;
        else high = mid;
    }
    if (low < table.rowCount() && table.cellInt32(low, column) == value) return low;
    return std::nullopt;
}

FolderInsert RowToInsert(const std::vector<std::string>& row, TreeItemId parent, std::uint64_t parentKey,
                         bool withCluster0Start) {
    FolderInsert insert;
    insert.parent = parent;
    insert.name = row[folder_col::Name];
    insert.key = static_cast<std::uint32_t>(ParseCellInt32(row[folder_col::Self]));
    insert.parentKey = parentKey;
    insert.date = ParseInt64(row[folder_col::Date]);
    insert.time = ParseInt64(row[folder_col::Time]);
    insert.deleted = row[folder_col::Deleted] == "1";
    if (withCluster0Start) insert.cluster0Start = static_cast<std::uint64_t>(ParseInt64(row[folder_col::Cluster0Start]));
    return insert;
}

// Reads the root directory and names the FolderTable rows of the root's
// children (the table is sorted by "parent", so they come first): each row
// from the best entry with its cluster, a live folder entry before a deleted
// one, a folder entry before any other; the entry decides the deleted flag.
void NameRootChildren(ScanContext& state) {
    RecoveryTable& folder = state.tables.folder;
    std::map<std::uint32_t, FatDirItem> best;
    auto rank = [](const FatDirItem& e) { return e.entry.isDirectory() ? (e.deleted ? 1 : 0) : 2; };
    for (FatDirItem& item : ReadFatDirectory(state, 0)) {
        const auto found = best.find(item.firstCluster);
        if (found == best.end() || rank(item) < rank(found->second)) best[item.firstCluster] = std::move(item);
    }
    for (std::size_t row = 0; row < folder.rowCount() && folder.cellInt32(row, folder_col::Parent) == 0; ++row) {
        const auto found = best.find(static_cast<std::uint32_t>(folder.cellInt32(row, folder_col::Self)));
        if (found == best.end()) continue;
        folder.setCell(row, folder_col::Name, found->second.name);
        folder.setCell(row, folder_col::Deleted, found->second.deleted ? "1" : "");
    }
}

}  // namespace

void OrphanFix(ScanContext& state, std::uint64_t rootKey, ProgressSink& progress) {
    RecoveryTable& folder = state.tables.folder;
    folder.sortByNumber(folder_col::Self);
    const std::size_t rows = folder.rowCount();
    progress.progressRange(rows);
    const auto root = static_cast<std::int32_t>(rootKey);
    const std::string miscKey = Format("%lu", static_cast<unsigned long>(kMiscFolderKey));
    for (std::size_t row = 0; row < rows; ++row) {
        if ((row & 255) == 0) progress.progressValue(row);
        const std::int32_t parent = folder.cellInt32(row, folder_col::Parent);
        if (parent == root) continue;
        if (!LowerBound(folder, folder_col::Self, parent)) folder.setCell(row, folder_col::Parent, miscKey);
    }
    progress.progressValue(rows);
}

std::size_t AddChildFolders(ScanContext& state, ResultTree& tree, std::uint64_t key, TreeItemId item,
                            bool withCluster0Start) {
    RecoveryTable& folder = state.tables.folder;
    const auto wanted = static_cast<std::int32_t>(key);
    const auto start = LowerBound(folder, folder_col::Parent, wanted);
    if (!start) return 0;
    std::size_t end = *start;
    while (end < folder.rowCount() && folder.cellInt32(end, folder_col::Parent) == wanted) ++end;
    for (std::size_t row = *start; row < end; ++row) {
        auto cells = folder.row(row);
        if (cells[folder_col::Type] != "FOLDER") continue;
        if (cells[folder_col::Name].empty()) cells[folder_col::Name] = state.placeholders.next();
        InsertFolderItem(state.tables.treeIndex, tree, RowToInsert(cells, item, key, withCluster0Start));
    }
    // The whole run goes at once: none is skipped, later rows move up.
    folder.deleteRows(*start, end - *start);
    return end - *start;
}

void PlaceBreadthFirst(ScanContext& state, ResultTree& tree, ProgressSink& progress, bool skipRepeatedKeys,
                       bool withCluster0Start, std::stop_token abandon, std::size_t fromNode) {
    RecoveryTable& folder = state.tables.folder;
    progress.progressRange(tree.folderCount() + folder.rowCount());
    // The table is sorted by "parent": each node's children are one run of
    // rows, found by binary search. Placed rows are marked and leave the
    // table together at the end, so a large heap of folders costs no
    // deletion per parent.
    const std::size_t rows = folder.rowCount();
    std::vector<std::int32_t> parents(rows);
    for (std::size_t row = 0; row < rows; ++row) parents[row] = folder.cellInt32(row, folder_col::Parent);
    std::vector<bool> placed(rows, false);
    std::size_t left = rows;
    std::optional<std::uint64_t> previousKey;
    for (std::size_t index = fromNode; index < tree.nodeCount(); ++index) {
        if (left == 0 || abandon.stop_requested()) break;
        const FolderNode node = tree.node(index);
        progress.progressValue(index + 1);
        if (skipRepeatedKeys && previousKey && *previousKey == node.key) continue;
        previousKey = node.key;
        const auto wanted = static_cast<std::int32_t>(node.key);
        for (auto it = std::lower_bound(parents.begin(), parents.end(), wanted); it != parents.end() && *it == wanted;
             ++it) {
            const auto row = static_cast<std::size_t>(it - parents.begin());
            if (placed[row]) continue;
            placed[row] = true;
            --left;
            auto cells = folder.row(row);
            if (cells[folder_col::Type] != "FOLDER") continue;
            if (cells[folder_col::Name].empty()) cells[folder_col::Name] = state.placeholders.next();
            InsertFolderItem(state.tables.treeIndex, tree, RowToInsert(cells, node.item, node.key, withCluster0Start));
        }
    }
    folder.deleteMarkedRows(placed);
}

void PlaceLeftovers(ScanContext& state, ResultTree& tree, bool withCluster0Start) {
    RecoveryTable& folder = state.tables.folder;
    TreeItemId misc = kNoTreeItem;
    for (const FolderNode& node : tree.nodes()) {
        if (node.name == kMiscFolderName) {
            misc = node.item;
            break;
        }
    }
    if (misc != kNoTreeItem) {
        for (std::size_t row = 0; row < folder.rowCount(); ++row) {
            const auto cells = folder.row(row);
            InsertFolderItem(state.tables.treeIndex, tree, RowToInsert(cells, misc, kMiscFolderKey, withCluster0Start));
        }
    }
    folder.clear();
}

namespace {

// Steps shared by the placement of Basic Search and of one Deep Search
// volume, from the root's children on; the table is sorted by "parent".
void PlaceFromRoot(ScanContext& state, ResultTree& tree, ProgressSink& progress, TreeItemId root, bool deep,
                   std::stop_token abandon) {
    RecoveryTable& folder = state.tables.folder;
    const std::size_t firstNode = tree.nodeCount();
    NameRootChildren(state);
    for (std::size_t row = 0; row < folder.rowCount() && folder.cellInt32(row, folder_col::Parent) == 0; ++row) {
        InsertFolderItem(state.tables.treeIndex, tree, RowToInsert(folder.row(row), root, 0, deep));
    }
    // A folder of its own for every further folder entry at a root child's
    // cluster (one volume's root only: in Deep Search, Root holds several).
    if (!deep) NameChildFoldersOf(state, tree, root, abandon);
    tree.setText(tree.firstItem(), kRootItemText);

    PlaceBreadthFirst(state, tree, progress, false, deep, abandon, firstNode);
    PlaceLeftovers(state, tree, deep);

    // The naming pass: what expanding each folder once does in the browser.
    const std::size_t nodes = tree.nodeCount();
    progress.progressRange(nodes);
    for (std::size_t index = firstNode; index < nodes; ++index) {
        if (abandon.stop_requested()) break;
        const FolderNode node = tree.node(index);
        progress.progressValue(index + 1);
        const bool hasChildren = !tree.children(node.item).empty();
        if (!hasChildren && tree.text(node.item).find("DIR") == std::string::npos) continue;
        NameChildFoldersOf(state, tree, node.item, abandon);
        tree.setNodeExpandedForNaming(index, true);
    }
}

}  // namespace

TreeItemId StartFolderPlacement(ScanContext& state, ResultTree& tree, ProgressSink& progress) {
    progress.progressValue(0);
    OrphanFix(state, 0, progress);
    state.tables.folder.sortByNumber(folder_col::Parent);
    tree.clear();
    state.tables.treeIndex.clear();
    const TreeItemId root = InsertRootItem(tree);
    progress.counterText("");
    progress.statusText("Storing Directory Information. Please wait...");
    return root;
}

void PlaceFatFolders(ScanContext& state, ResultTree& tree, ProgressSink& progress, std::stop_token abandon) {
    const TreeItemId root = StartFolderPlacement(state, tree, progress);
    PlaceFromRoot(state, tree, progress, root, false, abandon);
}

void PlaceFatVolumeFolders(ScanContext& state, ResultTree& tree, ProgressSink& progress, std::stop_token abandon) {
    RecoveryTable& folder = state.tables.folder;
    progress.progressValue(0);
    OrphanFix(state, 0, progress);
    folder.sortByNumber(folder_col::Parent);
    const TreeItemId root = EnsureRootItem(tree);
    progress.counterText("");
    progress.statusText("Storing Directory Information. Please wait...");
    PlaceFromRoot(state, tree, progress, root, true, abandon);
}

}  // namespace vantorell
