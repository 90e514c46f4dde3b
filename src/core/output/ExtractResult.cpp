/*
 * Maps each ExtractOutcome to the short lowercase name used on the command line and in logs.
 */
#include "output/ExtractResult.h"

namespace vantorell {

const char* OutcomeName(ExtractOutcome outcome) {
    switch (outcome) {
        case ExtractOutcome::Written: return "written";
        case ExtractOutcome::Truncated: return "truncated";
        case ExtractOutcome::SkippedExisting: return "skipped-existing";
        case ExtractOutcome::SkippedByUser: return "skipped";
        case ExtractOutcome::Stopped: return "stopped";
        case ExtractOutcome::NoSpace: return "no-space";
        case ExtractOutcome::CannotCreate: return "cannot-create";
        case ExtractOutcome::RefusedSource: return "refused-source";
        case ExtractOutcome::SourceUnreadable: return "source-unreadable";
        case ExtractOutcome::RecordUnreadable: return "record-unreadable";
        case ExtractOutcome::DoesNotFit: return "does-not-fit";
        case ExtractOutcome::NoRuns: return "no-runs";
        case ExtractOutcome::DecodeFailed: return "decode-failed";
    }
    // Reached only for a value outside the listed enumerators, such as one cast from an integer.
    return "unknown";
}

}  // namespace vantorell
