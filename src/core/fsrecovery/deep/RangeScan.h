#pragma once
// The one read of a Deep Search range: blocks of 1,024 sectors through one
// handle, a failing block read again in pieces (only its unreadable sectors
// are lost, as zeros that match nothing), and every block handed to the
// examiners of the file systems searched, so that looking for the traces of
// several file systems still costs one read of the medium.
#include <cstdint>
#include <span>
#include <stop_token>

#include "storage/SplitRead.h"

namespace vantorell {

class DirectReader;
class ProgressSink;

class SectorExaminer {
public:
    virtual ~SectorExaminer() = default;
    // `block` holds the bytes read at `blockStart`; its first `sectors`
    // sectors lie in the range. `reader` stays open for reads beyond it.
    virtual void examine(DirectReader& reader, std::uint64_t blockStart, std::span<const std::uint8_t> block,
                         std::uint64_t sectors) = 0;
};

struct RangeRead {
    std::uint64_t blocksUnreadable = 0;  // blocks with at least one unreadable sector
    UnreadableSectors unreadable;
    bool stopped = false;
};

// Reads sectors first to last (both included), showing the progress as
// "sectors scanned of total N". A stop request is honoured between blocks.
RangeRead ReadDeepRange(DirectReader& reader, std::uint64_t first, std::uint64_t last, ProgressSink& progress,
                        std::stop_token stop, std::span<SectorExaminer* const> examiners);

}  // namespace vantorell
