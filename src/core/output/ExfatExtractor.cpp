#include "output/ExfatExtractor.h"

#include <algorithm>
#include <vector>

#include "fsrecovery/ScanContext.h"
#include "output/SectorCopy.h"
#include "storage/DirectReader.h"

namespace vantorell {

ExtractResult ExtractExfatFile(ExtractContext& context, const ExfatExtractRequest& request) {
    ExtractResult result;
    SaveJobState& job = context.job;
    const VolumeParams params = context.state.currentParams;
    job.skipFile = false;
    // No file is larger than the volume's cluster heap: a size beyond it
    // (a damaged entry) is cut there.
    std::uint64_t heapBytes = ExfatVolumeBytes(params);
    if (heapBytes == 0) heapBytes = DeviceSectorCount(context.state.deviceMap, context.state.devicePath) * kSectorSize;
    const bool oversized = request.stream.dataLength > heapBytes;
    const std::uint64_t size = std::min(request.stream.dataLength, heapBytes);
    const std::uint64_t valid = std::min(request.stream.validDataLength, size);

    std::string destination = request.destination;
    const bool showProgress = StartFileProgress(context, request.interactive, destination, request.displayName, size,
                                                params.spc > 7 ? 4096 : 512);
    if (!PrepareDestination(context, request.interactive, destination, request.displayName, result)) return result;

    DirectReader reader;
    if (auto opened = reader.open(context.state.deviceMap, context.state.devicePath); !opened) {
        result.outcome = ExtractOutcome::SourceUnreadable;
        result.message = opened.error().message;
        return result;
    }
    ExfatVolume volume(reader, params);
    const std::uint64_t clusterBytes = params.spc * kSectorSize;
    ExfatClusterPlan plan;
    // Only the clusters of the valid data are read; the rest are zeros.
    if (params.spc != 0) plan = volume.plan(request.stream, volume.clustersOf(valid), request.deleted);

    OutputFile file;
    if (!OpenDestination(context, file, destination, result)) return result;
    std::vector<std::uint8_t> buffer;
    std::uint64_t written = 0;
    auto progressed = [&] {
        if (!showProgress) return;
        context.meter.stepFile(written, size);
        context.meter.bytes(written, size);
    };
    auto interrupted = [&] {
        if (!job.skipFile && !job.stopRequested()) return false;
        result.outcome = job.stopRequested() ? ExtractOutcome::Stopped : ExtractOutcome::SkippedByUser;
        result.message = "Stopped after " + std::to_string(written) + " bytes.";
        return true;
    };
    bool stopped = false;
    const std::uint64_t runLimit = std::max<std::uint64_t>(1, kLargeReadBytes / std::max<std::uint64_t>(1, clusterBytes));
    for (const ClusterRun& run : plan.runs) {
        for (std::uint64_t done = 0; done < run.count && written < valid; done += runLimit) {
            if ((stopped = interrupted())) break;
            const std::uint64_t clusters = std::min<std::uint64_t>(runLimit, run.count - done);
            const std::uint64_t bytes = std::min(clusters * clusterBytes, valid - written);
            const SectorCopyResult copied =
                CopySectors(reader, volume.clusterSector(run.first + done), static_cast<std::size_t>(bytes), file, buffer);
            result.unreadableSectors += copied.unreadableSectors;
            if (!copied.written) {
                WriteFailed(context, copied.written.error(), result);
                stopped = true;
                break;
            }
            written += bytes;
            progressed();
        }
        if (stopped) break;
    }
    if (!stopped && oversized && result.outcome == ExtractOutcome::Written) {
        result.outcome = ExtractOutcome::Truncated;
        result.message = "The recorded size (" + std::to_string(request.stream.dataLength) +
                         " bytes) is larger than the volume; " + std::to_string(written) + " bytes were written.";
    } else if (!stopped && written < valid) {
        result.outcome = ExtractOutcome::Truncated;
        result.message = "The volume ends before the file's size is covered; " + std::to_string(written) + " of " +
                         std::to_string(size) + " bytes were written.";
    } else if (!stopped) {
        // Past the valid data length the file reads as zeros.
        const std::vector<std::uint8_t> zeros(std::min<std::uint64_t>(kLargeReadBytes, size - written), 0);
        while (written < size) {
            if ((stopped = interrupted())) break;
            const std::size_t bytes = static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), size - written));
            if (auto wrote = file.write(zeros.data(), bytes); !wrote) {
                WriteFailed(context, wrote.error(), result);
                break;
            }
            written += bytes;
            progressed();
        }
    }
    if (showProgress && written >= size) {
        context.meter.bytes(size, size);
        context.meter.finishFile();
    }
    FinishExtract(context, file, result);
    return result;
}

}  // namespace vantorell
