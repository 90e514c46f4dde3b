/*
 * Maps a cluster number to its FAT entry by reading the FAT's sectors through the caller's read
 * callback, with two 512-byte sectors cached. entry builds the value byte by byte, loading
 * whichever sector each byte falls in, then for FAT12 picks the 12-bit half; maskedEntry and the
 * mark tests work on that value. The slot is chosen by sector-index parity, so two neighbouring
 * sectors never evict each other.
 */
#include "fsrecovery/fat/FatTable.h"

namespace vantorell {

// Any other kind gives None, and entry then returns nullopt for every cluster.
FatWidth FatWidthOf(const VolumeParams& params) {
    switch (params.kind()) {
    case FsKind::Fat12: return FatWidth::Fat12;
    case FsKind::Fat16: return FatWidth::Fat16;
    case FsKind::Fat32: return FatWidth::Fat32;
    default: return FatWidth::None;
    }
}

FatTable::FatTable(const VolumeParams& params, std::uint64_t fatStart, SectorRead read)
    : width_(FatWidthOf(params)), fatStart_(fatStart), fatSectors_(params.spf), read_(std::move(read)) {}

bool FatTable::load(std::uint64_t index, std::size_t slot) {
    if (cachedIndex_[slot] == index) return true;
    if (index >= fatSectors_ || !read_) return false;
    cache_[slot].fill(0);
    // Marked empty before the read, so a failed read leaves no slot claiming a sector whose bytes
    // were just zeroed.
    cachedIndex_[slot] = ~std::uint64_t{0};
    if (!read_(fatStart_ + index, cache_[slot].data())) return false;
    cachedIndex_[slot] = index;
    return true;
}

std::optional<std::uint32_t> FatTable::entry(std::uint64_t cluster) {
    if (fatStart_ == 0 || width_ == FatWidth::None) return std::nullopt;
    std::uint64_t byteOffset = 0;
    switch (width_) {
    // One and a half bytes per entry: cluster 341 starts at byte 511 and so straddles sectors 0
    // and 1.
    case FatWidth::Fat12: byteOffset = cluster + cluster / 2; break;
    case FatWidth::Fat16: byteOffset = cluster * 2; break;
    default: byteOffset = cluster * 4; break;
    }
    const std::size_t width = width_ == FatWidth::Fat32 ? 4 : 2;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        const std::uint64_t at = byteOffset + i;
        const std::uint64_t index = at / 512;
        // The sector of the entry's first byte sits in slot 0 when it is even,
        // so a straddling FAT12 entry keeps both of its sectors.
        const std::size_t slot = index & 1;
        if (!load(index, slot)) return std::nullopt;
        value |= static_cast<std::uint32_t>(cache_[slot][at % 512]) << (8 * i);
    }
    // Even clusters keep the low 12 bits of their two bytes, odd ones the high 12: cluster 4 at
    // bytes 6-7 uses bits 0-11, cluster 5 at bytes 7-8 uses bits 4-15.
    if (width_ == FatWidth::Fat12) value = (cluster & 1) ? (value >> 4) : (value & 0x0FFF);
    return value;
}

std::optional<std::uint32_t> FatTable::maskedEntry(std::uint64_t cluster) {
    auto value = entry(cluster);
    // Only FAT32 entries carry reserved top bits; FAT12 and FAT16 values pass through unchanged.
    if (value && width_ == FatWidth::Fat32) *value &= 0x0FFFFFFF;
    return value;
}

bool FatTable::isEndMark(std::uint32_t masked) const {
    switch (width_) {
    case FatWidth::Fat12: return masked >= 0xFF8;
    case FatWidth::Fat16: return masked >= 0xFFF8;
    default: return masked >= 0x0FFFFFF8;
    }
}

bool FatTable::isBadMark(std::uint32_t masked) const {
    switch (width_) {
    case FatWidth::Fat12: return masked == 0xFF7;
    case FatWidth::Fat16: return masked == 0xFFF7;
    default: return masked == 0x0FFFFFF7;
    }
}

}  // namespace vantorell
