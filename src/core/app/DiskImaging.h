#pragma once
// What both front ends check before a disk or partition is copied into an
// image, and how an image whose copy did not finish is attached: the sectors
// its map does not mark as copied read as unreadable.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/Result.h"
#include "storage/DeviceMap.h"
#include "storage/DiskImager.h"

namespace vantorell {

struct ImagingPlan {
    std::shared_ptr<SectorSource> source;  // the stretch to copy, opened read-only
    std::string sourceName;                // its Linux name ("/dev/sdb", "card.img")
    std::string imagePath;
    std::string mapPath;
    bool resuming = false;                 // the map exists: the copy goes on from it
    std::uint64_t totalBytes = 0;
    std::uint64_t neededBytes = 0;         // what the destination must still hold
};

// Opens sectors [first, end) of the device that devicePath names for a copy
// into imagePath, with its map at mapPath (empty: the image's name + ".map").
// Refuses, with a message that says what to do: a destination on the medium
// being copied (or on any attached image), an image that exists without its
// map (it is not replaced), a map without its image or of another source,
// and a destination without room for what is still to be copied.
[[nodiscard]] Result<ImagingPlan> PrepareImaging(const DeviceMap& map, const std::string& devicePath,
                                                 std::uint64_t first, std::uint64_t end,
                                                 const std::string& imagePath, std::string mapPath = {});

// Why nothing may be written at imagePath or mapPath for a copy of the
// device that devicePath names: the same file twice, or a file on the medium
// being copied or on an attached image; empty when both may be written.
std::optional<std::string> ImagingDestinationProblem(const DeviceMap& map, const std::string& devicePath,
                                                     const std::string& imagePath, const std::string& mapPath);

// Marks every sector of the attached image at imagePath that the map at
// mapPath does not call copied as unreadable, so the searches report those
// sectors instead of trusting their zeros. Refuses a map of another size and
// an image that is not attached.
[[nodiscard]] Status AttachImagingMap(DeviceMap& map, const std::string& imagePath, const std::string& mapPath);

}  // namespace vantorell
