#include "fsrecovery/FatChain.h"

#include <array>
#include <unordered_set>

#include "app/AppState.h"
#include "common/LittleEndianReader.h"
#include "storage/SectorReader.h"

namespace vantorell {

bool ClusterInVolume(const VolumeParams& params, std::uint64_t cluster) {
    if (cluster < 2) return false;
    const std::uint64_t limit = params.clusterLimit();
    return limit == 0 || cluster < limit;
}

ClusterChain FollowFatChain(AppState& state, std::uint64_t firstCluster, std::stop_token stop) {
    const VolumeParams params = state.currentParams;
    ClusterChain chain;
    if (!ClusterInVolume(params, firstCluster) || firstCluster > 0xFFFFFFFFu) return chain;
    const bool fat16 = params.isFat16();
    const std::uint64_t perSector = fat16 ? 256 : 128;
    const std::uint64_t endMark = fat16 ? 0xFFFE : 0x0FFFFFFE;

    std::array<std::uint8_t, kSectorSize> fatSector{};
    std::uint64_t loadedIndex = UINT64_MAX;
    std::unordered_set<std::uint32_t> visited;
    std::uint64_t cluster = firstCluster;
    chain.push_back(static_cast<std::uint32_t>(cluster));
    visited.insert(static_cast<std::uint32_t>(cluster));
    while (!stop.stop_requested()) {
        const std::uint64_t index = cluster / perSector;
        if (params.firstFat == 0 || index >= params.spf) break;
        if (index != loadedIndex) {
            fatSector.fill(0);
            // A FAT sector that cannot be read is read from the second FAT.
            if (ReadSectors(state, state.devicePath, params.firstFat + index, 1, fatSector.data()) == 0) {
                fatSector.fill(0);
                if (params.secondFat == 0 || params.secondFat == params.firstFat ||
                    ReadSectors(state, state.devicePath, params.secondFat + index, 1, fatSector.data()) == 0)
                    break;
            }
            loadedIndex = index;
        }
        LittleEndianReader in(fatSector);
        const std::uint64_t slot = cluster % perSector;
        const std::uint64_t next = fat16 ? in.u16(slot * 2) : in.u32(slot * 4);
        if (next < 2 || next > endMark) break;
        if (!ClusterInVolume(params, next)) break;
        if (!visited.insert(static_cast<std::uint32_t>(next)).second) break;
        chain.push_back(static_cast<std::uint32_t>(next));
        cluster = next;
    }
    return chain;
}

}  // namespace vantorell
