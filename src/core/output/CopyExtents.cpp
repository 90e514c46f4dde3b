/*
 * Writes a file from its extents into an output file and reports how the copy ended. CopyExtents
 * walks the runs in pieces of at most kLargeReadBytes. It copies data pieces from source sectors
 * and writes zeros for the other runs. It stops early on a stop hook, a failed write, data outside
 * the volume, or more zeros than the volume holds. MeasureExtents applies the same limits without
 * reading or writing, and ReportCopy turns a CopyOutcome into an ExtractResult's outcome and
 * message.
 */
#include "output/CopyExtents.h"

#include <algorithm>
#include <limits>

#include "output/ExtractResult.h"
#include "output/OutputFile.h"
#include "output/SectorCopy.h"

namespace vantorell {
namespace {

constexpr std::uint64_t kMaxBytes = std::numeric_limits<std::uint64_t>::max();

}  // namespace

CopyOutcome CopyExtents(DirectReader& source, const ExtentList& extents, std::uint64_t size, SectorRange volume,
                        OutputFile& file, const CopyHooks& hooks) {
    CopyOutcome outcome;
    // No file holds more zeros than its volume holds bytes.
    const std::uint64_t volumeSectors = volume.last >= volume.first ? volume.count() : 0;
    const std::uint64_t zeroLimit =
        volumeSectors > kMaxBytes / kSectorSize ? kMaxBytes : volumeSectors * kSectorSize;
    std::uint64_t zeros = 0;
    std::vector<std::uint8_t> buffer;
    // An empty file is finished at once.
    if (size == 0 && hooks.progress) hooks.progress(0);

    // The hook is polled before each piece: a Stop answer ends with Stopped, and any other answer
    // except None ends with Skipped.
    auto interrupted = [&] {
        const CopyStop stop = hooks.stop ? hooks.stop() : CopyStop::None;
        if (stop == CopyStop::None) return false;
        outcome.end = stop == CopyStop::Stop ? CopyEnd::Stopped : CopyEnd::Skipped;
        return true;
    };
    // Zero pieces are written through here, while data pieces are written by CopySectors and
    // counted below.
    auto wrote = [&](const std::uint8_t* bytes, std::uint64_t count) {
        if (auto status = file.write(bytes, static_cast<std::size_t>(count)); !status) {
            outcome.end = CopyEnd::WriteFailed;
            outcome.writeError = status.error();
            return false;
        }
        outcome.written += count;
        if (hooks.progress) hooks.progress(outcome.written);
        return true;
    };

    for (const Extent& run : extents.runs()) {
        if (outcome.written >= size) break;
        // The length is cut so that no more than size bytes are written in total.
        const std::uint64_t length = std::min(run.bytes, size - outcome.written);
        for (std::uint64_t done = 0; done < length;) {
            if (interrupted()) return outcome;
            std::uint64_t piece = std::min<std::uint64_t>(kLargeReadBytes, length - done);
            if (run.kind == Extent::Kind::Data) {
                // Pieces start on whole sectors: kLargeReadBytes is a multiple of them.
                const std::uint64_t first = run.firstSector + done / kSectorSize;
                const std::uint64_t sectors = (piece + kSectorSize - 1) / kSectorSize;
                // The check first >= run.firstSector rejects a sector number that wrapped, and
                // sectors - 1 <= volume.last - first tests the piece's last sector without
                // overflow.
                const bool inside = first >= volume.first && first <= volume.last &&
                                    sectors - 1 <= volume.last - first && first >= run.firstSector;
                if (!inside) {
                    // Only what lies inside the volume is read; the file ends there.
                    const bool starts = first >= volume.first && first <= volume.last && first >= run.firstSector;
                    // Example: with volume.last 1000, a piece of 8 sectors at sector 997 keeps 4
                    // sectors, and a piece starting outside the volume keeps none.
                    piece = starts ? std::min(piece, (volume.last - first + 1) * kSectorSize) : 0;
                }
                if (piece > 0) {
                    const SectorCopyResult copied =
                        CopySectors(source, first, static_cast<std::size_t>(piece), file, buffer);
                    outcome.unreadableSectors += copied.unreadableSectors;
                    // Unreadable sectors are counted without ending the copy, and only a failed
                    // write ends it.
                    if (!copied.written) {
                        outcome.end = CopyEnd::WriteFailed;
                        outcome.writeError = copied.written.error();
                        return outcome;
                    }
                    outcome.written += piece;
                    if (hooks.progress) hooks.progress(outcome.written);
                }
                // Even after its inside part is written, a piece that leaves the volume ends the
                // file here.
                if (!inside) {
                    outcome.end = CopyEnd::PastVolume;
                    return outcome;
                }
            } else {
                // Zeros are counted across all runs, and the piece that would pass the limit is
                // not written.
                if (zeros + piece > zeroLimit) {
                    outcome.end = CopyEnd::ZerosPastVolume;
                    return outcome;
                }
                // The buffer grows to the largest piece and is shared with CopySectors, so it is
                // refilled with zeros each time.
                if (buffer.size() < piece) buffer.resize(static_cast<std::size_t>(piece));
                std::fill_n(buffer.begin(), static_cast<std::size_t>(piece), std::uint8_t{0});
                if (!wrote(buffer.data(), piece)) return outcome;
                zeros += piece;
            }
            done += piece;
        }
    }
    // When the runs cover less than size, the file is left short.
    if (outcome.written < size) outcome.end = CopyEnd::RunsEnded;
    return outcome;
}

// Predicts CopyExtents' outcome for the same extents without touching source or output, counting
// as written what the copy would write.
CopyOutcome MeasureExtents(const ExtentList& extents, std::uint64_t size, SectorRange volume) {
    CopyOutcome outcome;
    const std::uint64_t volumeSectors = volume.last >= volume.first ? volume.count() : 0;
    const std::uint64_t zeroLimit =
        volumeSectors > kMaxBytes / kSectorSize ? kMaxBytes : volumeSectors * kSectorSize;
    std::uint64_t zeros = 0;
    for (const Extent& run : extents.runs()) {
        if (outcome.written >= size) break;
        const std::uint64_t length = std::min(run.bytes, size - outcome.written);
        if (run.kind == Extent::Kind::Data) {
            const std::uint64_t first = run.firstSector;
            const std::uint64_t sectors = (length + kSectorSize - 1) / kSectorSize;
            const bool starts = first >= volume.first && first <= volume.last;
            // Each data extent is checked whole here, where the copy checks it piece by piece.
            if (starts && sectors - 1 <= volume.last - first) {
                outcome.written += length;
                continue;
            }
            // The copy reads up to the volume's last sector and ends there.
            if (starts) outcome.written += (volume.last - first + 1) * kSectorSize;
            outcome.end = CopyEnd::PastVolume;
            return outcome;
        }
        // Zeros go out in pieces; the piece that would pass the limit ends the file.
        if (zeros + length > zeroLimit) {
            // Example: if the room left under the limit is two and a half pieces, two whole pieces
            // are counted.
            outcome.written += (zeroLimit - zeros) / kLargeReadBytes * kLargeReadBytes;
            outcome.end = CopyEnd::ZerosPastVolume;
            return outcome;
        }
        zeros += length;
        outcome.written += length;
    }
    if (outcome.written < size) outcome.end = CopyEnd::RunsEnded;
    return outcome;
}

void ReportCopy(const CopyOutcome& copied, std::uint64_t size, const std::string& runsEndedText,
                ExtractResult& result) {
    result.unreadableSectors += copied.unreadableSectors;
    const std::string counts =
        std::to_string(copied.written) + " of " + std::to_string(size) + " bytes were written.";
    switch (copied.end) {
    case CopyEnd::Done:
    // Done and WriteFailed leave the outcome and message to the caller, and only unreadable
    // sectors are added.
    case CopyEnd::WriteFailed: break;
    case CopyEnd::RunsEnded:
        result.outcome = ExtractOutcome::Truncated;
        // The counts sentence follows runsEndedText directly, with no separator added.
        result.message = runsEndedText + counts;
        break;
    case CopyEnd::PastVolume:
        result.outcome = ExtractOutcome::Truncated;
        result.message = "The file runs past the end of the volume; " + counts;
        break;
    case CopyEnd::ZerosPastVolume:
        result.outcome = ExtractOutcome::Truncated;
        result.message = "The file's sparse runs are larger than its volume; " + counts;
        break;
    case CopyEnd::Stopped:
    case CopyEnd::Skipped:
        // Both cases report only the bytes written before the stop.
        result.outcome = copied.end == CopyEnd::Stopped ? ExtractOutcome::Stopped : ExtractOutcome::SkippedByUser;
        result.message = "Stopped after " + std::to_string(copied.written) + " bytes.";
        break;
    }
}

}  // namespace vantorell
