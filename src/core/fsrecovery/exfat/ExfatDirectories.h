#pragma once
// Directories of an exFAT volume: the entry sets of one directory (live and
// deleted), the files of a folder, and the folder scan of Basic Search: a
// walk from the root over every folder's entry sets, then a pass over the
// cluster heap for directories whose parent is gone.
//
// Folders are known by their first cluster, as on FAT; the root is key 0.
// A folder record keeps what is needed to read its directory again: its
// "date" holds the packed modification time (PackExfatTime), its "time" the
// directory's layout (PackExfatLayout).
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "fsrecovery/exfat/ExfatRecords.h"
#include "fsrecovery/exfat/ExfatVolume.h"
#include "storage/SplitRead.h"

namespace vantorell {

class ProgressSink;
class RecoveryTable;

// One entry set of a directory, with its name in UTF-8.
struct ExfatDirItem {
    ExfatEntrySet set;
    std::string name;
    std::uint64_t offset = 0;  // of its File entry, in bytes from the directory's start

    [[nodiscard]] ExfatStream stream() const {
        return {set.firstCluster, set.dataLength, set.validDataLength, set.noFatChain};
    }
};

// How a folder's directory is read again: its stream (first cluster, data
// length, NoFatChain) and whether its entry set is deleted, in one number.
// A folder found by the heap scan has no entry set: its layout is unknown
// (its FAT chain where the FAT has one, else the clusters that follow while
// they hold entries).
std::int64_t PackExfatLayout(const ExfatStream& stream, bool deleted);
std::int64_t UnknownExfatLayout();
struct ExfatLayout {
    ExfatStream stream;
    bool deleted = false;
    bool known = false;
};
ExfatLayout UnpackExfatLayout(std::uint64_t key, std::int64_t packed);

// The entry sets of the directory whose layout is given (the root: the
// chain from the root cluster), in directory order, live and deleted. Sets
// whose checksum fails are passed over one entry at a time; the walk ends at
// the end-of-directory entry or with the directory's clusters. dirClusters,
// when given, gets every cluster read.
std::vector<ExfatDirItem> ReadExfatDirectory(ExfatVolume& volume, const ExfatLayout& layout,
                                             std::stop_token stop = {},
                                             std::vector<std::uint32_t>* dirClusters = nullptr);
// The layout of a folder: the root for key 0, else from its record.
ExfatLayout RootExfatLayout(const VolumeParams& params);

struct ExfatFileEntry {
    std::string name;
    bool deleted = false;
    std::uint64_t size = 0;            // the data length
    ExfatStream stream;
    std::uint16_t attributes = 0;
    ExfatTime modified;
    std::uint32_t created = 0;   // FAT-style date << 16 | time, local
    std::uint32_t accessed = 0;
};

// The files of a folder (its sub-folders left out).
std::vector<ExfatFileEntry> ListExfatFolderFiles(ExfatVolume& volume, const ExfatLayout& layout,
                                                 std::stop_token stop = {});

struct ExfatFolderScan {
    std::uint64_t directoriesFound = 0;  // rows added, orphans among them
    std::uint64_t orphansFound = 0;
    UnreadableSectors unreadable;
    bool stopped = false;
};

// Appends a FolderTable row for every folder of the volume: those reached
// from the root, with their names ("parent" 0 under the root), then those
// that a pass over the cluster heap finds beginning with a valid entry set in
// a cluster that no known directory holds: such an orphan is named
// "DIR" + its number and hangs under the miscellaneous folder, and its own
// folders are walked in turn. A folder key met twice keeps the live record.
// Progress: totalText "sectors scanned of total %llu", counterText with each
// block of the heap pass, the bar over the sectors from firstSector.
// With `found` (Deep Search, which has read every sector already) the
// clusters given there are the candidates and the heap is not read again.
ExfatFolderScan ScanExfatFolders(ExfatVolume& volume, RecoveryTable& folderTable, ProgressSink& progress,
                                 std::uint64_t firstSector, std::stop_token stop = {},
                                 const std::vector<std::uint32_t>* found = nullptr);

}  // namespace vantorell
