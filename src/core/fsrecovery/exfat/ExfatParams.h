#pragma once
// The parameters of an exFAT volume from its boot region (the backup region
// at sector 12 when the main one is damaged), as VolumeParams: cluster c
// begins at cluster0Start + c * spc, firstFat is the active FAT, rootStart
// the root directory's first cluster, endSector the last sector of the
// cluster heap.
#include <cstdint>
#include <optional>

#include "fsrecovery/VolumeParams.h"
#include "storage/ExfatBoot.h"

namespace vantorell {

class DirectReader;

constexpr const char* kExfatFsName = "exFAT";

struct ExfatParams {
    VolumeParams params;
    ExfatBootSector boot;
    bool fromBackup = false;
    bool checksumOk = false;
};

// The parameters of the exFAT volume whose first sector is startSector;
// lastSector (0: unknown) bounds the volume further. nullopt when neither
// boot region holds an exFAT boot sector.
std::optional<ExfatParams> ComputeExfatParams(DirectReader& reader, std::uint64_t startSector,
                                              std::uint64_t lastSector = 0);
// The same from a boot sector already decoded (Deep Search finds them).
VolumeParams ExfatVolumeParams(const ExfatBootSector& boot, std::uint64_t startSector, std::uint64_t lastSector = 0);

}  // namespace vantorell
