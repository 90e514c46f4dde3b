#include "output/SectorCopy.h"

#include <cstring>

#include "output/OutputFile.h"
#include "storage/DirectReader.h"
#include "storage/SectorReader.h"
#include "storage/SplitRead.h"

namespace vantorell {

std::uint64_t ReadSectorsInto(DirectReader& reader, std::uint64_t firstSector, std::size_t sectors, std::uint8_t* out) {
    std::uint64_t unreadable = 0;
    const std::size_t whole = sectors * kSectorSize;
    // A failing read is done again in halves down to single sectors: what can
    // be read is kept, the rest is zeros (counted).
    const auto got = ReadSplitting(reader, firstSector, out, whole);
    const std::size_t have = got ? got->bytes : 0;
    if (have < whole) {
        // Past the device's end (or a closed reader): zeros, counted as unreadable.
        std::memset(out + have, 0, whole - have);
        unreadable += (whole - have + kSectorSize - 1) / kSectorSize;
    }
    if (got) unreadable += got->unreadable;
    return unreadable;
}

SectorCopyResult CopySectors(DirectReader& reader, std::uint64_t firstSector, std::size_t bytes, OutputFile& file,
                             std::vector<std::uint8_t>& buffer) {
    SectorCopyResult result;
    const std::size_t sectors = (bytes + kSectorSize - 1) / kSectorSize;
    const std::size_t whole = sectors * kSectorSize;
    if (buffer.size() < whole) buffer.resize(whole);
    result.unreadableSectors = ReadSectorsInto(reader, firstSector, sectors, buffer.data());
    result.written = file.write(buffer.data(), bytes);
    return result;
}

}  // namespace vantorell
