#include "fsrecovery/fat/FatExtents.h"

#include "fsrecovery/fat/FatChain.h"
#include "fsrecovery/fat/FatTable.h"
#include "storage/DirectReader.h"

namespace vantorell {
namespace {

FatTable TableOver(DirectReader& reader, const VolumeParams& params, std::uint64_t fatStart) {
    return FatTable(params, fatStart, [&reader](std::uint64_t sector, std::uint8_t* buffer) {
        const auto got = reader.read(sector, buffer, kSectorSize);
        return got && *got == kSectorSize;
    });
}

}  // namespace

FileChain BuildFileChain(DirectReader& reader, const VolumeParams& params, std::uint64_t firstCluster,
                         std::uint64_t fatStart, std::uint64_t needed, const StopCheck& stopped) {
    if (needed < 1) return FileChain{static_cast<std::uint32_t>(firstCluster)};
    FatTable fat = TableOver(reader, params, fatStart);
    // At most needed + 1 clusters are followed: one more than the size needs
    // tells a chain that is too long.
    return WalkFatChain(fat, params, firstCluster, needed + 1, [&stopped] { return stopped && stopped(); })
        .clusters;
}

FilePlan PlanFileClusters(DirectReader& reader, const VolumeParams& params, std::uint64_t firstCluster,
                          std::uint64_t needed, bool deleted, const StopCheck& stopped) {
    FilePlan plan;
    if (needed == 0) return plan;
    // 1. A chain that covers the size, from either FAT, cut to the size.
    for (const std::uint64_t fatStart : {params.firstFat, params.secondFat}) {
        FileChain chain = BuildFileChain(reader, params, firstCluster, fatStart, needed, stopped);
        if (chain.size() > needed) {
            if (deleted) continue;
            chain.resize(needed);
        }
        if (chain.size() == needed) {
            plan.kind = FilePlan::Kind::Chain;
            plan.clusters = std::move(chain);
            return plan;
        }
    }
    FatTable fat = TableOver(reader, params, params.firstFat);
    const auto firstEntry = fat.maskedEntry(firstCluster);
    if (!firstEntry) {
        // 2. No FAT to read: the clusters after the first, in a row.
        plan.kind = FilePlan::Kind::Contiguous;
        return plan;
    }
    if (*firstEntry == 0 || deleted) {
        // 3. A deleted file (or one whose chain was cleared): the first
        // cluster, then the next clusters that the FAT marks free, allocated
        // ones skipped, until the size is covered.
        plan.kind = FilePlan::Kind::FreeClusters;
        plan.clusters.push_back(static_cast<std::uint32_t>(firstCluster));
        const std::uint64_t limit = params.clusterLimit() != 0 ? params.clusterLimit() : 0x0FFFFFF0;
        for (std::uint64_t cluster = firstCluster + 1; plan.clusters.size() < needed && cluster < limit; ++cluster) {
            if (stopped && stopped()) break;
            const auto value = fat.maskedEntry(cluster);
            if (value && *value != 0) continue;
            plan.clusters.push_back(static_cast<std::uint32_t>(cluster));
        }
        return plan;
    }
    // 4. A live chain that loops: the clusters up to where it meets itself.
    ChainWalk walked = WalkFatChain(fat, params, firstCluster, needed);
    if (walked.end == ChainEnd::Loop) {
        plan.kind = FilePlan::Kind::LoopingChain;
        plan.clusters = std::move(walked.clusters);
        return plan;
    }
    // 5. A live chain that ends early or is broken: read on in a row.
    plan.kind = FilePlan::Kind::Contiguous;
    return plan;
}

FatFileLayout FatFileExtents(DirectReader& reader, const VolumeParams& params, std::uint64_t firstCluster,
                             std::uint64_t size, bool deleted, const StopCheck& stopped) {
    FatFileLayout layout;
    const std::uint64_t spc = params.spc;
    if (spc == 0 || firstCluster < 2 || size == 0) return layout;
    const std::uint64_t clusterBytes = spc * kSectorSize;
    const std::uint64_t needed = (size + clusterBytes - 1) / clusterBytes;
    const FilePlan plan = PlanFileClusters(reader, params, firstCluster, needed, deleted, stopped);
    layout.kind = plan.kind;
    if (plan.clusters.empty()) {
        // No list: the clusters from the first on, in a row.
        layout.extents.addData(params.cluster0Start + spc * firstCluster, size);
        return layout;
    }
    for (const std::uint32_t cluster : plan.clusters) layout.extents.addData(params.cluster0Start + spc * cluster, clusterBytes);
    layout.extents.cutTo(size);
    return layout;
}

}  // namespace vantorell
