/*
 * Holds the table of file systems and dispatches through it. ProbeFileSystem runs every row's
 * probe over a boot sector and accepts a kind only when exactly one row claims it. OpenFileSystem
 * opens the first row whose reads accepts the kind named by the volume parameters. When the
 * parameters name no kind, it first probes the volume's first sector and tries again with that
 * kind's name. childFolders narrows any listing down to its folders.
 */
#include "fsrecovery/FileSystem.h"

#include <array>

#include "storage/BootSector.h"
#include "storage/ExfatBoot.h"

namespace vantorell {

std::vector<FsEntry> FileSystem::childFolders(const FsEntry& folder, std::stop_token stop) {
    std::vector<FsEntry> folders;
    // list returns its entries by value, so the folders can be moved out rather than copied.
    for (FsEntry& entry : list(folder, stop))
        if (entry.folder) folders.push_back(std::move(entry));
    return folders;
}

namespace {

// The FAT and NTFS probes share ClassifyBootSector. Each maps only its own kinds, so the other's
// result counts as Unknown here.
FsKind ProbeFat(std::span<const std::uint8_t> sector) {
    switch (ClassifyBootSector(sector)) {
        case BootSectorKind::Fat12: return FsKind::Fat12;
        case BootSectorKind::Fat16: return FsKind::Fat16;
        case BootSectorKind::Fat32: return FsKind::Fat32;
        default: return FsKind::Unknown;
    }
}

FsKind ProbeExfat(std::span<const std::uint8_t> sector) {
    return IsExfatBootSector(sector) ? FsKind::Exfat : FsKind::Unknown;
}

FsKind ProbeNtfs(std::span<const std::uint8_t> sector) {
    return ClassifyBootSector(sector) == BootSectorKind::Ntfs ? FsKind::Ntfs : FsKind::Unknown;
}

bool ReadsExfat(FsKind kind) { return kind == FsKind::Exfat; }
bool ReadsNtfs(FsKind kind) { return kind == FsKind::Ntfs; }

// Every file system the engines read. A new one is a folder under
// fsrecovery/ and a row here.
constexpr std::array kFileSystemTypes = {
    FileSystemType{"FAT", IsFat, ProbeFat, OpenFatFileSystem},
    FileSystemType{"exFAT", ReadsExfat, ProbeExfat, OpenExfatFileSystem},
    FileSystemType{"NTFS", ReadsNtfs, ProbeNtfs, OpenNtfsFileSystem},
};

}  // namespace

std::span<const FileSystemType> FileSystemTypes() { return kFileSystemTypes; }

FsKind ProbeFileSystem(std::span<const std::uint8_t> sector) {
    FsKind found = FsKind::Unknown;
    for (const FileSystemType& type : kFileSystemTypes) {
        const FsKind kind = type.probe(sector);
        if (kind == FsKind::Unknown) continue;
        // A second row claiming the same sector makes the probe answer Unknown.
        if (found != FsKind::Unknown) return FsKind::Unknown;
        found = kind;
    }
    return found;
}

std::unique_ptr<FileSystem> OpenFileSystem(const Volume& volume, std::stop_token stop) {
    const FsKind named = volume.params.kind();
    if (named == FsKind::Unknown) {
        // Parameters that name no file system: its boot sector says which.
        std::array<std::uint8_t, kSectorSize> sector{};
        // A sector that cannot be read opens nothing.
        if (!volume.source.read(volume.range.first, sector)) return nullptr;
        const FsKind probed = ProbeFileSystem(sector);
        if (probed == FsKind::Unknown) return nullptr;
        VolumeParams params = volume.params;
        params.fsName = FsKindName(probed);
        // Calls itself again with fsName set from the probed kind, this time taking the table
        // lookup below.
        return OpenFileSystem(Volume{volume.source, params, volume.range}, stop);
    }
    for (const FileSystemType& type : kFileSystemTypes)
        if (type.reads(named)) return type.open(volume, stop);
    return nullptr;
}

}  // namespace vantorell
