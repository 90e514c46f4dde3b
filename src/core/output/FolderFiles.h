#pragma once
// The files of one folder of the result tree, read with the current volume
// parameters: the one listing that the file list, the save plan and the
// command line share. Each file comes with the texts every listing shows
// and the entry of its file system for what only one of them needs.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "fsrecovery/exfat/ExfatDirectories.h"
#include "fsrecovery/fat/FatDirectories.h"
#include "fsrecovery/ResultTree.h"
#include "storage/FileSystemKind.h"
#include "fsrecovery/ntfs/NtfsFolderListing.h"

namespace vantorell {

struct ScanContext;

// Which reader lists the folders of the current scan: NTFS when the volume
// or the scan target says so, exFAT by the volume parameters, else the FAT
// of the volume (FAT32 when its parameters name none).
FsKind ListedFileSystemOf(const ScanContext& state);

// The key a folder item is listed by: the root's for the tree's first item
// (5 on NTFS, 0 otherwise), else its node's; 0 for an item without a node.
std::uint64_t ListedFolderKey(const ScanContext& state, const ResultTree& tree, TreeItemId item);

struct FolderFile {
    std::string name;
    std::uint64_t size = 0;
    bool deleted = false;                 // its entry, or a folder above it, is deleted
    std::string date;                     // as the lists show it
    std::string time;
    std::optional<std::int64_t> modified; // seconds since the epoch: when the data was last written
    std::uint64_t location = 0;           // FAT, exFAT: first cluster; NTFS: record sector
    std::variant<FatFileEntry, ExfatFileEntry, NtfsFileEntry> entry;

    [[nodiscard]] bool isNtfs() const { return std::holds_alternative<NtfsFileEntry>(entry); }
};

// True when the folder item or one above it was deleted.
bool InDeletedFolder(const ResultTree& tree, TreeItemId item);

// The files of folder `item` (key `key`); a file of a deleted folder counts
// as deleted. FAT lists nothing for
// "QTX_Miscellaneous"; exFAT nothing for an item without a layout. A stop
// request ends the listing with the files so far.
std::vector<FolderFile> ListFolderFiles(ScanContext& state, const ResultTree& tree, TreeItemId item,
                                        std::uint64_t key, std::stop_token stop = {});

}  // namespace vantorell
