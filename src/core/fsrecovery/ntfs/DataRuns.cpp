/*
 * Walks an NTFS run list one run at a time, turning each length and signed offset into an absolute
 * start cluster accumulated in base. Each exit records in result.end why decoding stopped, and the
 * runs decoded before a failure stay in result.runs.
 */
#include "fsrecovery/ntfs/DataRuns.h"

#include <limits>

#include "common/LittleEndianReader.h"

namespace vantorell {

DecodedRuns DecodeDataRuns(std::span<const std::uint8_t> bytes, std::size_t maxRuns) {
    DecodedRuns result;
    LittleEndianReader reader(bytes);
    std::size_t position = 0;
    std::int64_t base = 0;
    while (true) {
        if (!reader.has(position, 1)) {
            result.end = RunListEnd::OutOfBytes;
            return result;
        }
        const std::uint8_t header = reader.u8(position);
        if (header == 0) {
            result.end = RunListEnd::EndMarker;
            return result;
        }
        const std::size_t lengthSize = header & 0x0F;
        const std::size_t offsetSize = header >> 4;
        if (lengthSize == 0 || lengthSize > 8 || offsetSize > 8) {
            result.end = RunListEnd::BadHeader;
            return result;
        }
        if (!reader.has(position + 1, lengthSize + offsetSize)) {
            result.end = RunListEnd::OutOfBytes;
            return result;
        }
        // Tested only once a further complete run is present, so a list of exactly maxRuns runs
        // followed by its marker still ends as EndMarker.
        if (result.runs.size() >= maxRuns) {
            result.end = RunListEnd::TooManyRuns;
            return result;
        }
        DataRun run;
        run.length = reader.unsignedN(position + 1, lengthSize);
        // base keeps its value, so the next offset counts from the last run that had clusters.
        if (offsetSize == 0) {
            run.sparse = true;
        } else {
            // Header 0x21 with bytes 0x18 0x34 0x56 gives length 0x18 at offset 0x5634; a later
            // one-byte offset 0xF0 is -16, moving the start 16 clusters back.
            const std::int64_t delta = reader.signedN(position + 1 + lengthSize, offsetSize);
            // base + delta must stay in [0, 2^63); base >= 0, so neither test overflows.
            if ((delta < 0 && base + delta < 0) ||
                (delta > 0 && base > std::numeric_limits<std::int64_t>::max() - delta)) {
                result.end = RunListEnd::BadCluster;
                return result;
            }
            base += delta;
            run.startCluster = static_cast<std::uint64_t>(base);
        }
        result.runs.push_back(run);
        position += 1 + lengthSize + offsetSize;
    }
}

}  // namespace vantorell
