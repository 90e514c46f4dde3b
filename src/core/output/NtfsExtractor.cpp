/*
 * Saves an NTFS file's unnamed data stream to a destination. ExtractNtfsFile reads the file's MFT
 * record at the given sector and finds the unnamed data attribute. It writes resident data
 * directly, hands non-resident runs to WriteDataRuns, and creates an empty file when there is no
 * such attribute. WriteDataRuns copies clusters in large reads and writes zeros for sparse runs,
 * bounding the zeros by the volume's size and the reads by the device's. The job's skipFile and
 * saveStop flags are checked between reads.
 */
#include "output/NtfsExtractor.h"

#include <algorithm>
#include <cstring>

#include "app/AppState.h"
#include "fsrecovery/ntfs/MftRecord.h"
#include "fsrecovery/ntfs/MftRecordReader.h"
#include "output/SectorCopy.h"
#include "storage/DirectReader.h"

namespace vantorell {
namespace {

constexpr std::uint64_t kEmptySizeStandIn = 4096;
// This is the step size of the progress meter, passed to setFileRange.
constexpr std::size_t kChunk = 4096;

}  // namespace

// The first data attribute without a name is taken, and named streams are skipped. Returning false
// ends the walk over the attributes.
DataAttributeLocation FindDataAttribute(std::span<const std::uint8_t> record) {
    DataAttributeLocation found;
    ForEachAttribute(record, [&](const AttributeView& attribute) {
        if (attribute.header.type != kAttrData || attribute.header.nameLength != 0) return true;
        found.offset = attribute.offset;
        if (attribute.header.nonResident) {
            found.kind = DataAttributeLocation::Kind::NonResident;
            found.runList = attribute.runList();
        } else {
            found.kind = DataAttributeLocation::Kind::Resident;
            found.value = attribute.residentValue();
            found.valueLength = attribute.header.valueLength;
        }
        return false;
    });
    return found;
}

ExtractResult WriteDataRuns(ExtractContext& context, const std::string& destination, std::uint64_t size,
                            bool interactive, const std::vector<DataRun>& runs) {
    ExtractResult result;
    result.destination = destination;
    SaveJobState& job = context.job;
    const VolumeParams params = context.state.currentParams;
    // A size of 0 makes the runs be copied up to 4096 bytes.
    if (size == 0) size = kEmptySizeStandIn;
    const bool showProgress = interactive && !job.silentExtract;

    DirectReader reader;
    if (auto opened = reader.open(context.state.deviceMap, context.state.devicePath); !opened) {
        result.outcome = ExtractOutcome::SourceUnreadable;
        result.message = opened.error().message;
        return result;
    }
    OutputFile file;
    // OpenDestination fills in the result itself when it fails.
    if (!OpenDestination(context, file, destination, result)) return result;
    if (showProgress) context.meter.setFileRange(size, kChunk);

    const std::uint64_t spc = params.spc;
    const std::uint64_t clusterBytes = spc * kSectorSize;
    // For example, 8 sectors per cluster give 4096-byte clusters, and each read takes
    // kLargeReadBytes/4096 clusters, never fewer than 1. A cluster size of 0 is guarded against.
    const std::uint64_t maxClustersPerRead = clusterBytes ? std::max<std::uint64_t>(1, kLargeReadBytes / clusterBytes) : 1;
    const std::uint64_t deviceSectors = reader.sectorCount();
    std::vector<std::uint8_t> buffer;
    std::vector<std::uint8_t> zeros;
    // Sparse runs hold zeros without holding clusters: a hostile run list can
    // claim any number of them. No file's zeros outgrow its volume.
    const std::uint64_t volumeSectors =
        params.endSector >= params.cluster0Start && params.endSector != 0
            ? params.endSector + 1 - params.cluster0Start
            : deviceSectors - std::min(deviceSectors, params.cluster0Start);
    const std::uint64_t zeroLimit = volumeSectors * kSectorSize;
    std::uint64_t zerosWritten = 0;
    std::uint64_t written = 0;
    // With zero sectors per cluster nothing is copied. finished also keeps the truncation message
    // below from being set, so an empty file results with outcome Written.
    bool finished = spc == 0;
    for (std::size_t r = 0; r < runs.size() && !finished; ++r) {
        const DataRun& run = runs[r];
        for (std::uint64_t k = 0; k < run.length && !finished;) {
            if (job.skipFile || job.saveStop) {
                result.outcome = job.saveStop ? ExtractOutcome::Stopped : ExtractOutcome::SkippedByUser;
                result.message = "Stopped after " + std::to_string(written) + " bytes.";
                finished = true;
                break;
            }
            // A chunk is the smaller of the run's remaining clusters and the cap per read, and
            // bytes is clipped to what the file still needs. For example, a size of 10000 over a
            // run of four 4096-byte clusters writes 10000 bytes.
            const std::uint64_t clusters = std::min(run.length - k, maxClustersPerRead);
            const std::uint64_t bytes = std::min<std::uint64_t>(clusters * clusterBytes, size - written);
            if (run.sparse) {
                // A sparse run holds zeros and occupies nothing on the disk.
                if (zerosWritten + bytes > zeroLimit) {
                    result.outcome = ExtractOutcome::Truncated;
                    result.message = "The file's sparse runs are larger than its volume; " + std::to_string(written) +
                                     " of " + std::to_string(size) + " bytes were written.";
                    finished = true;
                    break;
                }
                zerosWritten += bytes;
                zeros.assign(static_cast<std::size_t>(bytes), 0);
                if (auto status = file.write(zeros.data(), zeros.size()); !status) {
                    WriteFailed(context, status.error(), result);
                    finished = true;
                    break;
                }
            } else {
                // Overflow-safe: a cluster number from a hostile run list can
                // be anything.
                const unsigned __int128 first =
                    static_cast<unsigned __int128>(run.startCluster + k) * spc + params.cluster0Start;
                // The sector count is rounded up, so a partial last sector is still read. For
                // example, 10000 bytes take 20 sectors.
                const std::uint64_t sectors = (bytes + kSectorSize - 1) / kSectorSize;
                // The first test catches startCluster + k wrapping around; the second catches a
                // read that would pass the device's last sector.
                if (run.startCluster + k < run.startCluster || first + sectors > deviceSectors) {
                    result.outcome = ExtractOutcome::Truncated;
                    result.message = "A data run reaches past the end of the device; " + std::to_string(written) +
                                     " of " + std::to_string(size) + " bytes were written.";
                    finished = true;
                    break;
                }
                // Sectors that cannot be read are counted instead of stopping the copy, and the
                // count is reported in the final message.
                const SectorCopyResult copied = CopySectors(reader, static_cast<std::uint64_t>(first),
                                                            static_cast<std::size_t>(bytes), file, buffer);
                result.unreadableSectors += copied.unreadableSectors;
                if (!copied.written) {
                    WriteFailed(context, copied.written.error(), result);
                    finished = true;
                    break;
                }
            }
            written += bytes;
            k += clusters;
            // Reaching the file's size ends both loops, even with runs left over, and completes
            // the progress.
            if (written >= size) {
                if (showProgress) {
                    context.meter.bytes(size, size);
                    context.meter.finishFile();
                }
                finished = true;
                break;
            }
            if (showProgress) {
                context.meter.stepFile(written, size);
                context.meter.bytes(written, size);
            }
        }
    }
    // Runs that end before the size is reached mark the result Truncated, but only when no other
    // outcome was set first.
    if (!finished && written < size && result.outcome == ExtractOutcome::Written) {
        result.outcome = ExtractOutcome::Truncated;
        result.message = "The data runs end early; " + std::to_string(written) + " of " + std::to_string(size) +
                         " bytes were written.";
    }
    // A failure to close is reported only when nothing failed before it, so an earlier error
    // message is kept.
    if (auto closed = file.close(); !closed && result.outcome == ExtractOutcome::Written)
        WriteFailed(context, closed.error(), result);
    // The count comes from the file itself, so a stop or truncation reports what actually reached
    // the disk.
    result.bytesWritten = file.written();
    if (result.outcome == ExtractOutcome::Written && result.unreadableSectors > 0)
        result.message = std::to_string(result.unreadableSectors) + " unreadable sectors were written as zeros.";
    return result;
}

ExtractResult ExtractNtfsFile(ExtractContext& context, const NtfsExtractRequest& request) {
    ExtractResult result;
    SaveJobState& job = context.job;
    // Clearing skipFile first keeps a skip requested for the previous file from applying to this
    // one.
    job.skipFile = false;
    std::string destination = request.destination;
    // PrepareDestination may rewrite destination, and the rewritten path is the one used below.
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
    // The reader is closed before writing, because WriteDataRuns opens its own.
    reader.close();
    // A failed open and a short read both end here, since got stays below the record's size.
    if (got != record.size()) {
        result.outcome = ExtractOutcome::RecordUnreadable;
        result.message = "The file's record at sector " + std::to_string(request.recordSector) +
                         " cannot be read; nothing is written.";
        job.skipFile = false;
        return result;
    }
    (void)ApplyUpdateSequence(record);

    const DataAttributeLocation data = FindDataAttribute(record);
    OutputFile file;
    switch (data.kind) {
        case DataAttributeLocation::Kind::Resident: {
            // A resident value whose bytes do not match its declared length writes nothing.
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
            if (auto closed = file.close(); !closed && result.outcome == ExtractOutcome::Written)
                WriteFailed(context, closed.error(), result);
            result.bytesWritten = file.written();
            if (showProgress) {
                context.meter.bytes(data.value.size(), data.value.size());
                context.meter.finishFile();
            }
            break;
        }
        case DataAttributeLocation::Kind::NonResident: {
            const DecodedRuns decoded = DecodeDataRuns(data.runList);
            if (decoded.runs.empty()) {
                result.outcome = ExtractOutcome::NoRuns;
                result.message = "The file's data runs decode to nothing; nothing is written.";
                break;
            }
            // WriteDataRuns' result replaces this one entirely, its destination included. A
            // request size of 0 makes it copy 4096 bytes.
            result = WriteDataRuns(context, destination, request.size, request.interactive, decoded.runs);
            break;
        }
        case DataAttributeLocation::Kind::NotFound:
            // No unnamed data attribute: the file is created empty.
            if (!OpenDestination(context, file, destination, result)) break;
            if (auto closed = file.close(); !closed) WriteFailed(context, closed.error(), result);
            break;
    }
    // Clearing skipFile again leaves the next file starting with no skip pending.
    job.skipFile = false;
    return result;
}

}  // namespace vantorell
