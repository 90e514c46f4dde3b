#pragma once
// Directories of a FAT volume: the lost-directory scan of Basic Search, the
// naming of a folder's child items from its directory, and the file listing
// of one folder. All use ScanContext::currentParams.
#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "fsrecovery/ScanContext.h"
#include "fsrecovery/fat/FatRecords.h"
#include "storage/SplitRead.h"

namespace vantorell {

class ProgressSink;
class ResultTree;

// The "QTX_Miscellaneous" row, inserted at index 0 of FolderTable by the FAT
// scans. deepSearch also writes "sysID" "0".
void InsertMiscFolderRow(ScanContext& state, bool deepSearch = false);

struct LostDirectoryScan {
    std::uint64_t directoriesFound = 0;
    std::uint64_t blocksUnreadable = 0;  // blocks with at least one unreadable sector
    UnreadableSectors unreadable;        // the sectors themselves, skipped as zeros
    bool stopped = false;
    bool opened = false;
};

// Reads the data area in blocks of 512 sectors and appends a FolderTable row
// ("DIR1", "DIR2", ...) for every cluster whose first sector is a directory
// start naming that very cluster. Progress: totalText "sectors scanned of
// total %llu", counterText with every block start, the bar over the sectors
// from the scan target's first sector. Stopping keeps the rows found so far.
LostDirectoryScan ScanLostFatDirectories(ScanContext& state, ProgressSink& progress, std::stop_token stop = {});

// Calls visit for every sector of a folder's directory, in order: the fixed
// root area of FAT12/FAT16 for key 0, the root cluster's chain on FAT32 for
// key 0, else the directory's clusters from the key (DirectoryClusters).
// visit returns false to end the walk.
using DirectorySectorVisitor =
    std::function<bool(std::span<const std::uint8_t> sector, std::uint64_t sectorNumber)>;
void ForEachDirectorySector(ScanContext& state, std::uint64_t key, const DirectorySectorVisitor& visit,
                            std::stop_token stop = {});

// One named entry of a directory, read in the directory's own order.
struct FatDirItem {
    FatDirEntry entry;
    std::string name;            // the checked long name, else the short name
    std::string shortName;       // the 8.3 name (code page 437, case bits)
    bool deleted = false;
    bool longName = false;
    std::uint32_t firstCluster = 0;
    std::uint64_t sector = 0;    // where the short entry sits
    std::uint32_t offset = 0;
};

// The clusters of a folder's directory (not the fixed FAT16 root), in order:
// - an allocated first cluster: its chain, at most 2 MiB of entries;
// - a first cluster that the FAT marks free (a deleted folder, a formatted
//   card): the first cluster, then the next clusters that the FAT marks free,
//   allocated ones skipped, while each begins with valid directory entries
//   and the one before was full;
// - an unreadable FAT: the following clusters on the same terms, free or not.
// The clusters that hold directory entries are only known while reading, so
// the walk reads them; visit gets each cluster's sectors and returns false to
// stop.
// sectorRead[i] is 0 for a sector of the cluster that could not be read (its
// bytes are zero).
// True when the bytes begin with directory entries (no "." entry) and hold
// nothing else up to their end mark: what a later cluster of a directory
// looks like.
bool HoldsDirectoryEntries(std::span<const std::uint8_t> bytes);

using DirectoryClusterVisitor = std::function<bool(std::uint64_t cluster, std::span<const std::uint8_t> bytes,
                                                   std::span<const std::uint8_t> sectorRead)>;
void ForEachDirectoryCluster(ScanContext& state, std::uint64_t firstCluster, const DirectoryClusterVisitor& visit,
                             std::stop_token stop = {});

// The named entries of a folder (key 0: the root), in directory order: long
// names gathered across sector and cluster boundaries and checked; "."
// entries, long-name entries and entries that cannot be files (see
// IsJunkEntry) left out, folders and labels kept.
std::vector<FatDirItem> ReadFatDirectory(ScanContext& state, std::uint64_t key, std::stop_token stop = {});

// Entries that no system writes as a file: a long-name entry whose attribute
// was lost with its deletion (recognised by the fields every long-name entry
// has and by its checksum of the deleted short entry after it), and an entry
// with reserved attribute bits, an impossible date and a first cluster
// outside the volume, all three. next: the entry after it (may be empty).
bool IsJunkEntry(const VolumeParams& params, std::span<const std::uint8_t> entry, std::span<const std::uint8_t> next);

// Names the child folder items of item from its directory. A child is known
// by its first cluster and the entry that names it: the best entry for a
// cluster (a live folder entry before a deleted one, a folder entry before
// any other) names the child and decides its deleted flag; every further
// folder entry with the same cluster gets an item of its own beside it (the
// same key, its own name and deleted flag, the entry's place in
// FolderNode::entrySector/entryOffset).
void NameChildFoldersOf(ScanContext& state, ResultTree& tree, TreeItemId item, std::stop_token stop = {});

struct FatFileEntry {
    std::string name;
    bool deleted = false;
    std::uint32_t size = 0;
    std::uint16_t date = 0;
    std::uint16_t time = 0;
    std::uint16_t createdDate = 0;
    std::uint16_t createdTime = 0;
    std::uint16_t accessedDate = 0;  // FAT keeps no access time
    std::uint8_t attributes = 0;
    std::uint32_t firstCluster = 0;
};

// True for an entry that the file list shows as a file: no folder, and no
// plain volume label (a label-attribute entry that owns a cluster and a size
// is a file).
bool IsListedFatFile(const FatDirItem& item);

// The files of one folder (key 0: the root); folders, "." and long-name
// entries, junk entries, plain volume labels and rejected names are left out.
// A label-attribute entry that owns a cluster and a size is a file.
std::vector<FatFileEntry> ListFatFolderFiles(ScanContext& state, std::uint64_t key, std::stop_token stop = {});

}  // namespace vantorell
