#include "fsrecovery/exfat/ExfatExtents.h"

#include <algorithm>

#include "fsrecovery/exfat/ExfatParams.h"

namespace vantorell {

ExfatFileSize ExfatSizeOf(const VolumeParams& params, const ExfatStream& stream, std::uint64_t deviceSectors) {
    // No file is larger than the volume's cluster heap: a size beyond it
    // (a damaged entry) is cut there.
    std::uint64_t heapBytes = ExfatVolumeBytes(params);
    if (heapBytes == 0) heapBytes = deviceSectors * kSectorSize;
    ExfatFileSize fileSize;
    fileSize.oversized = stream.dataLength > heapBytes;
    fileSize.size = std::min(stream.dataLength, heapBytes);
    fileSize.valid = std::min(stream.validDataLength, fileSize.size);
    return fileSize;
}

ExtentList ExfatFileExtents(ExfatVolume& volume, const VolumeParams& params, const ExfatStream& stream, bool deleted,
                            const ExfatFileSize& fileSize, std::stop_token stop) {
    ExtentList extents;
    // Only the clusters of the valid data are read; the rest are zeros.
    if (params.spc != 0) {
        const std::uint64_t clusterBytes = params.spc * kSectorSize;
        const ExfatClusterPlan plan = volume.plan(stream, volume.clustersOf(fileSize.valid), deleted, stop);
        for (const ClusterRun& run : plan.runs) extents.addData(volume.clusterSector(run.first), run.count * clusterBytes);
    }
    extents.cutTo(fileSize.valid);
    // A damaged length larger than the volume gets no zeros: its valid data is all there is.
    if (!fileSize.oversized && extents.bytes() >= fileSize.valid) extents.addZeroFill(0, fileSize.size - fileSize.valid);
    return extents;
}

}  // namespace vantorell
