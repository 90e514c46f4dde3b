/*
 * Copies runs of sectors from a DirectReader into memory or an OutputFile, trying the whole run
 * first and falling back to single sectors, so unreadable sectors become zeros and are counted
 * instead of ending the copy.
 */
#include "output/SectorCopy.h"

#include <cstring>

#include "output/OutputFile.h"
#include "storage/DirectReader.h"
#include "storage/SectorReader.h"

namespace vantorell {

std::uint64_t ReadSectorsInto(DirectReader& reader, std::uint64_t firstSector, std::size_t sectors, std::uint8_t* out) {
    std::uint64_t unreadable = 0;
    const std::size_t whole = sectors * kSectorSize;
    const auto got = reader.read(firstSector, out, whole);
    if (!got || *got < whole) {
        // Sector by sector: what can be read is kept, the rest is zeros.
        const std::size_t good = got ? *got / kSectorSize * kSectorSize : 0;
        for (std::size_t s = good / kSectorSize; s < sectors; ++s) {
            std::uint8_t* at = out + s * kSectorSize;
            const auto one = reader.read(firstSector + s, at, kSectorSize);
            const std::size_t have = one ? *one : 0;
            if (have < kSectorSize) {
                std::memset(at + have, 0, kSectorSize - have);
                ++unreadable;
            }
        }
    }
    return unreadable;
}

SectorCopyResult CopySectors(DirectReader& reader, std::uint64_t firstSector, std::size_t bytes, OutputFile& file,
                             std::vector<std::uint8_t>& buffer) {
    SectorCopyResult result;
    // Rounds up to whole sectors, but only `bytes` are written, so the unused tail of the last
    // sector is dropped. The buffer only grows and is reused across calls.
    const std::size_t sectors = (bytes + kSectorSize - 1) / kSectorSize;
    const std::size_t whole = sectors * kSectorSize;
    if (buffer.size() < whole) buffer.resize(whole);
    result.unreadableSectors = ReadSectorsInto(reader, firstSector, sectors, buffer.data());
    result.written = file.write(buffer.data(), bytes);
    return result;
}

}  // namespace vantorell
