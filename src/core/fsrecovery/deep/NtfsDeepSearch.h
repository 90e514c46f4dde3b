#pragma once
// The NTFS side of Deep Search: NTFS boot sectors and MFT records found
// anywhere in the range (their record numbers from the record header), the
// volumes they belong to, and each volume's folders and files rebuilt with
// what Basic Search keeps: deleted marks, named streams, sizes, and the
// record of the live MFT preferred over copies of it elsewhere.
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "fsrecovery/VolumeParams.h"
#include "fsrecovery/deep/DeepSearch.h"
#include "fsrecovery/deep/RangeScan.h"

namespace vantorell {

struct NtfsBootFound {
    std::uint64_t sector = 0;
    std::uint64_t spc = 0;
    std::uint64_t total = 0;  // total sectors (the backup boot sector lies there)
    std::uint64_t mftCluster = 0;
};

struct NtfsRecordFound {
    std::uint64_t sector = 0;
    std::uint32_t number = 0;
    std::uint32_t parent = 0;
    std::string name;  // folders as they are, files as the listing shows them
    std::int64_t modifiedTime = 0;
    std::uint64_t size = 0;
    bool folder = false;
    bool deleted = false;
    std::vector<std::pair<std::string, std::uint64_t>> streams;
};

struct NtfsFindings {
    std::vector<NtfsBootFound> boots;
    std::vector<NtfsRecordFound> records;                   // base records with a name, in disk order
    std::vector<std::pair<std::uint64_t, std::uint64_t>> mftZero;  // (sector, first cluster) of record 0
    std::vector<std::uint64_t> mirrorClusters;               // first clusters that record 1 gives
};

class NtfsExaminer final : public SectorExaminer {
public:
    explicit NtfsExaminer(NtfsFindings& found);
    void examine(DirectReader& reader, std::uint64_t blockStart, std::span<const std::uint8_t> block,
                 std::uint64_t sectors) override;

private:
    NtfsFindings& found_;
    std::vector<std::uint8_t> record_;
};

struct NtfsVolumeFound {
    VolumeParams params;  // fsName "NTFS", Cluster0Start (the volume's first sector), SPC, MFT start, end
    VolumeFoundBy foundBy = VolumeFoundBy::Inferred;
};

// The one volume of a Deep Search narrowed to NTFS: the boot sector (or its
// backup at the volume's end) that puts MFT record 0 where it was found;
// else record 0 and its mirror copy; else the range start (`fallback`).
NtfsVolumeFound ChooseNtfsVolume(const NtfsFindings& found, const VolumeParams& fallback);

// Every volume of a search of all file systems: one per boot sector (main or
// backup) that fits the records found, and one inferred from the records
// that lie in none of them.
std::vector<NtfsVolumeFound> NtfsVolumesOf(const NtfsFindings& found, std::uint64_t firstSector,
                                           std::uint64_t lastSector);

// Places the folders of one volume into `tree` (Root inserted when empty)
// and appends its files to FileTable, taking the records whose sector
// `takes` accepts: for each record number the one in the live MFT where the
// volume's record 0 locates it, else the first found. Leaves the volume's
// parameters current; returns the records taken.
std::size_t BuildNtfsVolume(ScanContext& state, const NtfsFindings& found, const NtfsVolumeFound& volume,
                            const std::function<bool(std::uint64_t)>& takes, ResultTree& tree,
                            ProgressSink& progress, std::stop_token abandon);

}  // namespace vantorell
