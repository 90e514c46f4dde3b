/*
 * Builds the readable source for a mapped device path: the entry's attached source or its file
 * opened through the map, wrapped in a slice when the entry has a start or count, then in a fault
 * wrapper when it names unreadable sectors. DirectReader keeps that source from open() to close()
 * and turns byte reads into whole-sector reads plus a partial tail sector.
 */
#include "storage/DirectReader.h"

#include <algorithm>
#include <array>
#include <span>

namespace vantorell {

Result<std::shared_ptr<SectorSource>> OpenDeviceSource(const DeviceMap& map, const std::string& systemPath) {
    auto entry = map.find(systemPath);
    if (!entry) return MakeError(ErrorCode::NotFound, systemPath + " is not an attached device.");
    std::shared_ptr<SectorSource> source = entry->source;
    if (!source) {
        auto file = map.openFile(entry->linuxPath);
        if (!file) return file.error();
        source = std::move(*file);
    }
    // Either field alone is enough: startSector 2048 with sectorCount 0 gives a slice from sector
    // 2048 to the file's end.
    if (entry->startSector || entry->sectorCount)
        source = std::make_shared<SliceSectorSource>(std::move(source), entry->startSector, entry->sectorCount);
    if (entry->unreadable) source = std::make_shared<FaultySectorSource>(std::move(source), entry->unreadable);
    return source;
}

std::uint64_t DeviceSectorCount(const DeviceMap& map, const std::string& systemPath) {
    auto source = OpenDeviceSource(map, systemPath);
    return source ? (*source)->sectorCount() : 0;
}

Status DirectReader::open(const DeviceMap& map, const std::string& systemPath) {
    // Closing first means a failed open leaves the reader closed, not still on the previous
    // device.
    close();
    auto source = OpenDeviceSource(map, systemPath);
    if (!source) return source.error();
    source_ = std::move(*source);
    return Ok();
}

std::optional<std::size_t> DirectReader::read(std::uint64_t firstSector, void* buffer, std::size_t bytes) {
    // A sector without a file position names nothing; the buffer is left as it was.
    if (!source_ || !SectorOffsetFits(0, firstSector)) return std::nullopt;
    auto* out = static_cast<std::uint8_t*>(buffer);
    // For example, 2 sectors plus 100 bytes gives whole 2; the tail of 100 bytes is read from the
    // third sector.
    const std::size_t whole = bytes / kSectorSize;
    std::size_t done = 0;
    if (whole > 0) {
        auto got = source_->read(firstSector, std::span(out, whole * kSectorSize));
        if (!got) return std::nullopt;
        done = *got * kSectorSize;
        // After a short read the tail is not tried; the caller gets the bytes read so far.
        if (*got < whole) return done;
    }
    // A request that ends inside a sector takes the start of that sector.
    if (const std::size_t tail = bytes % kSectorSize; tail > 0) {
        std::array<std::uint8_t, kSectorSize> sector{};
        auto got = source_->read(firstSector + whole, sector);
        if (!got) return std::nullopt;
        // The tail is copied only when its sector was read; at the device's end nothing is added.
        if (*got == 1) {
            std::copy_n(sector.begin(), tail, out + done);
            done += tail;
        }
    }
    return done;
}

void DirectReader::close() { source_.reset(); }

}  // namespace vantorell
