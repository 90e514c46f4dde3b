#pragma once
// Where the MFT lies on the device: the extents of its data attribute, taken
// from record 0 (and the records its attribute list names).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fsrecovery/ntfs/DataRuns.h"

namespace vantorell {

struct ScanContext;
struct VolumeParams;

struct MftExtent {
    std::uint64_t firstSector = 0;
    std::uint64_t sectorCount = 0;
    bool sparse = false;  // no sectors on disk: its records are counted, never read
};

using MftExtents = std::vector<MftExtent>;

// The sum of the extents' lengths, in sectors.
std::uint64_t TotalSectors(const MftExtents& extents);

// The sector of record `record`: 'sectorsPerRecord * record' sectors counted
// through the extents in order. Nothing when the MFT is shorter or the
// record falls in a sparse extent.
std::optional<std::uint64_t> SectorOfRecord(const MftExtents& extents, std::uint64_t record,
                                            std::uint32_t sectorsPerRecord);

// Appends one extent per run: Cluster0Start + cluster * SPC, length * SPC
// sectors. Extents are clipped to the volume's last sector (`endSector`,
// 0: no limit); a run that starts beyond it adds nothing.
void AppendRunExtents(const std::vector<DataRun>& runs, const VolumeParams& params, std::uint64_t endSector,
                      MftExtents& extents);

// Builds the extents from record 0 at `mftStart`, with the current volume
// parameters. An empty list when record 0 cannot be read. When record 0 has
// an attribute list, the data runs of the records it names are appended in
// list order; each record is read once.
MftExtents LoadMftExtents(ScanContext& state, std::uint64_t mftStart);

}  // namespace vantorell
