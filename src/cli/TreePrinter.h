#pragma once
// Prints a result tree with the files of every folder, as `basic` does, for
// the commands that show the results of a Deep Search or a loaded log: FAT
// folders are listed with their own volume's parameters when there are
// volumes, and JSON folders carry their volume.
#include "CliContext.h"
#include "fsrecovery/ResultTree.h"

namespace vantorell {
class VolumeSwitcher;
}

namespace vantorell::cli {

void PrintResultTree(CliContext& context, const ResultTree& tree, VolumeSwitcher* volumes);

}  // namespace vantorell::cli
