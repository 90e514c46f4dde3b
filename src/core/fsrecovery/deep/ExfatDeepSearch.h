#pragma once
// The exFAT branch of Deep Search: every sector of the range is tested for
// exFAT boot sectors (main or backup region) and for sectors that begin with
// a valid directory entry set; each volume found gets a VolumeTable row
// ("PartType" "exFAT"), and its folders (walked from its root, and those
// directories found in its cluster heap that no walk reached, under
// "QTX_Miscellaneous") are placed in the tree with its Cluster0Start.
#include <stop_token>

#include "fsrecovery/deep/DeepSearch.h"

namespace vantorell {

void RunExfatDeepSearch(AppState& state, ResultTree& tree, ProgressSink& progress, std::stop_token stop,
                        const DeepSearchOptions& options, DeepSearchOutcome& outcome);

}  // namespace vantorell
