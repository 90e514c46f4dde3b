#pragma once
// Shallow recognition of a partition's first sector, and the file-system name
// rules that the drive tree and the scan starters share.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vantorell {

enum class BootSectorKind { None, Fat32, Fat16, Ntfs, Efi, Fat12 };

// "FAT32" at byte 82, "FAT16" at byte 54, "NTFS" at byte 3, "EFI" at byte 0,
// tested in that order, then "FAT12" at byte 54. A short or empty span is None.
BootSectorKind ClassifyBootSector(std::span<const std::uint8_t> sector);
// "FAT32", "FAT16", "FAT12", "NTFS", or empty for None and Efi.
std::string BootSectorKindName(BootSectorKind kind);

// "FAT16" when the trimmed text contains "FAT16" or is "FAT"; else "FAT32",
// "FAT12", "NTFS" by containment, "exFAT" when it contains "exFAT" in any
// case; "Unknown" otherwise.
std::string NormaliseFsName(std::string_view text);

// The file system assumed for a stretch without a boot sector: under 1 MiB
// "Unknown", under 35 GiB "FAT32", larger "NTFS".
std::string GuessFsBySize(std::uint64_t startSector, std::uint64_t endSector);

// The classic type-code fallback; empty when the code names nothing.
// extendedRecord: the entry belongs to an extended boot record.
std::string FsNameFromTypeCode(std::uint8_t type, bool extendedRecord);
// 0x05 and 0x0F.
bool IsExtendedTypeCode(std::uint8_t type);

}  // namespace vantorell
