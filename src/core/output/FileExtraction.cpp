/*
 * Writes one recovered file to a destination path, for FAT, exFAT or NTFS. FAT and exFAT follow
 * the same order: reset the job's skip flag, settle the size, start progress and prepare the
 * destination, open the device through a DirectReader, work out where the bytes lie, open the
 * output file, copy with CopyExtents and report the copy's ending through ReportCopy. NTFS
 * prepares the destination, reads the file's MFT record, then writes the record's own bytes or
 * hands the decoded runs to WriteStream. The FAT empty-file path and every NTFS path that reaches
 * the end of its switch clear job.skipFile again, so a Skip applies to one file only.
 */
#include "output/FileExtraction.h"

#include <vector>

#include "fsrecovery/ScanContext.h"
#include "fsrecovery/exfat/ExfatExtents.h"
#include "fsrecovery/fat/FatExtents.h"
#include "fsrecovery/ntfs/MftRecord.h"
#include "fsrecovery/ntfs/MftRecordReader.h"
#include "fsrecovery/ntfs/NtfsExtents.h"
#include "output/CopyExtents.h"
#include "output/StreamWriter.h"
#include "storage/DirectReader.h"

namespace vantorell {
namespace {

// Progress step for data held inside an NTFS record.
constexpr std::size_t kChunk = 4096;

}  // namespace

// OpenDestination runs only after the device opens, so an unreadable source stops before any
// output file is opened. A never-allocated entry skips the empty-file branch and takes the reader
// path, where a size of 0 gives no extents and no bytes are copied.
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
    // Progress step: 4,096 bytes when a cluster has 8 or more sectors, else 512; for example, an
    // spc of 4 gives 512.
    const std::uint64_t chunk = spc > 7 ? 4096 : 512;

    std::string destination = request.destination;
    const bool showProgress = StartFileProgress(context, request.interactive, destination, request.displayName, size,
                                                chunk);
    if (!PrepareDestination(context, request.interactive, destination, request.displayName, result)) return result;

    OutputFile file;
    // An spc of 0 leaves no cluster geometry. A first cluster of 1, or of 0 with a nonzero size,
    // also comes here, while a never-allocated entry (cluster 0, size 0) does not.
    if (spc == 0 || (!neverAllocated && request.firstCluster < 2)) {
        // Nothing on the volume can be read for this file: it is written empty.
        if (!OpenDestination(context, file, destination, result)) return result;
        // Truncated is set only when the close succeeds; a close error leaves WriteFailed's
        // outcome instead.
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

    // The predicate lets Stop or Skip end the chain walk or free-cluster scan early.
    const FatFileLayout layout = FatFileExtents(reader, params, request.firstCluster, size, request.deleted,
                                                  [&job] { return job.stopRequested() || job.skipFile; });

    if (!OpenDestination(context, file, destination, result)) return result;
    // Up to size bytes are copied from the extents, with ClusterArea built from the parameters and
    // the reader's sector count.
    const CopyOutcome copied = CopyExtents(reader, layout.extents, size, ClusterArea(params, reader.sectorCount()),
                                           file, SaveHooks(context, showProgress, size));
    // A looping chain, or free clusters that ran out at the volume end.
    ReportCopy(copied, size,
               layout.kind == FilePlan::Kind::LoopingChain ? "The file's cluster chain loops; "
                                                         : "The volume ends before the file's size is covered; ",
               result);
    // Comes after ReportCopy, so a write failure is reported last.
    if (copied.end == CopyEnd::WriteFailed) WriteFailed(context, copied.writeError, result);
    FinishExtract(context, file, result);
    return result;
}

// The size comes from ExfatSizeOf before the device is opened. It uses the device's sector count,
// so a recorded length larger than the volume can be flagged as oversized.
ExtractResult ExtractExfatFile(ExtractContext& context, const ExfatExtractRequest& request) {
    ExtractResult result;
    SaveJobState& job = context.job;
    const VolumeParams params = context.state.currentParams;
    job.skipFile = false;
    const ExfatFileSize fileSize = ExfatSizeOf(
        params, request.stream, DeviceSectorCount(context.state.deviceMap, context.state.devicePath));
    const std::uint64_t size = fileSize.size;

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
    // ExfatVolume reads through the same reader that CopyExtents uses afterwards.
    ExfatVolume volume(reader, params);
    const ExtentList extents = ExfatFileExtents(volume, params, request.stream, request.deleted, fileSize);

    OutputFile file;
    if (!OpenDestination(context, file, destination, result)) return result;
    const CopyOutcome copied = CopyExtents(reader, extents, size, ClusterArea(params, reader.sectorCount()), file,
                                           SaveHooks(context, showProgress, size));
    ReportCopy(copied, size, "The volume ends before the file's size is covered; ", result);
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

// PrepareDestination runs before the record is read, and no StartFileProgress is called. Progress
// is shown only for an interactive job that isn't silent.
ExtractResult ExtractNtfsFile(ExtractContext& context, const NtfsExtractRequest& request) {
    ExtractResult result;
    SaveJobState& job = context.job;
    job.skipFile = false;
    std::string destination = request.destination;
    if (!PrepareDestination(context, request.interactive, destination, request.displayName, result)) return result;
    const bool showProgress = request.interactive && !job.silentExtract;

    // The record, with its update sequence put back when it is sound; a
    // record whose sequence is damaged is still searched for its data.
    std::vector<std::uint8_t> record(MftRecordBytes(context.state.currentParams));
    DirectReader reader;
    std::size_t got = 0;
    if (reader.open(context.state.deviceMap, context.state.devicePath)) {
        if (auto read = reader.read(request.recordSector, record.data(), record.size())) got = *read;
    }
    // The reader is closed as soon as the record is read; WriteStream gets only the destination
    // and the runs.
    reader.close();
    // got stays 0 when the device cannot be opened or the read fails, and a short read also
    // differs from the record size. Any of these ends here with nothing written.
    if (got != record.size()) {
        result.outcome = ExtractOutcome::RecordUnreadable;
        result.message = "The file's record at sector " + std::to_string(request.recordSector) +
                         " cannot be read; nothing is written.";
        job.skipFile = false;
        return result;
    }
    (void)ApplyUpdateSequence(record);

    const DataAttributeLocation data = FindDataAttribute(record, request.streamName);
    OutputFile file;
    switch (data.kind) {
        case DataAttributeLocation::Kind::Resident: {
            // A value whose bytes in the record differ in count from its recorded length is
            // refused rather than written short.
            if (data.value.size() != data.valueLength) {
                result.outcome = ExtractOutcome::DoesNotFit;
                result.message = "The data stored in the record does not fit it; nothing is written.";
                break;
            }
            if (!OpenDestination(context, file, destination, result)) break;
            if (showProgress) context.meter.setFileRange(data.value.size(), kChunk);
            if (auto status = file.write(data.value.data(), data.value.size()); !status) {
                WriteFailed(context, status.error(), result);
            }
            // A close error is reported only when the write did not already fail, so the first
            // error is the one kept.
            if (auto closed = file.close(); !closed && result.outcome == ExtractOutcome::Written)
                WriteFailed(context, closed.error(), result);
            // Taken from the file even after a failed write, so it can be below the value's size.
            result.bytesWritten = file.written();
            if (showProgress) {
                context.meter.bytes(data.value.size(), data.value.size());
                context.meter.finishFile();
            }
            break;
        }
        case DataAttributeLocation::Kind::NonResident: {
            DecodedRuns decoded = DecodeDataRuns(data.runList);
            // No runs with a real size of 0 is an empty file; no runs with any other size is the
            // NoRuns error below.
            if (decoded.runs.empty() && data.realSize == 0) {
                // An empty stream (no clusters at all) is an empty file.
                if (!OpenDestination(context, file, destination, result)) break;
                if (auto closed = file.close(); !closed) WriteFailed(context, closed.error(), result);
                break;
            }
            if (decoded.runs.empty()) {
                result.outcome = ExtractOutcome::NoRuns;
                result.message = "The file's data runs decode to nothing; nothing is written.";
                break;
            }
            StreamRuns stream;
            stream.runs = std::move(decoded.runs);
            // The size is the request's, not the attribute's real size.
            stream.size = request.size;
            // Only a stream written part way has an initialized size below its size.
            if (request.size != 0 && data.initializedSize < data.realSize) stream.initializedSize = data.initializedSize;
            stream.compressionUnitClusters = data.compressionUnitClusters;
            // WriteStream's result replaces the whole local result, outcome and message included.
            result = WriteStream(context, destination, request.interactive, stream);
            break;
        }
        case DataAttributeLocation::Kind::NotFound:
            // A missing named stream is an error, while a missing unnamed stream gives an empty
            // file.
            if (!request.streamName.empty()) {
                result.outcome = ExtractOutcome::NoRuns;
                result.message = "The record holds no stream \"" + request.streamName + "\"; nothing is written.";
                break;
            }
            // No unnamed data attribute: the file is created empty.
            if (!OpenDestination(context, file, destination, result)) break;
            if (auto closed = file.close(); !closed) WriteFailed(context, closed.error(), result);
            break;
    }
    // Cleared on every path that reaches the end of the switch, so a Skip during this file does
    // not carry over to the next.
    job.skipFile = false;
    return result;
}

}  // namespace vantorell
