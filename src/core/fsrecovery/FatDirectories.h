#pragma once
// Directories of a FAT volume: the lost-directory scan of Basic Search, the
// naming of a folder's child items from its directory, and the file listing
// of one folder. All use AppState::currentParams.
#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "app/AppState.h"
#include "storage/SplitRead.h"

namespace vantorell {

class ProgressSink;
class ResultTree;

// The "QTX_Miscellaneous" row, inserted at index 0 of FolderTable by the FAT
// scans. deepSearch also writes "sysID" "0".
void InsertMiscFolderRow(AppState& state, bool deepSearch = false);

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
LostDirectoryScan ScanLostFatDirectories(AppState& state, ProgressSink& progress, std::stop_token stop = {});

// Calls visit for every sector of a folder's directory, in order: the fixed
// root area of FAT16 for key 0, the root cluster's chain on FAT32 for key 0,
// else the chain from the key. visit returns false to end the walk.
using DirectorySectorVisitor =
    std::function<bool(std::span<const std::uint8_t> sector, std::uint64_t sectorNumber)>;
void ForEachDirectorySector(AppState& state, std::uint64_t key, const DirectorySectorVisitor& visit,
                            std::stop_token stop = {});

// Names the child items of parentItem from one sector of its directory: every
// child whose folder key equals an entry's first cluster takes the entry's
// name (and is shown deleted when the entry is).
void NameChildFolders(AppState& state, ResultTree& tree, std::span<const std::uint8_t> sector,
                      std::uint64_t sectorNumber, TreeItemId parentItem);

// What expanding a folder does for naming: NameChildFolders over every sector
// of the folder's directory.
void NameChildFoldersOf(AppState& state, ResultTree& tree, TreeItemId item, std::stop_token stop = {});

struct FatFileEntry {
    std::string name;
    bool deleted = false;
    std::uint32_t size = 0;
    std::uint16_t date = 0;
    std::uint16_t time = 0;
    std::uint8_t attributes = 0;
    std::uint32_t firstCluster = 0;
};

// The files of one folder (key 0: the root); folders, "." and long-name
// entries, the volume label and rejected names are left out.
std::vector<FatFileEntry> ListFatFolderFiles(AppState& state, std::uint64_t key, std::stop_token stop = {});

}  // namespace vantorell
