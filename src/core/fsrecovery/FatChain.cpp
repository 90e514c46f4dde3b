/*
 * Follows a FAT cluster chain for the current volume, reading FAT sectors on demand through
 * FatTable. Its sector reader falls back to the same sector of the second FAT copy when the first
 * copy cannot be read. ClusterInVolume bounds both the first cluster and every later step, and a
 * visited set ends a chain that loops back on itself.
 */
#include "fsrecovery/FatChain.h"

#include <unordered_set>

#include "fsrecovery/ScanContext.h"
#include "fsrecovery/FatTable.h"
#include "storage/SectorReader.h"

namespace vantorell {

// Clusters 0 and 1 never hold data. A limit of 0 means the volume end is unknown, so then every
// cluster from 2 up passes.
bool ClusterInVolume(const VolumeParams& params, std::uint64_t cluster) {
    if (cluster < 2) return false;
    const std::uint64_t limit = params.clusterLimit();
    return limit == 0 || cluster < limit;
}

ClusterChain FollowFatChain(ScanContext& state, std::uint64_t firstCluster, std::stop_token stop) {
    const VolumeParams params = state.currentParams;
    ClusterChain chain;
    // Chain entries are 32-bit, so a first cluster that does not fit in 32 bits gives an empty
    // chain.
    if (!ClusterInVolume(params, firstCluster) || firstCluster > 0xFFFFFFFFu) return chain;
    // A FAT sector that cannot be read is read from the second FAT.
    FatTable fat(params, params.firstFat, [&state, &params](std::uint64_t sector, std::uint8_t* buffer) {
        if (ReadSectors(state, state.devicePath, sector, 1, buffer) != 0) return true;
        if (params.secondFat == 0 || params.secondFat == params.firstFat) return false;
        // The sector keeps its offset from the first FAT. With firstFat 32 and secondFat 1032,
        // sector 35 is read again as sector 1035.
        return ReadSectors(state, state.devicePath, sector - params.firstFat + params.secondFat, 1, buffer) != 0;
    });
    const FatWidth width = fat.width();
    const std::uint64_t endMark = width == FatWidth::Fat12 ? 0xFFE : width == FatWidth::Fat16 ? 0xFFFE : 0x0FFFFFFE;

    std::unordered_set<std::uint32_t> visited;
    std::uint64_t cluster = firstCluster;
    chain.push_back(static_cast<std::uint32_t>(cluster));
    visited.insert(static_cast<std::uint32_t>(cluster));
    while (!stop.stop_requested()) {
        const auto next = fat.entry(cluster);
        if (!next || *next < 2 || *next > endMark) break;
        if (!ClusterInVolume(params, *next)) break;
        // insert reports false for a cluster already in the chain, so a looping FAT ends the walk
        // instead of running forever.
        if (!visited.insert(*next).second) break;
        chain.push_back(*next);
        cluster = *next;
    }
    return chain;
}

}  // namespace vantorell
