#pragma once
// The NTFS branch of the Basic Search scan: parameters, MFT extents, the
// record walk and the placement of the folders met before their parents.
#include <functional>
#include <stop_token>

#include "fsrecovery/ntfs/MftWalk.h"

namespace vantorell {

struct ScanContext;
class ProgressSink;
class Prompt;
class ResultTree;

// Runs the partition search of a whole disk and returns when it has ended.
using PartitionSearchRunner = std::function<void(ScanContext&, std::stop_token)>;

struct NtfsBasicSearchOutcome {
    bool paramsOk = false;
    bool waitedForPartitionSearch = false;
    std::size_t extents = 0;
    MftWalkSummary walk;
};

// The branch from the parameters to the expanded Root. The user's Stop (the
// stop token) ends the walk before the next record; what was visited so far
// is placed before the function returns. With no MFT the tree keeps "Root"
// and "QTX_Miscellaneous". When the parameters fail on a whole disk without
// partitions, `partitionSearch` (if given) runs first, as the scan waits for it.
NtfsBasicSearchOutcome RunNtfsBasicSearch(ScanContext& state, ResultTree& tree, ProgressSink& progress, Prompt& prompt,
                                          std::stop_token stop, const PartitionSearchRunner& partitionSearch = {});

}  // namespace vantorell
