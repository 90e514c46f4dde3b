/*
 * Runs the carving searches as passes over a sector range and merges what each pass reports into
 * one CarvingRunOutcome. Refuse checks the range and the destination first. JobFor then builds one
 * CarvingJob per pass, CarvingScan runs it, and Absorb adds its counts to the outcome. When the
 * request asks for it, the General pass also records, in a ThoroughBlocks value, the blocks where
 * the Thorough records have something to find, and the Thorough pass is handed that value. Video
 * and Signature Search use the shared set of the run's definitions: StartVideoSignatureScan fills
 * it, RunVideoSignatureSearch empties it between passes, and it is empty again on return.
 */
#include "carving/CarvingWorker.h"

#include <algorithm>

#include "common/Prompt.h"
#include "common/Text.h"

namespace vantorell {

namespace {

// Returns true once it has shown the message and marked the outcome refused, so callers only need
// to return the outcome. Equal sectors are refused too: first 100 and last 100 give the end-sector
// message.
bool Refuse(const CarvingRequest& request, CarvingContext& context, CarvingRunOutcome& outcome) {
    if (request.lastSector <= request.firstSector) {
        context.prompt.message(kEndSectorMessage);
        outcome.refused = true;
        return true;
    }
    if (auto status = CheckDestinationNotOnSource(context.devices, request.devicePath, request.destination);
        !status) {
        context.prompt.message(status.error().message);
        outcome.refused = true;
        return true;
    }
    return false;
}

// Counts add up across passes, stopped stays set once any pass stopped, and only the first failure
// is kept, so a later pass cannot hide an earlier error.
void Absorb(CarvingRunOutcome& outcome, const CarvingOutcome& pass) {
    outcome.stopped = outcome.stopped || pass.stopped;
    outcome.filesFinished += pass.filesFinished;
    outcome.damaged += pass.damaged;
    outcome.rejected += pass.rejected;
    outcome.tooSmall += pass.tooSmall;
    outcome.blocksRead += pass.blocksRead;
    outcome.unreadable.add(pass.unreadable);
    if (pass.failure && !outcome.failure) outcome.failure = pass.failure;
}

// The job keeps a pointer to the set, not a copy, so the set must outlive the scan of the job. The
// thorough fields are left at their defaults here; callers set them per pass.
CarvingJob JobFor(const CarvingRequest& request, CarvingMode mode, CarvingPass pass, const DefinitionSet& set) {
    CarvingJob job;
    job.devicePath = request.devicePath;
    job.firstSector = request.firstSector;
    job.lastSector = request.lastSector;
    job.mode = mode;
    job.pass = pass;
    job.definitions = &set;
    job.destination = request.destination;
    job.readAhead = request.readAhead;
    job.cutAtFormatEnd = request.cutAtFormatEnd;
    job.everyByte = request.everyByte;
    job.minSize = request.minSize;
    job.nameByDate = request.nameByDate;
    return job;
}

// The two sets look for the same signatures at the same places.
bool SameSearch(const DefinitionSet& a, const DefinitionSet& b) {
    // The offset lists and the records are compared in order, so the same records in another order
    // count as a different search. Extension and maximum size are not compared.
    if (a.offsets != b.offsets || a.records.size() != b.records.size()) return false;
    for (std::size_t i = 0; i < a.records.size(); ++i) {
        const auto& x = a.records[i];
        const auto& y = b.records[i];
        if (x.offset != y.offset || x.firstByte != y.firstByte || x.signatureLength != y.signatureLength ||
            x.signature != y.signature)
            return false;
    }
    return true;
}

// A record's extension, with its first character dropped, is matched against the wanted types
// ignoring case: ".JPG" matches "jpg". Each offset enters the offset list once, in the order it is
// first seen. If no type matches, the result is empty.
DefinitionSet OnlyTypes(const DefinitionSet& set, const std::vector<std::string>& types) {
    DefinitionSet chosen;
    for (const auto& record : set.records) {
        const std::string bare = record.extension.empty() ? std::string() : record.extension.substr(1);
        if (std::none_of(types.begin(), types.end(), [&](const std::string& t) { return EqualsIgnoreCase(t, bare); }))
            continue;
        if (std::find(chosen.offsets.begin(), chosen.offsets.end(), record.offset) == chosen.offsets.end())
            chosen.offsets.push_back(record.offset);
        chosen.records.push_back(record);
    }
    return chosen;
}

}  // namespace

// Blank boxes are checked before anything is parsed. A last sector of 0, or one below the first,
// is refused: start "10" with end "9" is refused, while end "10" passes.
std::string CheckSectorBoxes(const std::string& startText, const std::string& endText) {
    if (Trim(startText).empty()) return kStartSectorMessage;
    if (Trim(endText).empty()) return kEndSectorMessage;
    const std::uint64_t first = ParseUint64(startText);
    const std::uint64_t last = ParseUint64(endText);
    if (last == 0 || last < first) return kEndSectorMessage;
    return "";
}

std::string CheckExtensionPage(std::uint64_t firstSector, std::uint64_t lastSector, const ExtensionList& extensions) {
    if (firstSector >= lastSector) return kEndSectorMessage;
    if (!extensions.anyChecked()) return kNoExtensionMessage;
    return "";
}

// When the context has no photo type table, a local one is built and lent to the context for this
// run only.
CarvingRunOutcome RunPhotoSearch(const CarvingRequest& request, CarvingContext& context) {
    CarvingRunOutcome outcome;
    if (Refuse(request, context, outcome)) return outcome;
    CarvingDefinitions& definitions = context.definitions;
    PhotoTypeTable ownTypes;
    if (!context.photoTypes) {
        ownTypes.build(definitions.photoGeneral, definitions.photoAdvance);
        context.photoTypes = &ownTypes;
    }
    // A choice of types: the records of the other types are left out.
    DefinitionSet general, advance;
    // An empty type list means every record of both Photo sets is used.
    const bool chosen = !request.photoTypes.empty();
    if (chosen) {
        general = OnlyTypes(definitions.photoGeneral, request.photoTypes);
        advance = OnlyTypes(definitions.photoAdvance, request.photoTypes);
    }
    // Points either at the local filtered set or at the run's set; both stay alive until this
    // function returns.
    const DefinitionSet& thoroughSet = chosen ? advance : definitions.photoAdvance;
    // The General pass notes where the Thorough pass has something to do.
    ThoroughBlocks thoroughBlocks;
    CarvingJob generalJob =
        JobFor(request, CarvingMode::Photo, CarvingPass::General, chosen ? general : definitions.photoGeneral);
    if (request.thorough) {
        generalJob.thoroughDefinitions = &thoroughSet;
        generalJob.noteThoroughBlocks = &thoroughBlocks;
    }
    Absorb(outcome, CarvingScan(generalJob, context));
    outcome.generalRan = true;
    // The Thorough pass is skipped when the General pass stopped or a stop was requested in the
    // meantime.
    if (request.thorough && !outcome.stopped && !context.stop.stop_requested()) {
        context.photoTypes->preparePass();
        CarvingJob thoroughJob = JobFor(request, CarvingMode::Photo, CarvingPass::Thorough, thoroughSet);
        thoroughJob.thoroughBlocks = &thoroughBlocks;
        Absorb(outcome, CarvingScan(thoroughJob, context));
        outcome.thoroughRan = true;
    }
    // Takes back the pointer to the local table, so the context never holds it after return.
    if (context.photoTypes == &ownTypes) context.photoTypes = nullptr;
    return outcome;
}

std::string GeneralFileOf(CarvingMode mode) {
    switch (mode) {
        case CarvingMode::Photo: return kPhotoGeneralFile;
        case CarvingMode::Video: return kVideoGeneralFile;
        case CarvingMode::Signature: return kSignatureGeneralFile;
    }
    return "";
}

std::string AdvanceFileOf(CarvingMode mode) {
    switch (mode) {
        case CarvingMode::Photo: return kPhotoAdvanceFile;
        case CarvingMode::Video: return kVideoAdvanceFile;
        case CarvingMode::Signature: return kSignatureAdvanceFile;
    }
    return "";
}

// Any earlier results are cleared first. With no extension checked, the function returns an error
// before the shared set is touched.
Status StartVideoSignatureScan(CarvingDefinitions& definitions, const ExtensionList& extensions, const std::string& generalPath,
                               CarvingResults& results, Prompt* prompt) {
    results.reset();
    for (const auto& item : extensions.items)
        if (item.checked) results.types.addRow(ToUpper(item.extension));
    if (results.types.rows.empty()) return MakeError(ErrorCode::Invalid, kNoExtensionMessage);
    definitions.sharedDefinitions.clear();
    return LoadCheckedDefinitions(definitions.sharedDefinitions, extensions, generalPath, prompt);
}

CarvingRunOutcome RunVideoSignatureSearch(CarvingMode mode, const CarvingRequest& request,
                                          const ExtensionList& extensions, const std::string& advancePath,
                                          CarvingContext& context) {
    CarvingRunOutcome outcome;
    DefinitionSet& set = context.definitions.sharedDefinitions;
    // The set is cleared even on refusal, so it is empty on return on every path.
    if (Refuse(request, context, outcome)) {
        set.clear();
        return outcome;
    }
    // The Advance records as the Thorough pass will load them, for the
    // General pass to note where that pass has something to do.
    DefinitionSet preview;
    ThoroughBlocks thoroughBlocks;
    CarvingJob generalJob = JobFor(request, mode, CarvingPass::General, set);
    // The preview load passes no prompt, so the Advance file's refusals are shown only once, by
    // the load below. If the preview cannot be loaded, the General pass runs without recording
    // blocks.
    if (request.thorough && LoadCheckedDefinitions(preview, extensions, advancePath, nullptr).ok()) {
        generalJob.thoroughDefinitions = &preview;
        generalJob.noteThoroughBlocks = &thoroughBlocks;
    }
    Absorb(outcome, CarvingScan(generalJob, context));
    outcome.generalRan = true;
    set.clear();
    if (request.thorough && !outcome.stopped && !context.stop.stop_requested()) {
        // A failed open returns the error before any record is appended, so the set is already
        // empty.
        if (auto status = LoadCheckedDefinitions(set, extensions, advancePath, &context.prompt); !status) {
            outcome.failure = status.error();
            outcome.definitionFileMissing = true;
            return outcome;
        }
        // The Thorough pass runs only when the checked extensions gave at least one usable Advance
        // record.
        if (!set.offsets.empty() && !set.records.empty()) {
            if (context.results) context.results->types.prepareThoroughPass();
            CarvingJob thoroughJob = JobFor(request, mode, CarvingPass::Thorough, set);
            // What was noted holds if the file still says what it said then.
            if (SameSearch(preview, set)) thoroughJob.thoroughBlocks = &thoroughBlocks;
            Absorb(outcome, CarvingScan(thoroughJob, context));
            outcome.thoroughRan = true;
        }
        set.clear();
    }
    return outcome;
}

}  // namespace vantorell
