#pragma once
// Deep Search: every sector of a range is read and tested for FAT boot
// sectors and directory starts (or MFT records for NTFS); the FAT volumes are
// rebuilt from what was found, possibly several and possibly without a boot
// sector, and the folders of all of them are placed into one tree, each
// carrying the Cluster0Start of its volume.
//
// The scan reads ScanContext::target (file system and range) and
// ScanContext::devicePath; it fills FoundBootTable, FoundDirTable, VolumeTable,
// FileTable and the result tree, and leaves the parameters of volume 1 as the
// current ones.
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "fsrecovery/ScanContext.h"
#include "storage/SplitRead.h"

namespace vantorell {

class ProgressSink;
class Prompt;
class ResultTree;

constexpr const char* kDeepSearchModeName = "Deep Search";
constexpr const char* kSelectFileSystemType = "Select file system type for recovery of selected drive.";
constexpr const char* kEndSectorNotAboveStart =
    "The value of \u2018End Sector\u2019 cannot be less than or equal to the \u2018Start Sector\u2019 of the Drive.";
constexpr const char* kValidatingPartition = "Validating Partition ...";
constexpr const char* kFoldersAndFilesCounts = "%llu Folders, %llu Files";

// The scan target's file-system name of a Deep Search that looks for the
// traces of every file system it reads (FAT12, FAT16, FAT32, exFAT, NTFS)
// in one read of the range and shows every volume it rebuilds under a
// folder of its own; the first item of the file-system box.
constexpr const char* kAllFileSystems = "All file systems";
bool SearchesAllFileSystems(const ScanTarget& target);

// How a volume of a Deep Search was found.
enum class VolumeFoundBy { BootSector, Backup, Inferred };

// The item of the "Search selected Drive's file system as:" box for a
// file-system name: "FAT12", "FAT16", "FAT32", "exFAT", "NTFS" or "Unknown".
std::string DeepFileSystemChoice(std::string_view fsName);

enum class DeepStartCheck { Ok, UnknownFileSystem, BadRange };
// The check of Next before a Deep Search: the range fields (texts as typed)
// must both be filled with the start below the end. A box that names no
// file system it reads ("Unknown", "All file systems") searches them all.
// Shows the message of a refusal through `prompt`.
DeepStartCheck CheckDeepStart(const std::string& startField, const std::string& endField,
                              const std::string& fsChoice, Prompt& prompt);

// Records in ScanSourceTable the partition (found by the partition search)
// that a Deep Search is about to scan: the drive's key, the partition's
// 1-based number in the drive's list, its first and last sector (never past
// the drive's last sector) and the drive's last sector.
void RecordScanSource(ScanContext& state, const std::string& driveKey, int partNumber, std::uint64_t firstSector,
                      std::uint64_t lastSector, std::uint64_t driveLastSector);

struct DeepSearchOptions {
    // Ends the tree building too (the window is going away). The user's Stop
    // is the stop token of RunDeepSearch: it ends the range scan, and the
    // volumes and folders are built from what was found so far.
    std::stop_token abandon;
    // Told the number of boot sectors found so far, as the range scan goes.
    std::function<void(std::uint64_t)> onBootSectorCount;
};

struct DeepSearchOutcome {
    bool fat = false;   // the FAT branch ran
    bool ntfs = false;  // the NTFS branch ran
    bool allFileSystems = false;  // every file system was looked for
    bool stopped = false;
    std::uint64_t bootSectorsFound = 0;
    std::uint64_t directoriesFound = 0;
    std::uint64_t volumes = 0;
    std::uint64_t recordsFound = 0;     // NTFS: MFT records taken
    std::uint64_t blocksUnreadable = 0; // blocks with at least one unreadable sector
    UnreadableSectors unreadable;       // the sectors themselves, scanned as zeros
};

// Runs the scan from its first step to its last. The tree is left with
// "Root" as its first item in every case.
DeepSearchOutcome RunDeepSearch(ScanContext& state, ResultTree& tree, ProgressSink& progress, Prompt& prompt,
                                std::stop_token stop, const DeepSearchOptions& options = {});

// The steps of the FAT branch, for the callers that run them one by one.
struct FatRangeScan {
    std::uint64_t bootSectors = 0;
    std::uint64_t directories = 0;
    std::uint64_t blocksUnreadable = 0;
    UnreadableSectors unreadable;
    bool stopped = false;
};
// Reads the range in blocks of 1,024 sectors and appends a FoundBootTable row
// for every FAT boot sector and a FoundDirTable row for every directory start.
FatRangeScan ScanFatRange(ScanContext& state, ProgressSink& progress, std::stop_token stop = {});
FatRangeScan ScanFatRange(ScanContext& state, ProgressSink& progress, std::stop_token stop,
                          const std::function<void(std::uint64_t)>& onBootCount);
// Confirms the volumes from the findings (VolumeTable) and gives every
// directory that fits one its volume; returns the number of volumes.
std::uint64_t ReconstructFatVolumes(ScanContext& state, ProgressSink& progress);
// Places the folders of every volume into the tree (cleared first), then
// loads volume 1's parameters.
void BuildDeepFatTree(ScanContext& state, ResultTree& tree, ProgressSink& progress, std::stop_token abandon = {});

}  // namespace vantorell
