/*
 * Walks cluster chains through a FAT so that every caller stops a chain at the same points.
 * WalkFatChain reads one masked entry per step from a FatTable and records why the walk ended: an
 * end mark, a free entry, a bad or out-of-volume cluster, an unreadable entry, a repeat, the
 * cluster cap or a stop request. FollowFatChain checks the first cluster itself. It builds a
 * FatTable over the first FAT of the current parameters, which falls back to the second FAT for a
 * sector it cannot read, and keeps only the clusters of the walk.
 */
#include "fsrecovery/fat/FatChain.h"

#include <limits>
#include <unordered_set>

#include "fsrecovery/fat/FatTable.h"
#include "fsrecovery/ScanContext.h"
#include "storage/SectorReader.h"

namespace vantorell {

bool ClusterInVolume(const VolumeParams& params, std::uint64_t cluster) {
    if (cluster < 2) return false;
    const std::uint64_t limit = params.clusterLimit();
    // A limit of 0 means the volume end is unknown, so every cluster from 2 up passes; with a
    // limit of 1000, cluster 999 passes and 1000 does not.
    return limit == 0 || cluster < limit;
}

ChainWalk WalkFatChain(FatTable& fat, const VolumeParams& params, std::uint64_t firstCluster,
                       std::uint64_t maxClusters, const std::function<bool()>& stopped) {
    ChainWalk walk;
    if (maxClusters == 0) {
        walk.end = ChainEnd::Limit;
        return walk;
    }
    std::unordered_set<std::uint32_t> seen;
    std::uint64_t cluster = firstCluster;
    // The first cluster is recorded without any check; placing it in `seen` as well makes a chain
    // that leads back to its start end as Loop.
    walk.clusters.push_back(static_cast<std::uint32_t>(cluster));
    seen.insert(static_cast<std::uint32_t>(cluster));
    for (;;) {
        // The cap is tested before each FAT read, so maxClusters 1 gives just the first cluster
        // and never touches the FAT.
        if (walk.clusters.size() >= maxClusters) {
            walk.end = ChainEnd::Limit;
            break;
        }
        if (stopped && stopped()) {
            walk.end = ChainEnd::Stopped;
            break;
        }
        const auto next = fat.maskedEntry(cluster);
        if (!next) {
            walk.end = ChainEnd::Unreadable;
            break;
        }
        // Every end mark ends the chain, 0xFFF8 (0x0FFFFFF8) as well as
        // 0xFFFF: devices write either.
        if (fat.isEndMark(*next)) {
            walk.end = ChainEnd::EndMark;
            break;
        }
        if (*next == 0) {
            walk.end = ChainEnd::Free;
            break;
        }
        if (fat.isBadMark(*next) || !ClusterInVolume(params, *next)) {
            walk.end = ChainEnd::Broken;
            break;
        }
        if (!seen.insert(*next).second) {
            walk.end = ChainEnd::Loop;
            break;
        }
        walk.clusters.push_back(*next);
        cluster = *next;
    }
    return walk;
}

ClusterChain FollowFatChain(ScanContext& state, std::uint64_t firstCluster, std::stop_token stop) {
    const VolumeParams params = state.currentParams;
    // Chains hold 32-bit cluster numbers, so a first cluster above 0xFFFFFFFF is refused rather
    // than cut to a different cluster.
    if (!ClusterInVolume(params, firstCluster) || firstCluster > 0xFFFFFFFFu) return {};
    // A FAT sector that cannot be read is read from the second FAT.
    FatTable fat(params, params.firstFat, [&state, &params](std::uint64_t sector, std::uint8_t* buffer) {
        if (ReadSectors(state, state.devicePath, sector, 1, buffer) != 0) return true;
        if (params.secondFat == 0 || params.secondFat == params.firstFat) return false;
        return ReadSectors(state, state.devicePath, sector - params.firstFat + params.secondFat, 1, buffer) != 0;
    });
    // No cluster cap is set here: the loop check in the walk is what ends a circular chain.
    return WalkFatChain(fat, params, firstCluster, std::numeric_limits<std::uint64_t>::max(),
                        [&stop] { return stop.stop_requested(); })
        .clusters;
}

}  // namespace vantorell
