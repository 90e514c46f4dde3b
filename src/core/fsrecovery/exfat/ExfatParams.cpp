/*
 * Derives VolumeParams from an exFAT boot sector, either one already decoded or one that
 * ComputeExfatParams reads from the device at startSector.
 */
#include "fsrecovery/exfat/ExfatParams.h"

#include <algorithm>

#include "storage/DirectReader.h"
#include "storage/SectorReader.h"

namespace vantorell {

VolumeParams ExfatVolumeParams(const ExfatBootSector& boot, std::uint64_t startSector, std::uint64_t lastSector) {
    // The boot sector's offsets and lengths are multiplied by this scale before they become sector
    // numbers.
    const std::uint64_t scale = boot.sectorScale();
    VolumeParams params;
    params.fsName = kExfatFsName;
    params.spc = boot.sectorsPerCluster();
    params.spf = std::uint64_t{boot.fatLength} * scale;
    params.reserveSectors = std::uint64_t{boot.fatOffset} * scale;
    params.firstFat = startSector + params.reserveSectors;
    params.secondFat = boot.numberOfFats == 2 ? params.firstFat + params.spf : 0;
    // With two FATs (TexFAT) the volume flags name the active one.
    if (boot.numberOfFats == 2 && (boot.volumeFlags & 1) != 0) std::swap(params.firstFat, params.secondFat);
    const std::uint64_t heapStart = startSector + std::uint64_t{boot.clusterHeapOffset} * scale;
    // Cluster numbering starts at 2, so cluster 0 lies two clusters before the heap: with spc 8
    // and the heap at sector 2048, cluster0Start is 2032 and cluster 2 begins at 2048.
    params.cluster0Start = heapStart - 2 * params.spc;
    params.rootStart = boot.rootCluster;
    // No root area precedes the heap; the root directory is a cluster chain starting at rootStart.
    params.rootSectors = 0;
    params.endSector = heapStart + std::uint64_t{boot.clusterCount} * params.spc - 1;
    if (lastSector != 0) params.endSector = std::min(params.endSector, lastSector);
    return params;
}

std::optional<ExfatParams> ComputeExfatParams(DirectReader& reader, std::uint64_t startSector,
                                              std::uint64_t lastSector) {
    const auto region = ReadExfatBootRegion(
        [&reader](std::uint64_t first, std::size_t count, std::uint8_t* out) {
            const auto got = reader.read(first, out, count * kSectorSize);
            // A short read counts as a failed read, not as a partial region.
            return got && *got == count * kSectorSize;
        },
        startSector);
    if (!region) return std::nullopt;
    ExfatParams result;
    result.boot = region->boot;
    result.fromBackup = region->backup;
    result.checksumOk = region->checksumOk;
    result.params = ExfatVolumeParams(region->boot, startSector, lastSector);
    return result;
}

}  // namespace vantorell
