#pragma once
// Writes one exFAT file: its clusters as the volume's cluster plan gives
// them (contiguous, FAT chain, or for a deleted file the clusters the
// allocation bitmap marks free), the bytes past the valid data length as
// zeros, as the file system reads them.
#include <cstdint>
#include <string>

#include "fsrecovery/ExfatVolume.h"
#include "output/ExtractContext.h"
#include "output/ExtractResult.h"

namespace vantorell {

struct ExfatExtractRequest {
    std::string destination;   // full path of the file to create
    std::string displayName;   // shown in the saving window
    ExfatStream stream;        // dataLength is the file's size
    bool interactive = true;   // a save job: existing-file rule and progress
    bool deleted = false;      // the entry set is deleted
};

// Uses the current volume parameters of the context's state.
ExtractResult ExtractExfatFile(ExtractContext& context, const ExfatExtractRequest& request);

}  // namespace vantorell
