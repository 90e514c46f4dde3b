#pragma once
// What the file-system scans work on and fill: the selection and device of
// the scan, the seven recovery tables, the computed and the current volume
// parameters, the placeholder names of unnamed folders and the NTFS file rows.
#include <cstdint>
#include <vector>

#include "fsrecovery/PlaceholderNames.h"
#include "fsrecovery/RecoveryTables.h"
#include "fsrecovery/VolumeParams.h"
#include "fsrecovery/ntfs/NtfsFileIndex.h"
#include "storage/DriveState.h"

namespace vantorell {

struct ScanContext : DriveState {
    RecoveryTables tables;
    VolumeParams computedParams;
    VolumeParams currentParams;
    PlaceholderNames placeholders;
    // The NTFS rows of FileTable, typed and indexed by folder.
    NtfsFileIndex ntfsFiles;
    // Deep Search: sectors that begin with directory entries but no "."
    // entry (the later clusters of folders), in disk order.
    std::vector<std::uint64_t> directoryContinuations;
};

}  // namespace vantorell
