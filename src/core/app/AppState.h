#pragma once
// The one process-wide state record of the front ends: the selection, the
// scan's tables and results, the carving definitions and the start-up
// settings. It is owned by the front end and passed by reference; each engine
// takes only the part it works on (DriveState, ScanContext, RecoverySession,
// CarvingDefinitions), of which it is made.
#include <atomic>
#include <string>

#include "carving/Definitions.h"
#include "common/RecoveryMode.h"
#include "common/TreeItem.h"
#include "output/RecoverySession.h"

namespace vantorell {

struct AppState : RecoverySession, CarvingDefinitions {
    AppState() = default;
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // Start-up.
    std::string definitionFolder;  // where the six definition files were found
    std::atomic<bool> logLoaded{false};
};

}  // namespace vantorell
