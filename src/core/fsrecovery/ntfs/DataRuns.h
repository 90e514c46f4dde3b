#pragma once
// NTFS run lists (mapping pairs): the clusters of a non-resident attribute.
// Shared by the MFT extents, file sizes and the extraction of NTFS files.
#include <cstdint>
#include <span>
#include <vector>

namespace vantorell {

// One run: `length` clusters from cluster `startCluster` of the volume, or a
// sparse run (no clusters on disk; reads as zeros) of `length` clusters.
struct DataRun {
    std::uint64_t startCluster = 0;
    std::uint64_t length = 0;
    bool sparse = false;
};

// Why the decoding ended.
enum class RunListEnd {
    EndMarker,     // a header byte 0: the run list is complete
    OutOfBytes,    // the bytes ran out before an end marker
    BadHeader,     // a field size above 8 bytes or a length field of 0 bytes
    BadCluster,    // a run that starts before cluster 0 or past 2^63
    TooManyRuns,   // more runs than the caller allows
};

struct DecodedRuns {
    std::vector<DataRun> runs;
    RunListEnd end = RunListEnd::EndMarker;
};

// Decodes the run list in `bytes`. Each run is a header byte (low nibble:
// size of the length field, high nibble: size of the offset field), the
// length (unsigned), then the offset (signed, relative to the previous run's
// start; the first run's is absolute). A run without an offset field is
// sparse and leaves the base of the next offset unchanged. Decoding never
// reads past `bytes` and ends after `maxRuns` runs; the runs decoded up to
// the point where it ended are kept.
DecodedRuns DecodeDataRuns(std::span<const std::uint8_t> bytes, std::size_t maxRuns = 1u << 20);

}  // namespace vantorell
