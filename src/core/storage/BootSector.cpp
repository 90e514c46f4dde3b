/*
 * Classifies a partition's first sector by signature text at fixed offsets, and maps names, sizes
 * and partition type codes to file-system names. Every function returns a plain string or enum,
 * and nothing is read from a device here.
 */
#include "storage/BootSector.h"

#include <cstring>

#include "storage/FileSystemKind.h"

namespace vantorell {

namespace {
// The offset is checked before it is subtracted, so an offset beyond the span cannot underflow the
// remaining length; text that would run past the end simply does not match.
bool BytesAt(std::span<const std::uint8_t> sector, std::size_t offset, std::string_view text) {
    if (offset > sector.size() || text.size() > sector.size() - offset) return false;
    return std::memcmp(sector.data() + offset, text.data(), text.size()) == 0;
}
}  // namespace

// The first signature in this order wins, so a sector carrying both FAT32 at 82 and NTFS at 3 is
// classed as Fat32.
BootSectorKind ClassifyBootSector(std::span<const std::uint8_t> sector) {
    if (BytesAt(sector, 82, "FAT32")) return BootSectorKind::Fat32;
    if (BytesAt(sector, 54, "FAT16")) return BootSectorKind::Fat16;
    if (BytesAt(sector, 3, "NTFS")) return BootSectorKind::Ntfs;
    if (BytesAt(sector, 0, "EFI")) return BootSectorKind::Efi;
    if (BytesAt(sector, 54, "FAT12")) return BootSectorKind::Fat12;
    return BootSectorKind::None;
}

std::string BootSectorKindName(BootSectorKind kind) {
    switch (kind) {
    case BootSectorKind::Fat32: return "FAT32";
    case BootSectorKind::Fat16: return "FAT16";
    case BootSectorKind::Fat12: return "FAT12";
    case BootSectorKind::Ntfs: return "NTFS";
    default: return {};
    }
}

std::string NormaliseFsName(std::string_view text) { return FsKindName(FsKindFromText(text)); }

std::string GuessFsBySize(std::uint64_t startSector, std::uint64_t endSector) {
    // The end is treated as exclusive, and an end at or before the start gives 0 sectors. Start
    // 2048 and end 4096 give 2,048 sectors, which is FAT32.
    const std::uint64_t sectors = endSector > startSector ? endSector - startSector : 0;
    if (sectors < 2048) return "Unknown";
    if (sectors < 35ULL * 2097152ULL) return "FAT32";
    return "NTFS";
}

bool IsExtendedTypeCode(std::uint8_t type) { return type == 0x05 || type == 0x0F; }

std::string FsNameFromTypeCode(std::uint8_t type, bool extendedRecord) {
    switch (type) {
    case 0x04:
    case 0x06:
    case 0x0E: return "FAT16";
    // 0x01 is named only for an entry of an extended boot record.
    case 0x01: return extendedRecord ? "FAT16" : std::string();
    case 0x0B:
    case 0x0C: return "FAT32";
    case 0x07: return "NTFS";
    default: return {};
    }
}

}  // namespace vantorell
