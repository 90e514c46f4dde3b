#pragma once
// What every extractor needs besides its request: the application state (the
// device and the current volume parameters), the save job's flags and
// counters, the prompt for the Replace question and the no-space message,
// the progress of the saving window, and the guard against writing onto the
// medium.
#include "output/OutputFile.h"
#include "output/SaveJobState.h"
#include "output/SaveProgress.h"

namespace vantorell {

struct ScanContext;
class Prompt;

struct ExtractContext {
    ScanContext& state;
    SaveJobState& job;
    Prompt& prompt;
    SaveMeter& meter;
    const SourceGuard& guard;
};

struct ExtractResult;
// Shared steps of the extractors: the existing-destination rule with the file
// counted and the texts updated (interactive only). False when the file is to
// be skipped; result then says why.
bool PrepareDestination(ExtractContext& context, bool interactive, std::string& destination,
                        const std::string& displayName, ExtractResult& result);
// Opens the destination; on failure sets result (no-space: the message, when
// not silent, and saveStop).
bool OpenDestination(ExtractContext& context, OutputFile& file, const std::string& destination,
                     ExtractResult& result);
// A failed write or close: result says why; a full destination stops the job.
void WriteFailed(ExtractContext& context, const Error& error, ExtractResult& result);

}  // namespace vantorell
