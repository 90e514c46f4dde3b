#pragma once
// A volume seen through its file system: its folders listed, and the extents
// of its files, the same way for FAT, exFAT and NTFS. Each file system lives
// in a folder of its own (fat/, exfat/, ntfs/) and is known here by one row
// of the table in FileSystem.cpp: the kinds it reads, how its boot sector is
// recognised, and how it is opened.
#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "fsrecovery/Extents.h"
#include "fsrecovery/exfat/ExfatVolume.h"
#include "fsrecovery/VolumeParams.h"
#include "storage/FileSystemKind.h"
#include "storage/SectorSource.h"

namespace vantorell {

// One volume: where its sectors are read from, its parameters (in sectors of
// the source), and the sectors it covers.
struct Volume {
    SectorSource& source;
    VolumeParams params;
    SectorRange range;
};

// One entry of a folder.
struct FsEntry {
    std::string name;
    std::string shortName;         // FAT: the 8.3 name; empty elsewhere
    std::uint64_t size = 0;
    std::string date;              // as the file list shows them
    std::string time;
    std::uint32_t attributes = 0;  // FAT and exFAT attribute bits
    bool folder = false;
    bool deleted = false;
    // FAT: the first cluster; exFAT: the first cluster (with `stream`);
    // NTFS: a folder's record number, a file's record sector.
    std::uint64_t key = 0;
    ExfatStream stream;            // exFAT
    std::string streamName;        // NTFS: a named data stream of the file
};

class FileSystem {
public:
    virtual ~FileSystem() = default;
    [[nodiscard]] virtual FsKind kind() const = 0;
    // The root folder, to list.
    [[nodiscard]] virtual FsEntry root() const = 0;
    // The entries of a folder (the root, or a folder entry that a listing
    // gave): its folders and files, deleted ones included, in the order the
    // file system keeps them.
    virtual std::vector<FsEntry> list(const FsEntry& folder, std::stop_token stop = {}) = 0;
    // The runs of a file's data, `size` bytes in all where the volume still
    // holds them.
    virtual ExtentList extents(const FsEntry& file, std::stop_token stop = {}) = 0;

    // The folders of a folder.
    std::vector<FsEntry> childFolders(const FsEntry& folder, std::stop_token stop = {});
};

// The kind of file system whose boot sector `sector` is (its first 512
// bytes): the one row of the table that recognises it. Unknown when none does
// or when more than one does (a boot sector that claims two file systems is
// not trusted to be either).
FsKind ProbeFileSystem(std::span<const std::uint8_t> sector);

// The file system of a volume, chosen by the kind its parameters name
// (FsKindOf(params.fsName)), or by probing its first sector when they name
// none; nothing for a kind without one. NTFS reads the volume's MFT once
// here, as Basic Search does.
std::unique_ptr<FileSystem> OpenFileSystem(const Volume& volume, std::stop_token stop = {});

// One row of the table: a file system the engines read.
struct FileSystemType {
    const char* name;
    bool (*reads)(FsKind kind);
    // The kind its boot sector names, Unknown when it is not one of its own.
    FsKind (*probe)(std::span<const std::uint8_t> sector);
    std::unique_ptr<FileSystem> (*open)(const Volume& volume, std::stop_token stop);
};
std::span<const FileSystemType> FileSystemTypes();

// The openers of the rows (fat/, exfat/, ntfs/).
std::unique_ptr<FileSystem> OpenFatFileSystem(const Volume& volume, std::stop_token stop);
std::unique_ptr<FileSystem> OpenExfatFileSystem(const Volume& volume, std::stop_token stop);
std::unique_ptr<FileSystem> OpenNtfsFileSystem(const Volume& volume, std::stop_token stop);

}  // namespace vantorell
