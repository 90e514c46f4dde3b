#pragma once
// Deep Search's FAT steps: the traces of FAT volumes in the blocks read
// (boot sectors and directory starts), the volumes they describe, and the
// folder tree rebuilt from them.
#include <cstdint>
#include <functional>
#include <memory>

#include "fsrecovery/ScanContext.h"
#include "fsrecovery/deep/DeepSearch.h"
#include "fsrecovery/deep/DeepVolumes.h"
#include "fsrecovery/deep/RangeScan.h"

namespace vantorell {

class ProgressSink;

// Collects the FAT traces of every block into FoundBootTable and
// FoundDirTable; tells whether a volume start came from a FAT32 backup boot
// sector.
class FatTraces : public SectorExaminer {
public:
    [[nodiscard]] virtual bool fromBackup(std::uint64_t start) const = 0;
};
std::unique_ptr<FatTraces> MakeFatExaminer(ScanContext& state, bool fat32, std::function<void(std::uint64_t)> onBootCount,
                                           FatRangeScan& counts);

// The FAT volumes of the traces found: from pairs of directories, or the
// first boot sector when no directory was found and its root names entries,
// and the boot sectors whose root or data area shows they are volumes.
void FindFatVolumes(ScanContext& state, ProgressSink& progress);

// Adds a volume to VolumeTable.
void AddVolumeRow(RecoveryTable& volumes, const VolumeRow& row);

}  // namespace vantorell
