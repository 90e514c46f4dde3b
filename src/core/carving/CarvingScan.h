#pragma once
// The carving pass: reads a sector range in blocks of 512 sectors and looks,
// at each record's byte position inside every sector, for the signatures of a
// definition set. Every hit opens a carved file that starts at the hit's
// sector and runs to the next hit, to its type's maximum size (checked at
// block ends) or to the end of the range. One routine serves the General and
// the Thorough pass of Photo, Video and Signature Search.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "carving/CarvedOutput.h"
#include "carving/CarvingResults.h"
#include "carving/Definitions.h"
#include "common/Result.h"
#include "storage/SplitRead.h"

namespace vantorell {

class DeviceMap;
class ProgressSink;
class Prompt;

// A finished carved file, as the command line reports it.
struct CarvedFile {
    std::string type;        // bare extension ("JPG", "jpg")
    std::string name;
    std::string path;
    CarvingPass pass = CarvingPass::General;
    std::uint64_t firstSector = 0;
    std::uint64_t firstByte = 0;  // on the device (inside firstSector in a byte-by-byte search)
    std::uint64_t bytes = 0;
    bool listed = true;      // false: finished during a stop, not listed/shown
    bool damaged = false;    // its format's walk broke: the bytes up to the last good point
};

class CarvedFileObserver {
public:
    virtual ~CarvedFileObserver() = default;
    virtual void fileCarved(const CarvedFile& file) = 0;
};

// Where Photo Search hands every finished picture (after it was saved).
class ThumbnailSink {
public:
    virtual ~ThumbnailSink() = default;
    virtual void addThumbnail(const std::vector<unsigned char>& content, const std::string& name,
                              const std::string& path) = 0;
};

// Reading the next block on a second thread while the current one is scanned
// pays where the device is slow (cards, sticks); over image files the kernel's
// own read-ahead is enough and the hand-over between threads costs more.
enum class ReadAhead { Auto, Always, Never };  // Auto: block devices only

inline constexpr std::size_t kPendingMemoryBytes = std::size_t{256} << 20;

// The blocks the Thorough pass reads again. The General pass reads every
// block of the range; it runs the Thorough pass's signature search on each
// as well and notes the blocks where that finds something (and the blocks it
// had trouble reading). The Thorough pass reads those and the blocks its
// files run through, and goes past the others without reading them: it would
// find nothing there. An empty card is read once.
struct ThoroughBlocks {
    std::uint64_t stepSectors = 0;      // from one block of the Thorough pass to the next
    std::vector<std::uint64_t> marked;  // the blocks to read, numbered from the range's first sector, rising
    bool complete = false;              // the General pass went through the whole range

    [[nodiscard]] bool isMarked(std::uint64_t block) const;
    void mark(std::uint64_t block) {
        if (marked.empty() || marked.back() != block) marked.push_back(block);
    }
};

struct CarvingJob {
    std::string devicePath;
    std::uint64_t firstSector = 0;
    std::uint64_t lastSector = 0;  // inclusive
    CarvingMode mode = CarvingMode::Photo;
    CarvingPass pass = CarvingPass::General;
    const DefinitionSet* definitions = nullptr;
    std::string destination;       // the folder the output tree goes below
    ReadAhead readAhead = ReadAhead::Auto;
    // "Cut files at their format's end": a file of a format that states or
    // marks its end ends there (or at its damage); a header failing its
    // format's first checks is not carved. Off: a file runs to the next hit,
    // its maximum size or the end of the range.
    bool cutAtFormatEnd = true;
    // Byte-by-byte search: signatures at any byte, not only at their position
    // inside a sector (pictures inside documents, after junk).
    bool everyByte = false;
    // Files smaller than this are not kept.
    std::uint64_t minSize = 0;
    // Pictures and videos whose metadata says when they were taken are
    // renamed after it ("IMG_20240504_101500.jpg"); the others keep their
    // numbered names.
    bool nameByDate = false;
    // Photo with thumbnails holds pending pictures in memory up to this many
    // bytes in all; a picture that would pass it is written to disk instead.
    std::size_t pendingMemoryBytes = kPendingMemoryBytes;
    // The General pass of a search that goes on with the Thorough pass: that
    // pass's set, and where the blocks it has to read are noted.
    const DefinitionSet* thoroughDefinitions = nullptr;
    ThoroughBlocks* noteThoroughBlocks = nullptr;
    // The Thorough pass: what the General pass noted (blocks outside it are
    // not read again); none: every block is read.
    const ThoroughBlocks* thoroughBlocks = nullptr;
};

// What a pass works with beside the job. Video and Signature need `results`,
// Photo needs `photoTypes`; the rest is optional.
struct CarvingContext {
    CarvingDefinitions& definitions;
    const DeviceMap& devices;
    ProgressSink& progress;
    Prompt& prompt;
    std::stop_token stop;  // Stop, Ctrl-C, the window closing
    CarvingResults* results = nullptr;
    PhotoTypeTable* photoTypes = nullptr;
    ThumbnailSink* thumbnails = nullptr;
    CarvedFileObserver* observer = nullptr;
};

struct CarvingOutcome {
    bool stopped = false;               // Stop, Cancel Searching or a save failure
    std::optional<Error> failure;       // a carved file could not be saved
    std::uint64_t filesFinished = 0;
    std::uint64_t blocksRead = 0;
    std::uint64_t blocksNotReadAgain = 0;  // Thorough: gone past, the General pass having found nothing there for it
    std::uint64_t damaged = 0;   // finished files cut at their damage
    std::uint64_t rejected = 0;  // headers that failed their format's first checks
    std::uint64_t tooSmall = 0;  // files under the minimum size, not kept
    UnreadableSectors unreadable;  // sectors scanned as zeros (or skipped) because they could not be read
    std::uint64_t spilled = 0;   // pictures written to disk at the memory cap, shown without thumbnail
};

inline constexpr const char* kMediaPromptText =
    "The selected storage device is no longer available.\n\nReconnect it and choose \"Retry and Continue...\", "
    "or \"Cancel Searching\" to end the search.";
inline constexpr const char* kMediaPromptCancel = "Cancel Searching";
inline constexpr const char* kMediaPromptRetry = "Retry and Continue...";
inline constexpr const char* kMediaPromptApply = "Apply this action until the searching completes";

// The status line of a pass.
std::string PassStatusText(CarvingMode mode, CarvingPass pass);

CarvingOutcome CarvingScan(const CarvingJob& job, CarvingContext& context);

}  // namespace vantorell
