/*
 * Writes one file from its data runs. WriteStream opens a DirectReader on the scanned device, then
 * the destination file. A stream without compression units goes through CopyExtents. A compressed
 * stream is walked one compression unit at a time: the runs are cut into UnitPieces, and each unit
 * is zero-filled, read as it is, or read and expanded with DecompressLznt1, then written and
 * reported to the progress meter. Failures end the loop through a shared finished flag and set the
 * ExtractResult's outcome and message. WriteDataRuns wraps a bare run list into a StreamRuns.
 */
#include "output/StreamWriter.h"

#include <algorithm>
#include <cstring>

#include "fsrecovery/ScanContext.h"
#include "fsrecovery/ntfs/Lznt1.h"
#include "output/CopyExtents.h"
#include "output/SectorCopy.h"
#include "storage/DirectReader.h"

namespace vantorell {
namespace {

// The progress step given to the meter along with the file's size; the compressed loop itself
// moves whole compression units.
constexpr std::size_t kChunk = 4096;

// One stretch of a compression unit: `count` clusters from `cluster`, or sparse.
struct UnitPiece {
    // The first cluster of the stretch; it is left 0 for a sparse stretch, whose clusters are
    // never read.
    std::uint64_t cluster = 0;
    std::uint64_t count = 0;
    bool sparse = false;
};

}  // namespace

ExtractResult WriteStream(ExtractContext& context, const std::string& destination, bool interactive,
                          const StreamRuns& stream) {
    ExtractResult result;
    result.destination = destination;
    SaveJobState& job = context.job;
    const VolumeParams params = context.state.currentParams;
    // A zero size is replaced by kEmptySizeStandIn, so an empty stream still produces that many
    // bytes.
    const std::uint64_t size = stream.size == 0 ? kEmptySizeStandIn : stream.size;
    // Clamped so that a recorded initialized size larger than the stream cannot move the zeroing
    // point past the end.
    const std::uint64_t initialized = std::min(stream.initializedSize, size);
    const bool showProgress = interactive && !job.silentExtract;

    DirectReader reader;
    // A source that cannot be opened returns here, before the destination is touched.
    if (auto opened = reader.open(context.state.deviceMap, context.state.devicePath); !opened) {
        result.outcome = ExtractOutcome::SourceUnreadable;
        result.message = opened.error().message;
        return result;
    }
    OutputFile file;
    if (!OpenDestination(context, file, destination, result)) return result;
    if (showProgress) context.meter.setFileRange(size, kChunk);
    // compressionUnitClusters 0 marks an uncompressed stream. CopyExtents handles it, bounded by
    // the volume's cluster area, and the unit loop below is not reached.
    if (stream.compressionUnitClusters == 0) {
        const CopyOutcome copied = CopyExtents(reader, StreamExtents(params, stream), size,
                                               ClusterArea(params, reader.sectorCount()), file,
                                               SaveHooks(context, showProgress, size));
        ReportCopy(copied, size, "The data runs end early; ", result);
        if (copied.end == CopyEnd::WriteFailed) WriteFailed(context, copied.writeError, result);
        FinishExtract(context, file, result);
        return result;
    }

    // A compressed stream: one compression unit at a time, expanded unless
    // it was stored as it is.
    const std::uint64_t spc = params.spc;
    const std::uint64_t clusterBytes = spc * kSectorSize;
    // Nothing past the volume is read: its last sector bounds every run
    // (the device's end when the volume's is unknown).
    std::uint64_t limit = reader.sectorCount();
    // endSector is inclusive, hence the +1: a volume ending at sector 999 gives an exclusive limit
    // of 1000.
    if (params.endSector != 0 && params.endSector < limit) limit = params.endSector + 1;
    const std::uint64_t piece = stream.compressionUnitClusters;
    std::vector<std::uint8_t> buffer;
    std::vector<std::uint8_t> packed;
    // Sparse runs and the part past the initialized size hold zeros without
    // holding clusters: a hostile record can claim any number of them. No
    // file's zeros outgrow its volume.
    const std::uint64_t volumeSectors = limit - std::min(limit, params.cluster0Start);
    const std::uint64_t zeroLimit = volumeSectors * kSectorSize;
    std::uint64_t zerosWritten = 0;
    std::uint64_t written = 0;
    // With spc 0 a cluster has no size, so the loop is skipped and the buffer stays empty.
    bool finished = spc == 0;
    // One buffer the size of a whole unit is reused for every unit; with piece 16 and spc 8 it
    // holds 16 × 4096 = 65,536 bytes.
    if (!finished) buffer.resize(static_cast<std::size_t>(piece * clusterBytes));

    // Records the outcome and raises finished, which the piece loops check after each read so they
    // can leave the unit loop.
    auto fail = [&](ExtractOutcome outcome, std::string message) {
        result.outcome = outcome;
        result.message = std::move(message);
        finished = true;
    };
    // Reads `count` clusters from `cluster` into `out`; false (and the file
    // ends) when they lie past the volume.
    auto readClusters = [&](std::uint64_t cluster, std::uint64_t count, std::uint8_t* out) {
        // 128-bit arithmetic, so a huge cluster number from a damaged run cannot wrap around and
        // pass the limit check.
        const unsigned __int128 first = static_cast<unsigned __int128>(cluster) * spc + params.cluster0Start;
        const unsigned __int128 sectors = static_cast<unsigned __int128>(count) * spc;
        if (first + sectors > limit) {
            fail(ExtractOutcome::Truncated, "A data run reaches past the end of the volume; " + std::to_string(written) +
                                                " of " + std::to_string(size) + " bytes were written.");
            return false;
        }
        result.unreadableSectors +=
            ReadSectorsInto(reader, static_cast<std::uint64_t>(first), static_cast<std::size_t>(sectors), out);
        return true;
    };

    // runIndex and runOffset persist across units, because a unit may end in the middle of a run
    // and the next unit continues there.
    std::size_t runIndex = 0;
    std::uint64_t runOffset = 0;  // clusters of runs[runIndex] already taken
    std::vector<UnitPiece> pieces;
    while (!finished && written < size) {
        if (job.skipFile || job.stopRequested()) {
            fail(job.stopRequested() ? ExtractOutcome::Stopped : ExtractOutcome::SkippedByUser,
                 "Stopped after " + std::to_string(written) + " bytes.");
            break;
        }
        // The next `piece` clusters of the stream (one compression unit), as
        // stretches of the runs.
        pieces.clear();
        std::uint64_t taken = 0, real = 0;
        // Fills one unit from the runs; a run of length 0 adds no piece and is just passed over.
        while (taken < piece && runIndex < stream.runs.size()) {
            const DataRun& run = stream.runs[runIndex];
            const std::uint64_t count = std::min(run.length - runOffset, piece - taken);
            if (count != 0) {
                pieces.push_back({run.sparse ? 0 : run.startCluster + runOffset, count, run.sparse});
                if (!run.sparse) real += count;
                taken += count;
                runOffset += count;
            }
            if (runOffset >= run.length) {
                ++runIndex;
                runOffset = 0;
            }
        }
        // Leaving here keeps written below size, which becomes Truncated after the loop.
        if (taken == 0) break;  // the runs end before the data
        // The last unit is clipped to the stream size: a 100,000-byte stream with 65,536-byte
        // units writes 65,536 bytes, then 34,464.
        const std::uint64_t bytes = std::min<std::uint64_t>(taken * clusterBytes, size - written);
        // A unit whose clusters are all on disk was stored without compression; this covers a full
        // unit and the short unit the runs end with. A mix of disk and sparse clusters is
        // compressed data padded with sparse clusters.
        const bool plain = real == piece || real == taken;
        // The bytes this unit adds as zeros, counted against zeroLimit. It is the whole unit when
        // the unit lies past the initialized size or has no clusters on disk.
        const std::uint64_t zeros = written >= initialized || real == 0
                                        ? bytes
                                        : (plain ? std::min(bytes, (taken - real) * clusterBytes) : 0);
        // Stops before writing, so the zeros written never exceed the volume's size in bytes.
        if (zerosWritten + zeros > zeroLimit) {
            fail(ExtractOutcome::Truncated, "The file's sparse runs are larger than its volume; " +
                                                std::to_string(written) + " of " + std::to_string(size) +
                                                " bytes were written.");
            break;
        }
        zerosWritten += zeros;
        std::uint8_t* out = buffer.data();
        // The unit is past the initialized size or wholly sparse, so nothing is read.
        if (written >= initialized || real == 0) {
            std::memset(out, 0, static_cast<std::size_t>(bytes));
        } else if (plain) {
            // Stored as it is: a compression unit that did not shrink.
            std::uint64_t at = 0;
            for (const UnitPiece& p : pieces) {
                // Once the pieces already cover `bytes`, the rest of the unit is not needed.
                if (at * clusterBytes >= bytes) break;
                if (p.sparse) {
                    std::memset(out + at * clusterBytes, 0, static_cast<std::size_t>(p.count * clusterBytes));
                } else {
                    // Only the clusters the remaining size needs.
                    const std::uint64_t need = std::min(p.count, (bytes - at * clusterBytes + clusterBytes - 1) / clusterBytes);
                    if (!readClusters(p.cluster, need, out + at * clusterBytes)) break;
                }
                at += p.count;
            }
            // readClusters failed and set the outcome, so this unit is not written.
            if (finished) break;
        } else {
            // A compressed unit: its clusters on disk, then the sparse rest.
            packed.resize(static_cast<std::size_t>(real * clusterBytes));
            std::uint64_t at = 0;
            for (const UnitPiece& p : pieces) {
                if (p.sparse) continue;
                if (!readClusters(p.cluster, p.count, packed.data() + at * clusterBytes)) break;
                at += p.count;
            }
            if (finished) break;
            // The output span is the whole unit buffer, and only its first `bytes` are written.
            const auto expanded = DecompressLznt1(packed, std::span<std::uint8_t>(buffer.data(), buffer.size()));
            if (!expanded) {
                fail(ExtractOutcome::DecodeFailed,
                     "The compressed data at byte " + std::to_string(written) +
                         " cannot be expanded; the file is incomplete.");
                break;
            }
        }
        // The part past the initialized size reads as zeros.
        if (written + bytes > initialized && written < initialized)
            std::memset(out + (initialized - written), 0, static_cast<std::size_t>(written + bytes - initialized));
        // Before this write, a unit that straddles the initialized size is zeroed from that point:
        // with written 65,536, bytes 65,536 and initialized 100,000, the last 31,072 bytes are
        // cleared.
        if (auto status = file.write(out, static_cast<std::size_t>(bytes)); !status) {
            WriteFailed(context, status.error(), result);
            finished = true;
            break;
        }
        written += bytes;
        if (showProgress) {
            context.meter.stepFile(written, size);
            context.meter.bytes(written, size);
        }
    }
    // The meter is finished only when the whole size was written; a stopped or failed file leaves
    // it as it is.
    if (showProgress && written >= size) {
        context.meter.bytes(size, size);
        context.meter.finishFile();
    }
    // A loop that ended short of the size without recording an error (the runs ran out) is
    // reported as Truncated. A recorded failure keeps its own outcome.
    if (!finished && written < size && result.outcome == ExtractOutcome::Written) {
        result.outcome = ExtractOutcome::Truncated;
        result.message = "The data runs end early; " + std::to_string(written) + " of " + std::to_string(size) +
                         " bytes were written.";
    }
    // A close error is reported only when nothing failed earlier, so the first failure's message
    // is kept.
    if (auto closed = file.close(); !closed && result.outcome == ExtractOutcome::Written)
        WriteFailed(context, closed.error(), result);
    // The count is taken from the file, not from the loop's written counter.
    result.bytesWritten = file.written();
    // Unreadable sectors, already written as zeros by ReadSectorsInto, are mentioned only for an
    // otherwise successful file.
    if (result.outcome == ExtractOutcome::Written && result.unreadableSectors > 0)
        result.message = std::to_string(result.unreadableSectors) + " unreadable sectors were written as zeros.";
    return result;
}

// Wraps a bare run list in a StreamRuns; its other fields keep their defaults.
ExtractResult WriteDataRuns(ExtractContext& context, const std::string& destination, std::uint64_t size,
                            bool interactive, const std::vector<DataRun>& runs) {
    StreamRuns stream;
    stream.runs = runs;
    stream.size = size;
    return WriteStream(context, destination, interactive, stream);
}

}  // namespace vantorell
