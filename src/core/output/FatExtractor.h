#pragma once
// Writes one FAT file: through its cluster chain when the chain fits the
// file's size, else contiguously from its first cluster (a deleted file whose
// FAT entries were cleared).
#include <cstdint>
#include <string>
#include <vector>

#include "fsrecovery/VolumeParams.h"
#include "output/ExtractContext.h"
#include "output/ExtractResult.h"

namespace vantorell {

class DirectReader;

struct FatExtractRequest {
    std::string destination;   // full path of the file to create
    std::string displayName;   // shown in the saving window
    std::uint64_t size = 0;    // from the directory entry
    std::uint32_t firstCluster = 0;
    bool interactive = true;   // a save job: existing-file rule and progress
};

using FileChain = std::vector<std::uint32_t>;

// The chain from firstCluster through the FAT at fatStart, for a file of
// `needed` clusters. It starts with the first cluster and ends at an entry of
// 0, at an end mark (0xFFF8 and up on FAT16, 0x0FFFFFF8 and up on FAT32, the
// top four bits of a FAT32 entry ignored), at a cluster outside the volume,
// at an unreadable FAT sector, at a stop or skip request, or once it holds
// needed + 1 clusters. Other file systems, and a FAT start of 0, give the
// one-cluster chain.
FileChain BuildFileChain(DirectReader& reader, const VolumeParams& params, std::uint64_t firstCluster,
                         std::uint64_t fatStart, std::uint64_t needed, const SaveJobState& job);

ExtractResult ExtractFatFile(ExtractContext& context, const FatExtractRequest& request);

}  // namespace vantorell
