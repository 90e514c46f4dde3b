#pragma once
// One run of the recovery log loader over arbitrary bytes, as the fuzzer and
// the corpus replay test run it: the medium named by the seed logs is
// attached (by identity only), every question is answered Yes so the loader
// goes as deep as it can, and both windows are tried.
#include <cstdint>
#include <span>

#include "app/AppState.h"
#include "common/Progress.h"
#include "common/Prompt.h"
#include "fsrecovery/ResultTree.h"
#include "output/RecoveryLog.h"
#include "storage/DeviceMap.h"

namespace vantorell::test {

// The identities of the medium that the seed logs name.
constexpr const char* kFuzzDiskIdentity = "Card||48.00 MB||98304||0";
inline std::string FuzzLogicalIdentity() { return LogicalDrivePath('E') + "|98303"; }

inline void LoadRecoveryLogOnce(std::span<const std::uint8_t> bytes) {
    for (const int window : {kModeBasicSearch, kModeDeepSearch}) {
        AppState state;
        state.diskIdentities = {kFuzzDiskIdentity};
        state.logicalIdentities = {FuzzLogicalIdentity()};
        ResultTree tree;
        ScriptedPrompt prompt(true);
        NullProgress progress;
        LoadRecoveryLogBytes(state, tree, window, bytes, prompt, progress);
    }
}

}  // namespace vantorell::test
