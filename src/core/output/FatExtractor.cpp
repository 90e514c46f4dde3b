#include "output/FatExtractor.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "fsrecovery/FatChain.h"
#include "fsrecovery/ScanContext.h"
#include "fsrecovery/FatTable.h"
#include "output/CopyExtents.h"
#include "storage/DirectReader.h"

namespace vantorell {
namespace {

constexpr std::uint64_t kEmptySizeStandIn = 4096;

FatTable TableOver(DirectReader& reader, const VolumeParams& params, std::uint64_t fatStart) {
    return FatTable(params, fatStart, [&reader](std::uint64_t sector, std::uint8_t* buffer) {
        const auto got = reader.read(sector, buffer, kSectorSize);
        return got && *got == kSectorSize;
    });
}

}  // namespace

FileChain BuildFileChain(DirectReader& reader, const VolumeParams& params, std::uint64_t firstCluster,
                         std::uint64_t fatStart, std::uint64_t needed, const SaveJobState& job) {
    if (needed < 1) return FileChain{static_cast<std::uint32_t>(firstCluster)};
    FatTable fat = TableOver(reader, params, fatStart);
    // At most needed + 1 clusters are followed: one more than the size needs
    // tells a chain that is too long.
    return WalkFatChain(fat, params, firstCluster, needed + 1, [&job] { return job.stopRequested() || job.skipFile; })
        .clusters;
}

FilePlan PlanFileClusters(DirectReader& reader, const VolumeParams& params, std::uint64_t firstCluster,
                          std::uint64_t needed, bool deleted, const SaveJobState& job) {
    FilePlan plan;
    if (needed == 0) return plan;
    // 1. A chain that covers the size, from either FAT, cut to the size.
    for (const std::uint64_t fatStart : {params.firstFat, params.secondFat}) {
        FileChain chain = BuildFileChain(reader, params, firstCluster, fatStart, needed, job);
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
            if (job.stopRequested() || job.skipFile) break;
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
                             std::uint64_t size, bool deleted, const SaveJobState& job) {
    FatFileLayout layout;
    const std::uint64_t spc = params.spc;
    if (spc == 0 || firstCluster < 2 || size == 0) return layout;
    const std::uint64_t clusterBytes = spc * kSectorSize;
    const std::uint64_t needed = (size + clusterBytes - 1) / clusterBytes;
    const FilePlan plan = PlanFileClusters(reader, params, firstCluster, needed, deleted, job);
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

ExtractResult ExtractFatFile(ExtractContext& context, const FatExtractRequest& request) {
    ExtractResult result;
    SaveJobState& job = context.job;
    const VolumeParams params = context.state.currentParams;
    job.skipFile = false;

    // A file with no data ever allocated (size 0, first cluster 0) is empty;
    // a recorded size of 0 otherwise stands for the first 4,096 bytes.
    const bool neverAllocated = request.size == 0 && request.firstCluster == 0;
    const std::uint64_t size = neverAllocated ? 0 : (request.size == 0 ? kEmptySizeStandIn : request.size);
    const std::uint64_t spc = params.spc;
    const std::uint64_t chunk = spc > 7 ? 4096 : 512;

    std::string destination = request.destination;
    const bool showProgress = StartFileProgress(context, request.interactive, destination, request.displayName, size,
                                                chunk);
    if (!PrepareDestination(context, request.interactive, destination, request.displayName, result)) return result;

    OutputFile file;
    if (spc == 0 || (!neverAllocated && request.firstCluster < 2)) {
        // Nothing on the volume can be read for this file: it is written empty.
        if (!OpenDestination(context, file, destination, result)) return result;
        if (auto closed = file.close(); !closed) WriteFailed(context, closed.error(), result);
        else if (!neverAllocated) {
            // The entry names no data cluster (0 and 1 lie in the file system's
            // own tables): the file is shorter than its size says.
            result.outcome = ExtractOutcome::Truncated;
            result.message = "No data cluster is recorded for this file; it is written empty.";
        }
        job.skipFile = false;
        return result;
    }

    DirectReader reader;
    if (auto opened = reader.open(context.state.deviceMap, context.state.devicePath); !opened) {
        result.outcome = ExtractOutcome::SourceUnreadable;
        result.message = opened.error().message;
        return result;
    }

    const FatFileLayout layout = FatFileExtents(reader, params, request.firstCluster, size, request.deleted, job);

    if (!OpenDestination(context, file, destination, result)) return result;
    const CopyOutcome copied = CopyExtents(reader, layout.extents, size, ClusterArea(params, reader.sectorCount()),
                                           file, SaveHooks(context, showProgress, size));
    // A looping chain, or free clusters that ran out at the volume end.
    ReportCopy(copied, size,
               layout.kind == FilePlan::Kind::LoopingChain ? "The file's cluster chain loops; "
                                                         : "The volume ends before the file's size is covered; ",
               result);
    if (copied.end == CopyEnd::WriteFailed) WriteFailed(context, copied.writeError, result);
    FinishExtract(context, file, result);
    return result;
}

}  // namespace vantorell
