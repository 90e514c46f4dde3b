/*
 * Translates between file-system names and FsKind: exact names through one table that serves both
 * directions, and loose text through ordered containment tests.
 */
#include "storage/FileSystemKind.h"

#include <array>
#include <utility>

#include "common/Text.h"

namespace vantorell {
namespace {

constexpr std::array<std::pair<FsKind, const char*>, 5> kNames{{
    {FsKind::Fat12, "FAT12"},
    {FsKind::Fat16, "FAT16"},
    {FsKind::Fat32, "FAT32"},
    {FsKind::Exfat, "exFAT"},
    {FsKind::Ntfs, "NTFS"},
}};

}  // namespace

FsKind FsKindOf(std::string_view name) {
    // The match is exact and case-sensitive: "fat32" or "FAT32 " gives Unknown.
    for (const auto& [kind, text] : kNames)
        if (name == text) return kind;
    return FsKind::Unknown;
}

const char* FsKindName(FsKind kind) {
    for (const auto& [k, text] : kNames)
        if (k == kind) return text;
    return "Unknown";
}

FsKind FsKindFromText(std::string_view text) {
    const std::string trimmed = Trim(text);
    // A bare "FAT" counts as FAT16, and a text naming both FAT16 and FAT32 gives FAT16 because it
    // is tested first; only the exFAT test ignores case.
    if (trimmed.find("FAT16") != std::string::npos || trimmed == "FAT") return FsKind::Fat16;
    if (trimmed.find("FAT32") != std::string::npos) return FsKind::Fat32;
    if (trimmed.find("FAT12") != std::string::npos) return FsKind::Fat12;
    if (trimmed.find("NTFS") != std::string::npos) return FsKind::Ntfs;
    if (ToUpper(trimmed).find("EXFAT") != std::string::npos) return FsKind::Exfat;
    return FsKind::Unknown;
}

}  // namespace vantorell
