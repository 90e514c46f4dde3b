#pragma once
// The volumes of a Deep Search: the rows of VolumeTable, how the current
// volume parameters are loaded from one of them, and how the FATs of a volume
// rebuilt without its boot sector are found by their signature.
#include <cstdint>
#include <optional>
#include <string>

#include "fsrecovery/VolumeParams.h"

namespace vantorell {

struct ScanContext;
class RecoveryTable;

// Sectors before Cluster0Start that the FAT search covers, per file system.
constexpr std::uint64_t kFat16FatSearchSpan = 550;
constexpr std::uint64_t kFat32FatSearchSpan = 30000;

// The values of one FoundBootTable or VolumeTable row, read as numbers.
struct VolumeRow {
    std::uint64_t sector = 0;
    std::uint64_t spf = 0;
    std::uint64_t spc = 0;
    std::uint64_t rootSectors = 0;
    std::uint64_t rootStart = 0;
    std::uint64_t reserveSectors = 0;
    std::uint64_t cluster0Start = 0;
    std::uint64_t firstFat = 0;
    std::uint64_t secondFat = 0;
    std::uint64_t totalSectors = 0;  // the volume's last sector
    std::string partType;
    std::uint64_t endSector = 0;     // VolumeTable only
};

VolumeRow ReadVolumeRow(const RecoveryTable& table, std::size_t row);
// Writes every column of the row (VolumeTable rows also get "End Sector").
void WriteVolumeRow(RecoveryTable& table, std::size_t row, const VolumeRow& values);

// A cluster size a boot sector or a directory pair may give: 1 to 128, a power of two.
bool IsValidClusterSize(std::uint64_t spc);

struct LocatedFats {
    std::uint64_t firstFat = 0;
    std::uint64_t secondFat = 0;
    std::uint64_t spf = 0;
    std::uint64_t rootStart = 0;
};

// Looks for the two FATs before Cluster0Start: the first sector that begins
// 0xF8 0xFF 0xFF is the first FAT; the second FAT is where the data area's
// arithmetic puts it when a FAT begins there, otherwise the next such sector.
// Nothing when the second FAT is not found.
std::optional<LocatedFats> LocateFats(ScanContext& state, const std::string& fsName, std::uint64_t cluster0Start,
                                      std::uint64_t spc);

// The current parameters that a row gives (the 0 -> 32 and 0 -> 2 rules,
// the row's end or else the scan target's); values no volume can have give
// a cluster size of 0, which reads nothing.
VolumeParams VolumeParamsFromRow(const ScanContext& state, const VolumeRow& row);

// The number of volumes of the Deep Search (VolumeTable rows).
std::size_t DeepVolumeCount(const ScanContext& state);
// Loads the current parameters from VolumeTable row `row` (volume row + 1):
// Root Sectors 0 becomes 32 on FAT16, Root Start 0 becomes 2, and a row
// without FATs gets them located (and written into the row). A row whose
// values cannot describe a volume leaves parameters that read nothing.
// False when there is no such row.
bool LoadDeepVolume(ScanContext& state, std::size_t row);
// The same for the row whose "Cluster0Start" is the one given; false when no
// row has it (the current parameters stay).
bool LoadDeepVolumeWithCluster0Start(ScanContext& state, std::uint64_t cluster0Start);

}  // namespace vantorell
