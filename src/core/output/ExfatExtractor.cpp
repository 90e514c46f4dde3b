/*
 * Saves one exFAT file in three steps. ExfatSizeOf bounds the recorded length by the cluster heap.
 * ExfatFileExtents turns the cluster plan of the valid data into device runs, followed by zeros up
 * to the size. ExtractExfatFile runs the shared extractor steps around CopyExtents in a fixed
 * order: progress is started, the destination is resolved, the device is opened, and then the
 * output file is opened, filled and closed by FinishExtract.
 */
#include "output/ExfatExtractor.h"

#include <algorithm>

#include "fsrecovery/ScanContext.h"
#include "output/CopyExtents.h"
#include "storage/DirectReader.h"

namespace vantorell {

ExfatFileSize ExfatSizeOf(const VolumeParams& params, const ExfatStream& stream, std::uint64_t deviceSectors) {
    // No file is larger than the volume's cluster heap: a size beyond it
    // (a damaged entry) is cut there.
    std::uint64_t heapBytes = ExfatVolumeBytes(params);
    // When the parameters give no heap size (zero), the device's sector count bounds the size
    // instead, so a file's size is never left unbounded.
    if (heapBytes == 0) heapBytes = deviceSectors * kSectorSize;
    ExfatFileSize fileSize;
    // Example: dataLength 5000, validDataLength 3000 and a 4096-byte heap give oversized true,
    // size 4096 and valid 3000; valid is never above size.
    fileSize.oversized = stream.dataLength > heapBytes;
    fileSize.size = std::min(stream.dataLength, heapBytes);
    fileSize.valid = std::min(stream.validDataLength, fileSize.size);
    return fileSize;
}

ExtentList ExfatFileExtents(ExfatVolume& volume, const VolumeParams& params, const ExfatStream& stream, bool deleted,
                            const ExfatFileSize& fileSize, std::stop_token stop) {
    ExtentList extents;
    // Only the clusters of the valid data are read; the rest are zeros.
    if (params.spc != 0) {
        const std::uint64_t clusterBytes = params.spc * kSectorSize;
        const ExfatClusterPlan plan = volume.plan(stream, volume.clustersOf(fileSize.valid), deleted, stop);
        for (const ClusterRun& run : plan.runs) extents.addData(volume.clusterSector(run.first), run.count * clusterBytes);
    }
    // Runs are whole clusters, so the last one overshoots: valid 5000 with 4096-byte clusters
    // gives 8192 bytes, cut here to 5000. Zeros follow only when the runs cover all the valid
    // data, so a short chain leaves the copy to end with RunsEnded.
    extents.cutTo(fileSize.valid);
    // A damaged length larger than the volume gets no zeros: its valid data is all there is.
    if (!fileSize.oversized && extents.bytes() >= fileSize.valid) extents.addZeroFill(0, fileSize.size - fileSize.valid);
    return extents;
}

ExtractResult ExtractExfatFile(ExtractContext& context, const ExfatExtractRequest& request) {
    ExtractResult result;
    SaveJobState& job = context.job;
    const VolumeParams params = context.state.currentParams;
    // Cleared first because the stop hook reads this flag, so a Skip left from the previous file
    // cannot end this one at its first piece.
    job.skipFile = false;
    const ExfatFileSize fileSize = ExfatSizeOf(
        params, request.stream, DeviceSectorCount(context.state.deviceMap, context.state.devicePath));
    const std::uint64_t size = fileSize.size;

    std::string destination = request.destination;
    const bool showProgress = StartFileProgress(context, request.interactive, destination, request.displayName, size,
                                                params.spc > 7 ? 4096 : 512);
    // Resolved before the device is opened, so a skipped file never opens the device;
    // `destination` may come back renamed.
    if (!PrepareDestination(context, request.interactive, destination, request.displayName, result)) return result;

    DirectReader reader;
    if (auto opened = reader.open(context.state.deviceMap, context.state.devicePath); !opened) {
        result.outcome = ExtractOutcome::SourceUnreadable;
        result.message = opened.error().message;
        return result;
    }
    ExfatVolume volume(reader, params);
    const ExtentList extents = ExfatFileExtents(volume, params, request.stream, request.deleted, fileSize);

    OutputFile file;
    if (!OpenDestination(context, file, destination, result)) return result;
    // Reads are bounded by the cluster area of the device as opened; a run reaching past it ends
    // the file with PastVolume.
    const CopyOutcome copied = CopyExtents(reader, extents, size, ClusterArea(params, reader.sectorCount()), file,
                                           SaveHooks(context, showProgress, size));
    ReportCopy(copied, size, "The volume ends before the file's size is covered; ", result);
    // An oversized entry whose runs were copied is still Truncated, since fewer bytes than its
    // recorded length were written; Stopped, Skipped and the past-volume ends keep what ReportCopy
    // set.
    if (copied.end == CopyEnd::WriteFailed) {
        WriteFailed(context, copied.writeError, result);
    } else if (fileSize.oversized && (copied.end == CopyEnd::Done || copied.end == CopyEnd::RunsEnded)) {
        result.outcome = ExtractOutcome::Truncated;
        result.message = "The recorded size (" + std::to_string(request.stream.dataLength) +
                         " bytes) is larger than the volume; " + std::to_string(copied.written) + " bytes were written.";
    }
    FinishExtract(context, file, result);
    return result;
}

}  // namespace vantorell
