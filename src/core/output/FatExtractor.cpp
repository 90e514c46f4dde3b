#include "output/FatExtractor.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "app/AppState.h"
#include "common/LittleEndianReader.h"
#include "output/SectorCopy.h"
#include "storage/DirectReader.h"

namespace vantorell {
namespace {

constexpr std::uint64_t kEmptySizeStandIn = 4096;

// One FAT sector kept from the last read: consecutive clusters share it.
struct FatSectorCache {
    std::uint64_t sector = ~std::uint64_t{0};
    bool valid = false;
    std::array<std::uint8_t, kSectorSize> bytes{};

    bool load(DirectReader& reader, std::uint64_t wanted) {
        if (valid && sector == wanted) return true;
        valid = false;
        const auto got = reader.read(wanted, bytes.data(), bytes.size());
        if (!got || *got != bytes.size()) return false;
        sector = wanted;
        valid = true;
        return true;
    }
};

bool ClusterUsable(const VolumeParams& params, std::uint64_t cluster) {
    if (cluster < 2) return false;
    const std::uint64_t limit = params.clusterLimit();
    return limit == 0 || cluster < limit;
}

}  // namespace

FileChain BuildFileChain(DirectReader& reader, const VolumeParams& params, std::uint64_t firstCluster,
                         std::uint64_t fatStart, std::uint64_t needed, const SaveJobState& job) {
    FileChain chain{static_cast<std::uint32_t>(firstCluster)};
    if (needed < 1) return chain;
    const bool fat16 = params.isFat16();
    if (!fat16 && !params.isFat32()) return chain;
    if (fatStart == 0) return chain;
    FatSectorCache cache;
    std::uint64_t cluster = firstCluster;
    // At most needed + 1 entries are followed, so a looping chain ends too.
    while (chain.size() <= needed) {
        if (job.saveStop || job.skipFile) break;
        const std::uint64_t perSector = fat16 ? 256 : 128;
        if (!cache.load(reader, fatStart + cluster / perSector)) break;
        LittleEndianReader entries(cache.bytes);
        const std::size_t offset = static_cast<std::size_t>(cluster % perSector) * (fat16 ? 2 : 4);
        std::uint64_t next = fat16 ? entries.u16(offset) : (entries.u32(offset) & 0x0FFFFFFF);
        if (next == 0) break;
        // Every end mark ends the chain, 0xFFF8 (0x0FFFFFF8) as well as
        // 0xFFFF: devices write either. So does a cluster outside the volume
        // (bad-cluster marks among them).
        if (fat16 ? next >= 0xFFF8 : next >= 0x0FFFFFF8) break;
        if (!ClusterUsable(params, next)) break;
        chain.push_back(static_cast<std::uint32_t>(next));
        cluster = next;
    }
    return chain;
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
    const bool showProgress = request.interactive && !job.silentExtract;
    if (showProgress) {
        context.meter.path(destination);
        context.meter.bytes(0, size);
        context.meter.count(job.filesDone + 1, job.filesTotal);
        context.meter.name(request.displayName);
        context.meter.setFileRange(size, chunk);
    }
    if (!PrepareDestination(context, request.interactive, destination, request.displayName, result)) return result;

    OutputFile file;
    if (spc == 0 || (!neverAllocated && request.firstCluster < 2)) {
        // Nothing on the volume can be read for this file: it is written empty.
        if (!OpenDestination(context, file, destination, result)) return result;
        if (auto closed = file.close(); !closed) WriteFailed(context, closed.error(), result);
        else if (!neverAllocated) result.message = "No data cluster is recorded for this file; it is written empty.";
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
    FileChain chain;
    if (needed > 0) {
        chain = BuildFileChain(reader, params, request.firstCluster, params.firstFat, needed, job);
        if (chain.size() != needed) {
            chain = BuildFileChain(reader, params, request.firstCluster, params.secondFat, needed, job);
            if (chain.size() != needed) chain.clear();
        }
    }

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
        if (job.skipFile || job.saveStop) {
            result.outcome = job.saveStop ? ExtractOutcome::Stopped : ExtractOutcome::SkippedByUser;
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
            if (++chainIndex >= chain.size()) break;  // cannot happen: the chain covers the size
            cluster = chain[chainIndex];
        } else {
            ++cluster;
        }
    }

    if (auto closed = file.close(); !closed && result.outcome == ExtractOutcome::Written)
        WriteFailed(context, closed.error(), result);
    result.bytesWritten = file.written();
    if (result.outcome == ExtractOutcome::Written && result.unreadableSectors > 0)
        result.message = std::to_string(result.unreadableSectors) + " unreadable sectors were written as zeros.";
    job.skipFile = false;
    return result;
}

}  // namespace vantorell
