#pragma once
// Cluster chains through the first FAT of the current volume.
#include <cstdint>
#include <stop_token>
#include <vector>

namespace vantorell {

struct ScanContext;
struct VolumeParams;

using ClusterChain = std::vector<std::uint32_t>;

// The chain that starts at firstCluster, following the first FAT of
// ScanContext::currentParams. It ends at an end mark (an entry below 2, or above
// 0xFFE on FAT12, 0xFFFE on FAT16 and 0x0FFFFFFE on FAT32, not masked), at a
// FAT sector that can be read from neither FAT (the second is read where the
// first fails) or is missing, at a cluster that lies beyond the volume, at a cluster
// met before (a loop), or when stopped. A first cluster beyond the volume
// gives an empty chain.
ClusterChain FollowFatChain(ScanContext& state, std::uint64_t firstCluster, std::stop_token stop = {});

// True when cluster c can lie in the volume: c >= 2 and, where the volume end
// is known, its first sector lies inside the volume.
bool ClusterInVolume(const VolumeParams& params, std::uint64_t cluster);

}  // namespace vantorell
