/*
 * Prepares the copy of an attached device's sectors into an image file with a rescue map, and
 * attaches such a map to an image that is already attached. PrepareImaging works in a fixed order:
 * it opens the device, cuts the requested range out of it, names the map, refuses unwritable
 * destinations, then decides from which of image and map exist whether the copy is new or resumed,
 * and finally checks the room left on the destination. AttachImagingMap finds the image's entry in
 * the DeviceMap, checks the map's size against the image file's size, and hands the entry back
 * with an extra unreadable-sector test.
 */
#include "app/DiskImaging.h"

#include <filesystem>
#include <sys/stat.h>

#include "output/OutputFile.h"

namespace vantorell {

namespace {

// Compares device and inode numbers, so two spellings of one file (a link, a relative path) match.
// When either stat fails, for example because the map does not exist yet, it falls back to plain
// string equality.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat x {}, y {};
    if (::stat(a.c_str(), &x) != 0 || ::stat(b.c_str(), &y) != 0) return a == b;
    return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

}  // namespace

Result<ImagingPlan> PrepareImaging(const DeviceMap& map, const std::string& devicePath, std::uint64_t first,
                                   std::uint64_t end, const std::string& imagePath, std::string mapPath) {
    const auto entry = map.find(devicePath);
    if (!entry) return MakeError(ErrorCode::NotFound, devicePath + " is not an attached device.");
    auto opened = OpenDeviceSource(map, devicePath);
    if (!opened) return opened.error();
    std::shared_ptr<SectorSource> source = std::move(*opened);
    const std::uint64_t total = source->sectorCount();
    // An end past the device is cut to its sector count: with 1000 sectors and end 5000, end
    // becomes 1000.
    end = std::min(end, total);
    // After the clamp, a first sector at or past the end leaves an empty range, which is refused.
    if (end <= first) return MakeError(ErrorCode::Invalid, entry->linuxPath + " holds nothing to copy there.");

    ImagingPlan plan;
    plan.sourceName = entry->linuxPath;
    // Only a partial range is wrapped in a slice and named with its bounds. For first 2048 and end
    // 4096 this gives " (sectors 2048 to 4095)" over a slice of 2048 sectors.
    if (first > 0 || end < total) {
        plan.sourceName += " (sectors " + std::to_string(first) + " to " + std::to_string(end - 1) + ")";
        source = std::make_shared<SliceSectorSource>(std::move(source), first, end - first);
    }
    plan.source = std::move(source);
    plan.imagePath = imagePath;
    plan.mapPath = mapPath.empty() ? DefaultMapPath(imagePath) : std::move(mapPath);
    plan.totalBytes = (end - first) * kSectorSize;

    // Destinations are refused before anything on disk is inspected, so a map lying on the source
    // medium is never loaded.
    if (auto problem = ImagingDestinationProblem(map, devicePath, plan.imagePath, plan.mapPath))
        return MakeError(ErrorCode::Invalid, *problem);

    struct stat info {};
    // lstat counts a symbolic link at the path as present even when its target is missing.
    const bool imageExists = ::lstat(plan.imagePath.c_str(), &info) == 0;
    const bool mapExists = ::lstat(plan.mapPath.c_str(), &info) == 0;
    // A fresh map sized to the range stands for a new copy; a loaded map replaces it when
    // resuming.
    RescueMap rescue(end - first);
    // Of the four combinations, only "neither exists" (a new copy) and "both exist" (a resume) go
    // on.
    if (mapExists && !imageExists)
        return MakeError(ErrorCode::NotFound, "The map " + plan.mapPath + " belongs to an image that is not there (" +
                                                  plan.imagePath + "). Remove the map to start a new copy.");
    if (imageExists && !mapExists)
        return MakeError(ErrorCode::Exists, plan.imagePath + " exists and has no map (" + plan.mapPath +
                                                "), so it is not an unfinished copy; it is not replaced. Choose "
                                                "another name, or remove it to start again.");
    if (mapExists) {
        auto loaded = RescueMap::Load(plan.mapPath);
        if (!loaded) return loaded.error();
        if (loaded->sectorCount() != end - first)
            return MakeError(ErrorCode::Invalid,
                             "The map " + plan.mapPath + " is of a source of " +
                                 std::to_string(loaded->sectorCount()) + " sectors, not of " + plan.sourceName +
                                 " (" + std::to_string(end - first) + " sectors). Give another map to start a new "
                                 "image.");
        rescue = std::move(*loaded);
        plan.resuming = true;
    }
    // Only an image-file entry without a source of its own is named here. The sector offset passed
    // is the range's start within that whole file: the entry's own start sector plus first.
    const std::string sparseSource = entry->kind == DeviceKind::ImageFile && !entry->source ? entry->linuxPath : "";
    plan.neededBytes = ImageBytesNeeded(rescue, sparseSource, entry->startSector + first);
    if (auto problem = ImageSpaceProblem(plan.imagePath, plan.totalBytes, plan.neededBytes))
        return MakeError(ErrorCode::NoSpace, *problem);
    return plan;
}

std::optional<std::string> ImagingDestinationProblem(const DeviceMap& map, const std::string& devicePath,
                                                     const std::string& imagePath, const std::string& mapPath) {
    if (imagePath.empty()) return "No image file was named.";
    if (mapPath == imagePath || SameFile(mapPath, imagePath)) return "The image and its map cannot be one file.";
    const SourceGuard guard(map, {devicePath});
    for (const auto* path : {&imagePath, &mapPath}) {
        if (!guard.refuses(*path)) continue;
        // The folder's refusal names the medium and how it is mounted.
        const std::string folder = std::filesystem::path(*path).parent_path().string();
        if (std::string why = guard.refusal(folder.empty() ? "." : folder); !why.empty()) return why;
        return *path + " lies on the medium being copied or on an attached image; nothing is written onto it. "
                       "Choose a folder on another disk.";
    }
    return std::nullopt;
}

Status AttachImagingMap(DeviceMap& map, const std::string& imagePath, const std::string& mapPath) {
    // entry is a copy, so the changed entry takes effect only through map.add below.
    for (auto entry : map.entries()) {
        if (entry.kind != DeviceKind::ImageFile || !SameFile(entry.linuxPath, imagePath)) continue;
        auto loaded = RescueMap::Load(mapPath);
        if (!loaded) return loaded.error();
        struct stat info {};
        // The image's sector count is its size divided by kSectorSize, rounded down. A failed stat
        // gives 0, which only a map of 0 sectors matches.
        const std::uint64_t sectors =
            ::stat(imagePath.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) / kSectorSize : 0;
        if (loaded->sectorCount() != sectors)
            return MakeError(ErrorCode::Invalid, "The map " + mapPath + " is of a copy of " +
                                                     std::to_string(loaded->sectorCount()) + " sectors, but the "
                                                     "image " + imagePath + " holds " + std::to_string(sectors) +
                                                     ": it is not that image's map.");
        auto notCopied = NotCopiedSectors(std::make_shared<const RescueMap>(std::move(*loaded)));
        // An existing test is kept and joined with OR, so sectors it already called unreadable
        // stay unreadable.
        if (entry.unreadable)
            entry.unreadable = [before = entry.unreadable, notCopied](std::uint64_t s) {
                return before(s) || notCopied(s);
            };
        else
            entry.unreadable = std::move(notCopied);
        map.add(std::move(entry));
        return Ok();
    }
    return MakeError(ErrorCode::NotFound, imagePath + " is not an attached image.");
}

}  // namespace vantorell
