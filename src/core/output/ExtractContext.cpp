/*
 * Holds the steps every extractor shares, in the order ExtractExfatFile calls them:
 * StartFileProgress, PrepareDestination, OpenDestination, the copy with SaveHooks, then
 * FinishExtract. WriteFailed turns an error from the open, the copy or the close into an outcome.
 * The job's filesDone counter and skipFile flag are shared: PrepareDestination advances the
 * counter, the stop hook reads the flag and FinishExtract clears it.
 */
#include "output/ExtractContext.h"

#include "common/Prompt.h"
#include "output/CopyExtents.h"
#include "output/DestinationRules.h"
#include "output/ExtractResult.h"

namespace vantorell {

bool PrepareDestination(ExtractContext& context, bool interactive, std::string& destination,
                        const std::string& displayName, ExtractResult& result) {
    // Recorded before any early return, so a silent or skipped file still reports its path.
    result.destination = destination;
    if (!interactive || context.job.silentExtract) return true;
    if (ResolveExistingDestination(context.job, context.prompt, destination) == DestinationDecision::Skip) {
        result.outcome = ExtractOutcome::SkippedExisting;
        result.message = destination + " exists; skipped.";
        return false;
    }
    result.destination = destination;
    // Counted only once the Replace rule lets the file through, so skipped files never advance
    // filesDone; this is also why StartFileProgress shows filesDone + 1.
    ++context.job.filesDone;
    context.meter.count(context.job.filesDone, context.job.filesTotal);
    context.meter.path(destination);
    context.meter.name(displayName);
    context.meter.totalFiles(context.job.filesDone, context.job.filesTotal);
    return true;
}

void WriteFailed(ExtractContext& context, const Error& error, ExtractResult& result) {
    result.message = error.message;
    if (error.code == ErrorCode::NoSpace) {
        result.outcome = ExtractOutcome::NoSpace;
        if (!context.job.silentExtract) context.prompt.message(kNoSpaceMessage);
        // Once the job is stopped, the stop hook of every later copy returns Stop, so no more
        // writes are tried on the full destination.
        context.job.requestStop();
    } else if (error.code == ErrorCode::Invalid) {
        result.outcome = ExtractOutcome::RefusedSource;
    } else {
        result.outcome = ExtractOutcome::CannotCreate;
    }
}

bool StartFileProgress(ExtractContext& context, bool interactive, const std::string& destination,
                       const std::string& displayName, std::uint64_t size, std::uint64_t step) {
    if (!interactive || context.job.silentExtract) return false;
    context.meter.path(destination);
    context.meter.bytes(0, size);
    context.meter.count(context.job.filesDone + 1, context.job.filesTotal);
    context.meter.name(displayName);
    context.meter.setFileRange(size, step);
    return true;
}

void FinishExtract(ExtractContext& context, OutputFile& file, ExtractResult& result) {
    // A close error replaces only a Written outcome, so an earlier Truncated, Stopped or failed
    // write keeps its own reason.
    if (auto closed = file.close(); !closed && result.outcome == ExtractOutcome::Written)
        WriteFailed(context, closed.error(), result);
    result.bytesWritten = file.written();
    if (result.outcome == ExtractOutcome::Written && result.unreadableSectors > 0)
        result.message = std::to_string(result.unreadableSectors) + " unreadable sectors were written as zeros.";
    context.job.skipFile = false;
}

CopyHooks SaveHooks(ExtractContext& context, bool showProgress, std::uint64_t size) {
    CopyHooks hooks;
    if (showProgress) {
        // Captures the meter by reference and the size by value, so the hooks must not outlive the
        // context.
        hooks.progress = [&meter = context.meter, size](std::uint64_t written) {
            // Once written reaches size (for example 4096 of 4096), the file is marked finished;
            // below that the file's step bar and byte count advance.
            if (written >= size) {
                meter.bytes(size, size);
                meter.finishFile();
            } else {
                meter.stepFile(written, size);
                meter.bytes(written, size);
            }
        };
    }
    // Stop is checked first, so it wins when Skip is also set.
    hooks.stop = [&job = context.job] {
        if (job.stopRequested()) return CopyStop::Stop;
        return job.skipFile ? CopyStop::Skip : CopyStop::None;
    };
    return hooks;
}

bool OpenDestination(ExtractContext& context, OutputFile& file, const std::string& destination,
                     ExtractResult& result) {
    auto status = file.open(destination, context.guard, context.job.destinationRoot);
    if (status) {
        result.created = true;
        return true;
    }
    WriteFailed(context, status.error(), result);
    return false;
}

}  // namespace vantorell
