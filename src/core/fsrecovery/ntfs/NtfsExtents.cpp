/*
 * Locates a file's data in its MFT record and turns a non-resident stream's runs into extents.
 * FindDataAttribute walks the record's attributes and stops at the first data attribute whose name
 * matches. It returns either the resident value or the run list, sizes and compression unit. A
 * caller decodes that run list into a StreamRuns, which StreamExtents lays out as data, sparse and
 * zero-fill extents cut to the stream's size.
 */
#include "fsrecovery/ntfs/NtfsExtents.h"

#include <algorithm>

#include "fsrecovery/ntfs/FileNameAttribute.h"
#include "fsrecovery/ntfs/MftRecord.h"

namespace vantorell {

DataAttributeLocation FindDataAttribute(std::span<const std::uint8_t> record, const std::string& streamName) {
    DataAttributeLocation found;
    ForEachAttribute(record, [&](const AttributeView& attribute) {
        if (attribute.header.type != kAttrData) return true;
        // With no stream name only an unnamed attribute matches; with one, only a named attribute
        // whose cleaned name equals it.
        if (streamName.empty() ? attribute.header.nameLength != 0
                               : (attribute.header.nameLength == 0 || CleanNtfsName(attribute.name()) != streamName))
            return true;
        found.offset = attribute.offset;
        if (attribute.header.nonResident) {
            found.kind = DataAttributeLocation::Kind::NonResident;
            found.runList = attribute.runList();
            found.realSize = attribute.header.realSize;
            found.initializedSize = attribute.header.initializedSize;
            const unsigned unit = attribute.header.compressionUnit;
            // The unit is a power of two, so unit 4 gives 16 clusters; a unit of 0 or above 16
            // leaves the field at 0.
            if ((attribute.header.flags & kAttrFlagCompressed) != 0 && unit != 0 && unit <= 16)
                found.compressionUnitClusters = 1u << unit;
        } else {
            found.kind = DataAttributeLocation::Kind::Resident;
            found.value = attribute.residentValue();
            found.valueLength = attribute.header.valueLength;
        }
        // Returning false ends the walk, so the first matching attribute wins.
        return false;
    });
    return found;
}

ExtentList StreamExtents(const VolumeParams& params, const StreamRuns& stream) {
    ExtentList extents;
    const std::uint64_t clusterBytes = params.spc * kSectorSize;
    // With a cluster size of zero no extent can be placed, so the list stays empty.
    if (clusterBytes == 0) return extents;
    const std::uint64_t size = stream.size == 0 ? kEmptySizeStandIn : stream.size;
    // The initialized part never exceeds the size, so the all-ones default becomes the size and
    // nothing is zero-filled.
    const std::uint64_t initialized = std::min(stream.initializedSize, size);
    constexpr std::uint64_t kFar = ~std::uint64_t{0};
    std::uint64_t at = 0;
    for (const DataRun& run : stream.runs) {
        // Runs beyond the stream's size add nothing.
        if (at >= size) break;
        // A hostile record may claim any number of clusters anywhere: the
        // figures saturate (far past every volume) instead of wrapping.
        const unsigned __int128 runBytes = static_cast<unsigned __int128>(run.length) * clusterBytes;
        // Example with 4096-byte clusters: a 3-cluster run reached at at = 8192 with size 10000
        // gives min(12288, 1808) = 1808 bytes.
        const std::uint64_t bytes = runBytes < size - at ? static_cast<std::uint64_t>(runBytes) : size - at;
        if (run.sparse) {
            extents.addSparse(bytes);
        } else {
            const unsigned __int128 first =
                static_cast<unsigned __int128>(run.startCluster) * params.spc + params.cluster0Start;
            const std::uint64_t sector = first < kFar ? static_cast<std::uint64_t>(first) : kFar;
            // Past the initialized size the clusters read as zeros.
            const std::uint64_t data = at >= initialized ? 0 : std::min(bytes, initialized - at);
            extents.addData(sector, data);
            // Continuing with initialized 9000: data = min(1808, 808) = 808, and the other 1000
            // bytes are zero-fill from sector + 808 / kSectorSize, saturating like the start
            // sector.
            const std::uint64_t zeroSector = data / kSectorSize < kFar - sector ? sector + data / kSectorSize : kFar;
            extents.addZeroFill(zeroSector, bytes - data);
        }
        at += bytes;
    }
    return extents;
}

}  // namespace vantorell
