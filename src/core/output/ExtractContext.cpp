#include "output/ExtractContext.h"

#include "common/Prompt.h"
#include "output/DestinationRules.h"
#include "output/ExtractResult.h"

namespace vantorell {

bool PrepareDestination(ExtractContext& context, bool interactive, std::string& destination,
                        const std::string& displayName, ExtractResult& result) {
    result.destination = destination;
    if (!interactive || context.job.silentExtract) return true;
    if (ResolveExistingDestination(context.job, context.prompt, destination) == DestinationDecision::Skip) {
        result.outcome = ExtractOutcome::SkippedExisting;
        result.message = destination + " exists; skipped.";
        return false;
    }
    result.destination = destination;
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
        context.job.saveStop = true;
    } else if (error.code == ErrorCode::Invalid) {
        result.outcome = ExtractOutcome::RefusedSource;
    } else {
        result.outcome = ExtractOutcome::CannotCreate;
    }
}

bool OpenDestination(ExtractContext& context, OutputFile& file, const std::string& destination,
                     ExtractResult& result) {
    auto status = file.open(destination, context.guard);
    if (status) {
        result.created = true;
        return true;
    }
    WriteFailed(context, status.error(), result);
    return false;
}

}  // namespace vantorell
