#pragma once
// The parameters of a FAT16 or FAT32 volume: from its boot sector, or solved
// from two directory clusters when the boot sector is gone.
#include <stop_token>

#include "fsrecovery/VolumeParams.h"

namespace vantorell {

struct ScanContext;
class ProgressSink;

// Reads the boot sector of the scan target (ScanContext::target, ScanContext::
// devicePath) and fills ScanContext::computedParams. Clears FolderTable,
// FileTable and FoundDirTable first. On failure (no boot signature, also on
// the FAT32 backup at +6; a second FAT that does not begin with 0xF8; values
// that do not fit the volume) the computed parameters are left untouched.
bool ComputeFatParams(ScanContext& state);

// Finds the parameters from the directory clusters of the volume: the
// reserved sectors from the FAT signature, the cluster size and the data start
// from two directory starts whose "." clusters differ. Shows the sector being
// read through counterText ("%llu") and the last one through totalText
// ("/ %llu"). Fails when the device cannot be opened, when no consistent pair
// exists, or when stopped.
bool SolveFatParams(ScanContext& state, ProgressSink& progress, std::stop_token stop = {});

}  // namespace vantorell
