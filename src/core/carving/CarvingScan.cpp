/*
 * Supplies the status line of a pass, the test for blocks the General pass noted for the Thorough
 * pass, and the entry point that runs a ScanPass on a copy of the job.
 */
#include "carving/CarvingScan.h"

#include <algorithm>

#include "carving/ScanPass.h"
#include "common/Text.h"

namespace vantorell {

std::string PassStatusText(CarvingMode mode, CarvingPass pass) {
    const bool general = pass == CarvingPass::General;
    if (mode == CarvingMode::Photo)
        return general ? "(Currently performing Search based on:  General Recovery Procedure)"
                       : "(Currently performing Search based on:  Thorough Scanning Algorithm)";
    return general ? "(Searching files based on:  General " + ModeWord(mode) + " Recovery Procedure)"
                   : "(Searching files based on:  Thorough " + ModeWord(mode) + " Scanning Algorithm)";
}

bool ThoroughBlocks::isMarked(std::uint64_t block) const {
    // The binary search needs marked rising; mark appends only in call order and drops just an
    // immediate repeat.
    return std::binary_search(marked.begin(), marked.end(), block);
}

CarvingOutcome CarvingScan(const CarvingJob& job, CarvingContext& context) {
    static const DefinitionSet kEmpty;
    // The job is copied so a missing definition set can be replaced by an empty one without
    // touching the caller's job.
    CarvingJob checked = job;
    if (!checked.definitions) checked.definitions = &kEmpty;
    return ScanPass(checked, context).run();
}

}  // namespace vantorell
