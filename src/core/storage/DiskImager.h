#pragma once
// Copies a failing disk or card into an image file once, good areas first:
// the first pass reads large blocks in order and, where a read fails, leaves
// the block for later and goes on some way past it (further after each
// failure in a row); the second pass reads the failed blocks again, split in
// halves down to single sectors. Sectors that stay unreadable are left zero
// (holes in the image where the file system allows). A map in GNU ddrescue's
// format records every sector's state, so a stopped copy resumes where it
// stopped, by this program or by ddrescue.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "common/Result.h"
#include "storage/RescueMap.h"
#include "storage/SectorSource.h"
#include "storage/SplitRead.h"

namespace vantorell {

// The figures of a copy in progress.
struct ImagingStatus {
    int pass = 1;                       // 1: copying in large blocks; 2: splitting the failed blocks
    std::uint64_t totalBytes = 0;
    std::uint64_t positionBytes = 0;    // where it reads now
    std::uint64_t rescuedBytes = 0;     // copied into the image
    std::uint64_t unreadableBytes = 0;  // found unreadable sector by sector
    std::uint64_t failedBytes = 0;      // failed in a large read, to be read again in pass 2
    std::uint64_t pendingBytes = 0;     // still to be read (never tried, or failed in a large read)
    double bytesPerSecond = 0;          // copied per second, this run
    double secondsElapsed = 0;          // this run
    std::optional<double> secondsLeft;  // unknown until something was copied
    bool finished = false;
};

class ImagingProgress {
public:
    virtual ~ImagingProgress() = default;
    virtual void imagingStatus(const ImagingStatus& status) = 0;
};

struct ImagingOptions {
    std::uint32_t blockSectors = 2048;     // the reads of the first pass: 1 MiB
    std::uint32_t firstSkipSectors = 128;  // skipped after a first failure: 64 KiB, doubling on each failure in a row
    std::uint64_t maxSkipSectors = 0;      // 0: 1/1000 of the source, at least 1 MiB, at most 1 GiB
    bool sparse = true;                    // blocks of zeros become holes, not written
    std::chrono::milliseconds mapInterval{5000};     // how often the map is saved while copying
    std::chrono::milliseconds statusInterval{250};   // how often the figures are reported
    std::vector<std::string> mapComments;  // written at the head of the map (the command line)
};

enum class ImagingEnd { Finished, Stopped, DeviceGone };

struct ImagingOutcome {
    ImagingEnd end = ImagingEnd::Finished;
    ImagingStatus status;           // the last figures
    UnreadableSectors unreadable;   // sectors found unreadable (the map's '-' blocks)
    UnreadableSectors notRead;      // sectors not read yet (none when finished)
};

// Copies `source` into the image file at imagePath, keeping the map at
// mapPath. When the map exists the copy continues it (it must be a map of a
// source of the same size); otherwise the image is created anew, replacing
// what was there. The map is saved every few seconds and at the end, also
// when `stop` ends the copy. Errors: the map or the image cannot be written
// (NoSpace for a full destination), a map of another source.
[[nodiscard]] Result<ImagingOutcome> ImageDisk(SectorSource& source, const std::string& imagePath,
                                               const std::string& mapPath, const ImagingOptions& options,
                                               std::stop_token stop, ImagingProgress* progress = nullptr);

// The bytes an image of `source` still needs on its destination: what the
// map (when it exists) has not copied yet, less the holes of a sparse source
// image file at sourcePath (when it is one; pass empty for a device).
std::uint64_t ImageBytesNeeded(const RescueMap& map, const std::string& sourcePath, std::uint64_t sourceStartSector);

// Why the image cannot be written at imagePath: not enough free space in its
// folder for `neededBytes` (figures in the message), or a FAT folder, whose
// files end at 4 GiB, for an image of imageBytes; empty when it can.
std::optional<std::string> ImageSpaceProblem(const std::string& imagePath, std::uint64_t imageBytes,
                                             std::uint64_t neededBytes);

// The map that `--map` names by default: the image's path with ".map".
std::string DefaultMapPath(const std::string& imagePath);

// What the searches read of an image whose copy did not finish: the image,
// failing on every sector that the map does not mark as copied.
std::function<bool(std::uint64_t)> NotCopiedSectors(std::shared_ptr<const RescueMap> map);

}  // namespace vantorell
