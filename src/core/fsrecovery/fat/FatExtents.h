#pragma once
// Where a FAT file's clusters lie: its chain in either FAT when that fits the
// file's size, else what a deleted or damaged entry leaves to go by.
#include <cstdint>
#include <vector>

#include "fsrecovery/Extents.h"
#include "fsrecovery/VolumeParams.h"

namespace vantorell {

class DirectReader;

using FileChain = std::vector<std::uint32_t>;

// The chain from firstCluster through the FAT at fatStart (WalkFatChain's
// rules), for a file of `needed` clusters: it ends, besides, when `stopped`
// says so or once it holds needed + 1 clusters. A FAT start of 0 gives the
// one-cluster chain.
FileChain BuildFileChain(DirectReader& reader, const VolumeParams& params, std::uint64_t firstCluster,
                         std::uint64_t fatStart, std::uint64_t needed, const StopCheck& stopped = {});

// Which clusters hold a file of `needed` clusters, decided in this order:
// 1. a chain from the first FAT, else the second, that covers the size (a
//    longer one is cut to the size; for a deleted entry only an exact one);
// 2. no readable FAT: contiguous clusters from the first (an empty list);
// 3. a deleted entry, or a first cluster that the FAT marks free: the first
//    cluster, then the next clusters that the FAT marks free, skipping
//    allocated ones, until the size is covered or the volume ends;
// 4. a live chain that loops: its clusters up to the loop (the file ends
//    there, "truncated");
// 5. any other broken live chain: contiguous clusters from the first.
struct FilePlan {
    enum class Kind { Chain, Contiguous, FreeClusters, LoopingChain } kind = Kind::Contiguous;
    FileChain clusters;  // empty for Contiguous
};
FilePlan PlanFileClusters(DirectReader& reader, const VolumeParams& params, std::uint64_t firstCluster,
                          std::uint64_t needed, bool deleted, const StopCheck& stopped = {});

// The runs of a FAT file of `size` bytes, from the clusters PlanFileClusters
// picks (or the clusters from the first on, in a row). Empty for a volume
// without a cluster size, a first cluster below 2 or an empty file.
struct FatFileLayout {
    ExtentList extents;
    FilePlan::Kind kind = FilePlan::Kind::Contiguous;
};
FatFileLayout FatFileExtents(DirectReader& reader, const VolumeParams& params, std::uint64_t firstCluster,
                             std::uint64_t size, bool deleted, const StopCheck& stopped = {});

}  // namespace vantorell
