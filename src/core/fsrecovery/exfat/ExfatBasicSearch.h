#pragma once
// The exFAT branch of Basic Search: the parameters from the boot region, the
// folder scan, and the placement of the folders under "Root" (names come
// with the scan; orphans go under "QTX_Miscellaneous").
#include <stop_token>

#include "fsrecovery/BasicSearch.h"

namespace vantorell {

void RunExfatBasicSearch(ScanContext& state, ResultTree& tree, ProgressSink& progress, Prompt& prompt,
                         std::stop_token stop, std::stop_token abandon, BasicSearchOutcome& outcome);

// The first placement step of a volume's rows (sorted by "parent"): the
// root's children under root, the orphans under "QTX_Miscellaneous" (the
// row of the first volume, or the item already in the tree).
void PlaceUnderRootAndMisc(ScanContext& state, ResultTree& tree, TreeItemId root, bool withCluster0Start);

// Places the rows of FolderTable (filled by ScanExfatFolders, with the
// miscellaneous row) into a cleared tree.
void PlaceExfatFolders(ScanContext& state, ResultTree& tree, ProgressSink& progress, std::stop_token abandon = {});

}  // namespace vantorell
