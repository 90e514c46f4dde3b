#pragma once
// What became of one file of a save job or of an opened file.
#include <cstdint>
#include <string>

namespace vantorell {

enum class ExtractOutcome {
    Written,          // the whole file was written (unreadable sectors as zeros, see below)
    Truncated,        // the data runs past the end of the volume or its runs: the file is shorter
    SkippedExisting,  // the destination exists and the answer was Skip (or Cancel)
    SkippedByUser,    // Skip during the file: what was written stays
    Stopped,          // Stop (or an earlier Cancel): what was written stays
    NoSpace,          // the destination is full or inaccessible; the job stops
    CannotCreate,     // the destination could not be created (any other cause)
    RefusedSource,    // the destination is the medium under recovery
    SourceUnreadable, // the device could not be opened; nothing written
    RecordUnreadable, // NTFS: the file's record could not be read; nothing written
    DoesNotFit,       // NTFS: resident data that does not fit its record; nothing written
    NoRuns,           // NTFS: the data runs decode to nothing; nothing written
    DecodeFailed,     // NTFS: a compressed stream whose data cannot be expanded; the file is incomplete
};

struct ExtractResult {
    ExtractOutcome outcome = ExtractOutcome::Written;
    std::string destination;             // the path written (after a rename)
    std::uint64_t bytesWritten = 0;
    std::uint64_t unreadableSectors = 0; // sectors that could not be read, written as zeros
    std::string message;                 // why, for outcomes other than Written
    bool created = false;                // the destination was created (or truncated) for this file
    bool partial = false;                // a part was written and kept as destination (NAME.partial)

    [[nodiscard]] bool written() const { return outcome == ExtractOutcome::Written; }
};

// "written", "skipped", "stopped", ... for the command line and logs.
const char* OutcomeName(ExtractOutcome outcome);

}  // namespace vantorell
