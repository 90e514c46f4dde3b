#pragma once
// The parameters of an NTFS volume from its boot sector (or the backup copy
// at the volume's last sector).
#include <cstdint>

namespace vantorell {

struct ScanContext;

struct NtfsParamsOutcome {
    bool ok = false;
    // Neither copy of the boot sector was found on a whole disk that has no
    // partition listed: the caller should run the partition search (and wait
    // for it) before going on.
    bool wantsPartitionSearch = false;
};

// Computes the parameters of the NTFS volume from the first to the last
// sector of state.target and, on success, writes them into
// state.computedParams (fsName "NTFS"). Clears FolderTable, FileTable and
// FoundDirTable first. Writes no parameters on failure.
NtfsParamsOutcome ComputeNtfsParams(ScanContext& state);

// True when a failed computation should start the partition search: the
// selection is a whole physical disk with no partition listed.
bool WantsPartitionSearch(const ScanContext& state);

}  // namespace vantorell
