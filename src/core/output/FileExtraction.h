#pragma once
// Writes one file of a scan's results: its extents as its file system gives
// them, copied with the existing-file rule, the saving window's progress and
// the job's Stop and Skip.
// - FAT: through its cluster chain when the chain fits the file's size, else
//   contiguously from its first cluster (a deleted file whose FAT entries
//   were cleared).
// - exFAT: its clusters as the volume's cluster plan gives them, the bytes
//   past the valid data length as zeros.
// - NTFS: from its MFT record: the data stored in the record, or the
//   clusters its data runs name (compressed units expanded).
#include <cstdint>
#include <string>

#include "fsrecovery/exfat/ExfatVolume.h"
#include "output/ExtractContext.h"
#include "output/ExtractResult.h"

namespace vantorell {

struct FatExtractRequest {
    std::string destination;   // full path of the file to create
    std::string displayName;   // shown in the saving window
    std::uint64_t size = 0;    // from the directory entry
    std::uint32_t firstCluster = 0;
    bool interactive = true;   // a save job: existing-file rule and progress
    bool deleted = false;      // the directory entry is deleted
};

ExtractResult ExtractFatFile(ExtractContext& context, const FatExtractRequest& request);

struct ExfatExtractRequest {
    std::string destination;   // full path of the file to create
    std::string displayName;   // shown in the saving window
    ExfatStream stream;        // dataLength is the file's size
    bool interactive = true;   // a save job: existing-file rule and progress
    bool deleted = false;      // the entry set is deleted
};

// Uses the current volume parameters of the context's state.
ExtractResult ExtractExfatFile(ExtractContext& context, const ExfatExtractRequest& request);

struct NtfsExtractRequest {
    std::string destination;
    std::string displayName;
    std::uint64_t size = 0;          // the file's data size
    std::uint64_t recordSector = 0;  // absolute sector of the file's MFT record
    std::uint64_t parentKey = 0;     // carried, not used
    std::uint64_t reserved = 0;      // carried, not used
    bool interactive = true;
    // A named data stream ("file:stream" rows); empty: the file's unnamed data.
    std::string streamName;
};

ExtractResult ExtractNtfsFile(ExtractContext& context, const NtfsExtractRequest& request);

}  // namespace vantorell
