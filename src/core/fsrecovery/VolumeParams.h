#pragma once
// The parameters of one volume, in 512-byte sectors counted from the start of
// the device. The application keeps two sets: the computed one (written by
// the parameter calculations) and the current one (used by every reader of
// chains, directories and records).
#include <cstdint>
#include <string>

#include "storage/FileSystemKind.h"

namespace vantorell {

struct VolumeParams {
    std::uint64_t spf = 0;             // sectors per FAT
    std::uint64_t spc = 0;             // sectors per cluster
    std::uint64_t rootSectors = 0;     // FAT16: length of the fixed root directory; FAT32: 0
    std::uint64_t rootStart = 0;       // FAT16: first root sector; FAT32: root cluster
    std::uint64_t reserveSectors = 0;
    std::uint64_t cluster0Start = 0;   // cluster c begins at cluster0Start + c * spc
    std::uint64_t firstFat = 0;
    std::uint64_t secondFat = 0;
    std::string fsName;                // "FAT12", "FAT16", "FAT32", "exFAT" or "NTFS" ("PartType")
    // NTFS.
    std::uint64_t mftStart = 0;
    std::uint64_t mftMirror = 0;
    std::uint32_t sectorsPerMftRecord = 0;
    std::uint32_t sectorsPerIndexRecord = 0;
    // The last sector of the volume (the scan target's last sector); readers
    // check cluster numbers against it. 0: unknown (no check beyond the FAT).
    std::uint64_t endSector = 0;

    [[nodiscard]] FsKind kind() const { return FsKindOf(fsName); }
    [[nodiscard]] bool isFat16() const { return kind() == FsKind::Fat16; }
    [[nodiscard]] bool isFat32() const { return kind() == FsKind::Fat32; }
    // The first cluster number past the volume's data area (clusters 2 up to
    // this one, exclusive, exist); 0 when the volume end is unknown.
    [[nodiscard]] std::uint64_t clusterLimit() const {
        if (spc == 0 || endSector == 0 || endSector < cluster0Start) return 0;
        return (endSector - cluster0Start) / spc + 1;
    }
};

}  // namespace vantorell
