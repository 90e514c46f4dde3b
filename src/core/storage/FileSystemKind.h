#pragma once
// The file systems the engines read, and the one place where a file-system
// name (as the drive tree, the recovery log and the scan target carry it) is
// turned into one. Everything that acts on the file system asks for its kind;
// the names themselves are only shown and stored.
#include <string_view>

namespace vantorell {

enum class FsKind { Unknown, Fat12, Fat16, Fat32, Exfat, Ntfs };

// "FAT12", "FAT16", "FAT32", "exFAT" and "NTFS" exactly; anything else is
// Unknown.
FsKind FsKindOf(std::string_view name);
// The system's name of a kind ("Unknown" for Unknown).
const char* FsKindName(FsKind kind);

// A file-system text as a label, a partition table or the file-system field
// of a volume carries it, read loosely after trimming: "FAT16" when it
// contains "FAT16" or is "FAT", else "FAT32", "FAT12", "NTFS" by containment,
// exFAT when it contains "exFAT" in any case; Unknown otherwise.
FsKind FsKindFromText(std::string_view text);

constexpr bool IsFat(FsKind kind) { return kind == FsKind::Fat12 || kind == FsKind::Fat16 || kind == FsKind::Fat32; }
// The FAT family with its fixed root directory (FAT12, FAT16).
constexpr bool HasFixedRoot(FsKind kind) { return kind == FsKind::Fat12 || kind == FsKind::Fat16; }

inline bool IsFatName(std::string_view name) { return IsFat(FsKindOf(name)); }
inline bool IsNtfsName(std::string_view name) { return FsKindOf(name) == FsKind::Ntfs; }
inline bool IsExfatName(std::string_view name) { return FsKindOf(name) == FsKind::Exfat; }

}  // namespace vantorell
