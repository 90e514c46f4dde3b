#pragma once
// Copies a stretch of contiguous sectors of the device into the output file
// in large reads. A read that fails is done again sector by sector, so only
// the sectors that truly cannot be read become zeros (and are counted).
#include <cstdint>
#include <vector>

#include "common/Result.h"

namespace vantorell {

class DirectReader;
class OutputFile;

// The largest read of the extractors.
constexpr std::size_t kLargeReadBytes = 256 * 1024;

struct SectorCopyResult {
    std::uint64_t unreadableSectors = 0;
    Status written = Ok();
};

// Reads `sectors` whole sectors from firstSector into `out`; a failed large
// read is done again sector by sector and the sectors that cannot be read are
// zeros. Gives the number of unreadable sectors.
std::uint64_t ReadSectorsInto(DirectReader& reader, std::uint64_t firstSector, std::size_t sectors, std::uint8_t* out);

// Reads `bytes` bytes (rounded up to whole sectors) from firstSector and
// writes the first `bytes` of them. buffer is resized as needed.
SectorCopyResult CopySectors(DirectReader& reader, std::uint64_t firstSector, std::size_t bytes, OutputFile& file,
                             std::vector<std::uint8_t>& buffer);

}  // namespace vantorell
