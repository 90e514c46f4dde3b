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
// not silent, and a stop of the job).
bool OpenDestination(ExtractContext& context, OutputFile& file, const std::string& destination,
                     ExtractResult& result);
// A failed write or close: result says why; a full destination stops the job.
void WriteFailed(ExtractContext& context, const Error& error, ExtractResult& result);
// Shows the file about to be written in the saving window (interactive and
// not silent only; the return says whether progress is shown).
bool StartFileProgress(ExtractContext& context, bool interactive, const std::string& destination,
                       const std::string& displayName, std::uint64_t size, std::uint64_t step);
// The last steps of an extractor: closes the file (a failure to close is a
// failed write), counts the bytes, tells of unreadable sectors written as
// zeros, and clears the job's Skip.
void FinishExtract(ExtractContext& context, OutputFile& file, ExtractResult& result);

struct CopyHooks;
// The hooks of one file's copy in a save job: its progress in the saving
// window (when shown; the file is finished there once `size` bytes are
// written), and the job's Stop and Skip.
CopyHooks SaveHooks(ExtractContext& context, bool showProgress, std::uint64_t size);

}  // namespace vantorell
