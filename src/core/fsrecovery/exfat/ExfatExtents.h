#pragma once
// Where an exFAT file's bytes lie: the clusters of its valid data as the
// volume's cluster plan gives them (contiguous, FAT chain, or for a deleted
// file the clusters the allocation bitmap marks free), then zeros up to its
// size, as the file system reads them.
#include <cstdint>
#include <stop_token>

#include "fsrecovery/Extents.h"
#include "fsrecovery/exfat/ExfatVolume.h"

namespace vantorell {

// The bytes of a file: its data length cut to the volume's cluster heap (the
// device's size when the heap's is unknown), and its valid data within them.
struct ExfatFileSize {
    std::uint64_t size = 0;
    std::uint64_t valid = 0;
    bool oversized = false;  // the recorded length was cut
};
ExfatFileSize ExfatSizeOf(const VolumeParams& params, const ExfatStream& stream, std::uint64_t deviceSectors);

// The runs of a file: the clusters of its valid data as the volume's cluster
// plan gives them, then zeros up to its size (none when the clusters end
// before the valid data does, or the recorded length was cut).
ExtentList ExfatFileExtents(ExfatVolume& volume, const VolumeParams& params, const ExfatStream& stream, bool deleted,
                            const ExfatFileSize& fileSize, std::stop_token stop = {});

}  // namespace vantorell
