#pragma once
// The worker sequence of the three carving modes: the end-sector check, the
// General pass, the Thorough pass when its conditions hold, and the closing.
#include <optional>
#include <string>
#include <vector>

#include "carving/CarvingScan.h"
#include "carving/DefinitionFile.h"

namespace vantorell {

inline constexpr const char* kEndSectorMessage =
    "The value of \u2018End Sector\u2019 cannot be less than or equal to the \u2018Start Sector\u2019 of the Drive.";
inline constexpr const char* kNoExtensionMessage =
    "Please select at least one Extension type to continue recovery process?";
inline constexpr const char* kStartSectorMessage = "Please enter the \u2018Start Sector\u2019 of the Drive.";
inline constexpr const char* kSelectDriveMessage =
    "First you need to select Physical or Logical Drive from the Tree, which you want to recover.";
inline constexpr const char* kScanningStepText =
    "To Stop recovery, click on 'Stop' Button or please wait for the process to be completed.";
inline constexpr const char* kClosingStepText =
    "To view the recovered Data, please click on 'Open Containing Folder' button. Or Click on \u2018Back\u2019 Button "
    "to select another disk for recovery.";

// The sector boxes on the drive page: the message to show, or "" when they
// pass. Equal values pass here; the next page and the worker refuse them.
std::string CheckSectorBoxes(const std::string& startText, const std::string& endText);
// Next on the extension page (Video and Signature Search): the message to
// show, or "" when the scan may start.
std::string CheckExtensionPage(std::uint64_t firstSector, std::uint64_t lastSector, const ExtensionList& extensions);

struct CarvingRequest {
    std::string devicePath;
    std::uint64_t firstSector = 0;
    std::uint64_t lastSector = 0;
    std::string destination;
    bool thorough = true;  // "Also perform Thorough Scanning Algorithm Search"
    ReadAhead readAhead = ReadAhead::Auto;
    bool cutAtFormatEnd = true;  // "Cut files at their format's end" (see CarvingJob)
    bool everyByte = false;      // byte-by-byte search (see CarvingJob)
    std::uint64_t minSize = 0;   // smaller files are not kept
    bool nameByDate = false;     // pictures and videos named after their capture date (see CarvingJob)
    // Photo Search: only these types (extensions without separator, any
    // case); empty: every type of the Photo sets.
    std::vector<std::string> photoTypes{};
};

struct CarvingRunOutcome {
    bool refused = false;         // the range or the destination was refused (message shown)
    bool generalRan = false;
    bool thoroughRan = false;
    bool stopped = false;
    std::optional<Error> failure; // a save failure, or the Advance file could not be opened
    bool definitionFileMissing = false;  // the front end shows `failure` and ends (exit code 0)
    std::uint64_t filesFinished = 0;
    std::uint64_t damaged = 0;
    std::uint64_t rejected = 0;
    std::uint64_t tooSmall = 0;
    std::uint64_t blocksRead = 0;  // by both passes: the Thorough pass reads again only where it has something to do
    UnreadableSectors unreadable;  // of both passes (the same sectors once)
};

// Photo Search with the two Photo sets of the run's definitions.
CarvingRunOutcome RunPhotoSearch(const CarvingRequest& request, CarvingContext& context);

// The definition files of Video and Signature Search.
std::string GeneralFileOf(CarvingMode mode);
std::string AdvanceFileOf(CarvingMode mode);

// Start of a Video or Signature scan: one "File Types" row per checked
// extension, then the General file's checked records into the shared set.
// Refuses (kNoExtensionMessage) when nothing is checked.
Status StartVideoSignatureScan(CarvingDefinitions& definitions, const ExtensionList& extensions, const std::string& generalPath,
                               CarvingResults& results, Prompt* prompt);

// Video or Signature Search over the shared set as StartVideoSignatureScan
// left it: General pass, set emptied, Advance records of the checked
// extensions for the Thorough pass. The set is empty again on return.
CarvingRunOutcome RunVideoSignatureSearch(CarvingMode mode, const CarvingRequest& request,
                                          const ExtensionList& extensions, const std::string& advancePath,
                                          CarvingContext& context);

}  // namespace vantorell
