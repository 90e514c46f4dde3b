#pragma once
// The exFAT branch of Deep Search: every sector of the range is tested for
// exFAT boot sectors (main or backup region) and for sectors that begin with
// a valid directory entry set; each volume found gets a VolumeTable row
// ("PartType" "exFAT"), and its folders (walked from its root, and those
// directories found in its cluster heap that no walk reached, under
// "QTX_Miscellaneous") are placed in the tree with its Cluster0Start.
#include <cstdint>
#include <functional>
#include <stop_token>
#include <vector>

#include "fsrecovery/exfat/ExfatParams.h"
#include "fsrecovery/deep/DeepSearch.h"
#include "fsrecovery/deep/RangeScan.h"

namespace vantorell {

class DirectReader;

struct ExfatBootFound {
    std::uint64_t sector = 0;
    ExfatBootSector boot;
};

struct ExfatFindings {
    std::vector<ExfatBootFound> boots;
    std::vector<std::uint64_t> entrySetSectors;  // sectors that begin with a valid entry set
    std::vector<std::uint64_t> rootSectors;      // sectors that begin like a root directory
};

class ExfatExaminer final : public SectorExaminer {
public:
    ExfatExaminer(ExfatFindings& found, std::function<void(std::uint64_t)> onBootCount);
    void examine(DirectReader& reader, std::uint64_t blockStart, std::span<const std::uint8_t> block,
                 std::uint64_t sectors) override;

private:
    ExfatFindings& found_;
    std::function<void(std::uint64_t)> onBootCount_;
};

// Rebuilds the exFAT volumes of the findings: appends a VolumeTable row for
// each and places its folders into `tree` (Root inserted when empty), with
// "QTX_Miscellaneous" for the first. Loads the first one's parameters;
// returns how each volume was found, in row order.
std::vector<VolumeFoundBy> BuildExfatVolumes(ScanContext& state, DirectReader& reader, const ExfatFindings& found,
                                             ResultTree& tree, ProgressSink& progress, std::stop_token abandon);

void RunExfatDeepSearch(ScanContext& state, ResultTree& tree, ProgressSink& progress, std::stop_token stop,
                        const DeepSearchOptions& options, DeepSearchOutcome& outcome);

}  // namespace vantorell
