#pragma once
// The one process-wide state record that the windows, the engines and their
// workers share. It is owned by the front end and passed by reference.
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "carving/Definitions.h"
#include "fsrecovery/PlaceholderNames.h"
#include "fsrecovery/RecoveryTables.h"
#include "fsrecovery/VolumeParams.h"
#include "fsrecovery/ntfs/NtfsFileIndex.h"
#include "storage/DeviceMap.h"
#include "storage/SectorReader.h"

namespace vantorell {

class Prompt;

// Recovery modes, as AppState::mode numbers them.
enum RecoveryMode : int {
    kModeNone = 0,
    kModeBasicSearch = 1,
    kModeDeepSearch = 2,
    kModePhotoSearch = 3,
    kModeVideoSearch = 4,
    kModeSignatureSearch = 5,
};

// A handle to an item of a toolkit-neutral tree model; -1 is no item.
using TreeItemId = int;
constexpr TreeItemId kNoTreeItem = -1;

constexpr int kMaxPartitionsPerDisk = 26;

struct PartitionRecord {
    TreeItemId treeItem = kNoTreeItem;
    std::uint64_t startSector = 0;  // from sector 0 of the disk
    std::uint64_t endSector = 0;
    int index = 0;                  // 0-based naming index
};

// The named partitions of one disk.
struct PartitionRow {
    int count = 0;
    std::array<std::string, kMaxPartitionsPerDisk> fsName;
    std::array<PartitionRecord, kMaxPartitionsPerDisk> part;
};

// A removable disk on which no partition was found, queued for the partition
// search of Basic and Deep Search.
struct BareDisk {
    int diskNumber = 0;
    std::uint64_t cylinders = 0;
    std::uint32_t tracksPerCylinder = 0;
    std::uint32_t sectorsPerTrack = 0;
    TreeItemId treeItem = kNoTreeItem;
    std::uint64_t totalSectors = 0;
};

// What a scan works on; set when a scan starts and saved in the recovery log.
struct ScanTarget {
    std::uint16_t disk = 0;
    std::string fsName;        // "FAT16", "FAT32", "NTFS" or "Unknown"
    std::string modeName;      // "Basic Search", ...
    std::uint64_t startSector = 0;
    std::uint64_t endSector = 0;
    std::uint32_t reserved = 0;
    std::uint64_t itemStart = 0;
    std::uint64_t itemEnd = 0;
    std::uint64_t endByte = 0;
};

struct AppState {
    AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // Sector access.
    SectorBackend backend = SectorBackend::Native;
    std::array<std::string, kMaxPhysicalDrives> physicalDrivePaths;
    DeviceMap deviceMap;
    ExternalSectorLibrary externalSectorLibrary;
    // Where the engines' own messages go (the 'F' back-end's two messages).
    Prompt* prompt = nullptr;
    std::string devicePath;
    std::string logicalDevicePath;

    // Start-up.
    std::string commandLineLog;
    std::string definitionFolder;  // where the six definition files were found
    std::string tempPath;
    std::atomic<bool> logLoaded{false};

    // Mode and selection.
    int mode = kModeNone;
    std::string selectionKind;  // "Physical Drives", "Hard Disk", "Logical", "part" or empty
    std::atomic<int> driveTreeBusy{0};
    std::uint16_t currentDisk = 0;
    std::uint64_t diskTotalSectors = 0;
    std::uint64_t diskStartSector = 0;
    std::array<PartitionRow, kMaxPhysicalDrives> partitionList;
    std::vector<BareDisk> bareDisks;
    std::vector<std::string> diskIdentities;
    std::vector<std::string> logicalIdentities;
    std::string diskModel;
    std::string diskIdentity;
    bool logicalOnPhysical = false;
    std::uint64_t diskSizeMiB = 0;
    // Where the selected logical drive lies on its physical disk.
    int extentDisk = 0;
    bool extentDynamic = false;
    std::uint64_t extentStart = 0;
    std::uint64_t extentEnd = 0;

    // Partition search.
    int partitionsFound = 0;
    std::atomic<int> partitionSearchActive{0};
    bool silentPartitionSearch = false;

    // The current scan.
    ScanTarget target;

    // File-system recovery: the seven recovery tables, the computed and the
    // current volume parameters, and the placeholder names of unnamed folders.
    RecoveryTables tables;
    VolumeParams computedParams;
    VolumeParams currentParams;
    PlaceholderNames placeholders;
    // The NTFS rows of FileTable, typed and indexed by folder.
    NtfsFileIndex ntfsFiles;

    // Result browser, per window (index 0 Basic Search, 1 Deep Search).
    std::array<int, 2> resultCount{0, 0};
    std::array<int, 2> adviceState{0, 0};
    bool contentFound = false;

    // Carving definitions: the two Photo sets, loaded at start-up and kept for
    // the run, and the set that Video and Signature Search share for one scan.
    DefinitionSet photoGeneral;
    DefinitionSet photoAdvance;
    DefinitionSet sharedDefinitions;

    // Opened files: numbers the temporary copies.
    std::atomic<unsigned> openCounter{0};
};

// The name of a mode as the scan target stores it ("Basic Search", ...).
std::string ModeName(int mode);

}  // namespace vantorell
