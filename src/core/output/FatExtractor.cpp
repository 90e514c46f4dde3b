#include "output/FatExtractor.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_set>

#include "fsrecovery/ScanContext.h"
#include "fsrecovery/FatTable.h"
#include "output/SectorCopy.h"
#include "storage/DirectReader.h"

namespace vantorell {
namespace {

constexpr std::uint64_t kEmptySizeStandIn = 4096;

bool ClusterUsable(const VolumeParams& params, std::uint64_t cluster) {
    if (cluster < 2) return false;
    const std::uint64_t limit = params.clusterLimit();
    return limit == 0 || cluster < limit;
}

FatTable TableOver(DirectReader& reader, const VolumeParams& params, std::uint64_t fatStart) {
    return FatTable(params, fatStart, [&reader](std::uint64_t sector, std::uint8_t* buffer) {
        const auto got = reader.read(sector, buffer, kSectorSize);
        return got && *got == kSectorSize;
    });
}

}  // namespace

FileChain BuildFileChain(DirectReader& reader, const VolumeParams& params, std::uint64_t firstCluster,
                         std::uint64_t fatStart, std::uint64_t needed, const SaveJobState& job) {
    FileChain chain{static_cast<std::uint32_t>(firstCluster)};
    if (needed < 1) return chain;
    if (FatWidthOf(params) == FatWidth::None || fatStart == 0) return chain;
    FatTable fat = TableOver(reader, params, fatStart);
    std::uint64_t cluster = firstCluster;
    std::unordered_set<std::uint32_t> seen{static_cast<std::uint32_t>(firstCluster)};
    // At most needed + 1 entries are followed, and a cluster met before (a
    // loop) ends the chain.
    while (chain.size() <= needed) {
        if (job.stopRequested() || job.skipFile) break;
        const auto next = fat.maskedEntry(cluster);
        if (!next || *next == 0) break;
        // Every end mark ends the chain, 0xFFF8 (0x0FFFFFF8) as well as
        // 0xFFFF: devices write either. So does a cluster outside the volume
        // (bad-cluster marks among them).
        if (fat.isEndMark(*next)) break;
        if (!ClusterUsable(params, *next) || !seen.insert(*next).second) break;
        chain.push_back(*next);
        cluster = *next;
    }
    return chain;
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
    std::unordered_set<std::uint32_t> seen{static_cast<std::uint32_t>(firstCluster)};
    FileChain walked{static_cast<std::uint32_t>(firstCluster)};
    std::uint64_t cluster = firstCluster;
    while (walked.size() < needed) {
        const auto next = fat.maskedEntry(cluster);
        if (!next || *next == 0 || fat.isEndMark(*next) || !ClusterUsable(params, *next)) break;
        if (!seen.insert(*next).second) {
            plan.kind = FilePlan::Kind::LoopingChain;
            plan.clusters = std::move(walked);
            return plan;
        }
        walked.push_back(*next);
        cluster = *next;
    }
    // 5. A live chain that ends early or is broken: read on in a row.
    plan.kind = FilePlan::Kind::Contiguous;
    return plan;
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

    const std::uint64_t clusterBytes = spc * kSectorSize;
    const std::uint64_t needed = (size + clusterBytes - 1) / clusterBytes;
    const FilePlan plan = PlanFileClusters(reader, params, request.firstCluster, needed, request.deleted, job);
    // An empty cluster list reads on in a row from the first cluster.
    const FileChain& chain = plan.clusters;

    if (!OpenDestination(context, file, destination, result)) return result;

    // Runs of adjacent clusters are read in large pieces; the output is the
    // same as reading chunk by chunk.
    std::vector<std::uint8_t> buffer;
    const std::uint64_t maxClustersPerRead = std::max<std::uint64_t>(1, kLargeReadBytes / clusterBytes);
    const std::uint64_t volumeEnd = params.endSector;
    const std::uint64_t deviceSectors = reader.sectorCount();
    std::uint64_t written = 0;
    std::uint64_t cluster = request.firstCluster;
    std::size_t chainIndex = 0;
    while (written < size) {
        if (job.skipFile || job.stopRequested()) {
            result.outcome = job.stopRequested() ? ExtractOutcome::Stopped : ExtractOutcome::SkippedByUser;
            result.message = "Stopped after " + std::to_string(written) + " bytes.";
            break;
        }
        const std::uint64_t runStart = cluster;
        std::uint64_t runClusters = 1;
        while (runClusters < maxClustersPerRead && written + runClusters * clusterBytes < size) {
            const std::uint64_t next =
                chain.empty() ? cluster + 1 : (chainIndex + 1 < chain.size() ? chain[chainIndex + 1] : 0);
            if (next != cluster + 1) break;
            cluster = next;
            ++chainIndex;
            ++runClusters;
        }
        const std::uint64_t firstSector = params.cluster0Start + spc * runStart;
        std::uint64_t bytes = std::min<std::uint64_t>(runClusters * clusterBytes, size - written);
        // Nothing past the volume (or the device) is read or invented.
        const std::uint64_t lastSector = volumeEnd ? std::min(volumeEnd + 1, deviceSectors) : deviceSectors;
        const bool pastEnd = firstSector + (bytes + kSectorSize - 1) / kSectorSize > lastSector;
        if (pastEnd) bytes = firstSector < lastSector ? (lastSector - firstSector) * kSectorSize : 0;
        if (bytes > 0) {
            const SectorCopyResult copied = CopySectors(reader, firstSector, static_cast<std::size_t>(bytes), file, buffer);
            result.unreadableSectors += copied.unreadableSectors;
            if (!copied.written) {
                WriteFailed(context, copied.written.error(), result);
                break;
            }
            written += bytes;
        }
        if (pastEnd) {
            result.outcome = ExtractOutcome::Truncated;
            result.message = "The file runs past the end of the volume; " + std::to_string(written) + " of " +
                             std::to_string(size) + " bytes were written.";
            break;
        }
        if (showProgress) {
            if (written >= size) {
                context.meter.bytes(size, size);
                context.meter.finishFile();
            } else {
                context.meter.stepFile(written, size);
                context.meter.bytes(written, size);
            }
        }
        if (written >= size) break;
        if (!chain.empty()) {
            if (++chainIndex >= chain.size()) {
                // A looping chain, or free clusters that ran out at the volume end.
                result.outcome = ExtractOutcome::Truncated;
                result.message = std::string(plan.kind == FilePlan::Kind::LoopingChain
                                                  ? "The file's cluster chain loops; "
                                                  : "The volume ends before the file's size is covered; ") +
                                 std::to_string(written) + " of " + std::to_string(size) + " bytes were written.";
                break;
            }
            cluster = chain[chainIndex];
        } else {
            ++cluster;
        }
    }

    FinishExtract(context, file, result);
    return result;
}

}  // namespace vantorell
