#include "fsrecovery/Extents.h"

#include <algorithm>
#include <limits>

namespace vantorell {

namespace {

constexpr std::uint64_t kMaxBytes = std::numeric_limits<std::uint64_t>::max();

std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) { return a > kMaxBytes - b ? kMaxBytes : a + b; }

}  // namespace

void ExtentList::add(Extent extent) {
    if (extent.bytes == 0) return;
    if (!runs_.empty()) {
        Extent& last = runs_.back();
        const bool sameKind = last.kind == extent.kind;
        // A data run continues the one before when it starts on the sector
        // after it and the one before holds whole sectors.
        const bool continues = extent.kind == Extent::Kind::Sparse ||
                               (last.bytes % kSectorSize == 0 &&
                                last.firstSector + last.bytes / kSectorSize == extent.firstSector);
        if (sameKind && continues) {
            last.bytes = SaturatingAdd(last.bytes, extent.bytes);
            return;
        }
    }
    runs_.push_back(extent);
}

void ExtentList::addData(std::uint64_t firstSector, std::uint64_t bytes) {
    add({Extent::Kind::Data, firstSector, bytes});
}

void ExtentList::addSparse(std::uint64_t bytes) { add({Extent::Kind::Sparse, 0, bytes}); }

void ExtentList::addZeroFill(std::uint64_t firstSector, std::uint64_t bytes) {
    add({Extent::Kind::ZeroFill, firstSector, bytes});
}

void ExtentList::cutTo(std::uint64_t size) {
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        if (at >= size) {
            runs_.resize(i);
            return;
        }
        runs_[i].bytes = std::min(runs_[i].bytes, size - at);
        at += runs_[i].bytes;
    }
}

std::uint64_t ExtentList::bytes() const {
    std::uint64_t total = 0;
    for (const Extent& run : runs_) total = SaturatingAdd(total, run.bytes);
    return total;
}

SectorRange ClusterArea(const VolumeParams& params, std::uint64_t deviceSectors) {
    std::uint64_t end = deviceSectors;
    if (params.endSector != 0 && params.endSector < end) end = params.endSector + 1;
    // An empty area: first past last.
    if (end == 0) return {1, 0};
    // exFAT's cluster 0 may lie before the volume, even before the device
    // (cluster0Start then wraps): the area begins at the device's start.
    return SectorRange::UpTo(params.cluster0Start < end ? params.cluster0Start : 0, end);
}

}  // namespace vantorell
