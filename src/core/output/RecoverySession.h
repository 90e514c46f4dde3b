#pragma once
// A scan's results as the result browser, the save job and the recovery log
// see them: the scan's context plus the browser's counters, the folder for
// opened files and the log named on the command line.
#include <array>
#include <atomic>
#include <string>

#include "fsrecovery/ScanContext.h"

namespace vantorell {

struct RecoverySession : ScanContext {
    std::string commandLineLog;
    std::string tempPath;

    // Result browser, per window (index 0 Basic Search, 1 Deep Search).
    std::array<int, 2> resultCount{0, 0};
    std::array<int, 2> adviceState{0, 0};
    bool contentFound = false;

    // Opened files: numbers the temporary copies.
    std::atomic<unsigned> openCounter{0};
};

}  // namespace vantorell
