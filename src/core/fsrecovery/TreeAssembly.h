#pragma once
// Turns the folders of FolderTable into the result tree: orphans go to
// "QTX_Miscellaneous", the rest are placed breadth-first under "Root" by their
// parent links. The pieces here serve FAT and NTFS alike.
#include <cstdint>
#include <stop_token>

#include "app/AppState.h"

namespace vantorell {

class ProgressSink;
class ResultTree;

// Sorts FolderTable by "self" and re-parents every row whose parent is not
// rootKey and is no row's "self" to the miscellaneous folder.
void OrphanFix(AppState& state, std::uint64_t rootKey, ProgressSink& progress);

// Moves every FolderTable row whose parent is key into the tree under item.
// The table must be sorted by "parent". withCluster0Start carries the
// "Cluster0Start" column into the nodes (Deep Search). Returns the rows moved.
std::size_t AddChildFolders(AppState& state, ResultTree& tree, std::uint64_t key, TreeItemId item,
                            bool withCluster0Start = false);

// Breadth-first placement: walks the folder node list from fromNode (it grows
// while it is walked) and adds each node's children, until the list ends or
// FolderTable is empty. skipRepeatedKeys visits consecutive nodes with the
// same key once (NTFS).
void PlaceBreadthFirst(AppState& state, ResultTree& tree, ProgressSink& progress, bool skipRepeatedKeys,
                       bool withCluster0Start, std::stop_token abandon = {}, std::size_t fromNode = 0);

// Inserts the rows left in FolderTable under the "QTX_Miscellaneous" node (keys
// already in the tree add nothing), then clears FolderTable.
void PlaceLeftovers(AppState& state, ResultTree& tree, bool withCluster0Start);

// The first steps of a Basic Search placement: the orphan fix with root key
// 0, the table sorted by "parent", a cleared tree (and TreeIndexTable) with
// "Root", the status "Storing Directory Information. Please wait...".
// Returns "Root".
TreeItemId StartFolderPlacement(AppState& state, ResultTree& tree, ProgressSink& progress);

// The whole placement of a FAT Basic Search, after ScanLostFatDirectories:
// orphan fix, root naming and root children, breadth-first placement,
// leftovers, and the naming pass that names every folder's children from its
// directory. abandon ends it early (the window is going away); it is not the
// user's Stop, which places what was found.
void PlaceFatFolders(AppState& state, ResultTree& tree, ProgressSink& progress, std::stop_token abandon = {});

// The same placement for one volume of a Deep Search, into a tree that keeps
// "Root" and the folders of the volumes placed before: the current parameters
// are this volume's, every folder carries its "Cluster0Start", and only the
// folders of this volume are walked and named.
void PlaceFatVolumeFolders(AppState& state, ResultTree& tree, ProgressSink& progress, std::stop_token abandon = {});

}  // namespace vantorell
