#pragma once
// Cluster chains through a FAT: the one walk that every reader of chains
// (directories, listings, extraction) uses, with one rule for where a chain
// ends.
#include <cstdint>
#include <functional>
#include <stop_token>
#include <vector>

namespace vantorell {

class FatTable;
struct ScanContext;
struct VolumeParams;

using ClusterChain = std::vector<std::uint32_t>;

// Why a walk ended.
enum class ChainEnd {
    EndMark,      // an end mark: 0xFF8 and up on FAT12, 0xFFF8 on FAT16, 0x0FFFFFF8 on FAT32
    Free,         // an entry of 0 (a deleted or never-written chain)
    Broken,       // a bad-cluster mark, cluster 1, or a cluster outside the volume
    Unreadable,   // the FAT sector of an entry could not be read, or lies past the FAT
    Loop,         // a cluster met before
    Limit,        // the chain holds the most clusters asked for
    Stopped,
};

struct ChainWalk {
    ClusterChain clusters;  // from the first cluster on
    ChainEnd end = ChainEnd::EndMark;
};

// Follows the chain from firstCluster through `fat`. Entries are read with
// the top four bits of a FAT32 entry dropped; an end mark, a free entry, a
// bad mark or a cluster outside the volume (params.clusterLimit()), an
// unreadable entry, a loop, `maxClusters` clusters or `stopped` returning
// true end it. The first cluster is taken as given (callers check it).
ChainWalk WalkFatChain(FatTable& fat, const VolumeParams& params, std::uint64_t firstCluster,
                       std::uint64_t maxClusters, const std::function<bool()>& stopped = {});

// The chain that starts at firstCluster, following the first FAT of
// ScanContext::currentParams (a FAT sector that cannot be read is read from
// the second FAT), under the rules of WalkFatChain. A first cluster beyond the
// volume gives an empty chain.
ClusterChain FollowFatChain(ScanContext& state, std::uint64_t firstCluster, std::stop_token stop = {});

// True when cluster c can lie in the volume: c >= 2 and, where the volume end
// is known, its first sector lies inside the volume.
bool ClusterInVolume(const VolumeParams& params, std::uint64_t cluster);

}  // namespace vantorell
