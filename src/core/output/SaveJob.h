#pragma once
// The save job: the ticked folders of the result tree (or chosen rows of a
// file list) become a plan of folders to create and files to write under the
// destination, counted before anything is written; then every file goes
// through its extractor with the existing-file rule and the progress of the
// saving window.
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "fsrecovery/ResultTree.h"
#include "storage/FileSystemKind.h"
#include "output/ExtractResult.h"
#include "output/SaveJobState.h"
#include "output/SaveProgress.h"

namespace vantorell {

struct ScanContext;
class Prompt;
class SourceGuard;
class VolumeSwitcher;

struct SaveFileItem {
    FsKind kind = FsKind::Fat32;    // the file system the file is read by
    std::string sourcePath;          // "Root/DCIM/IMG_0001.JPG"
    std::string destination;         // the full destination path
    std::string displayName;
    std::uint64_t size = 0;
    std::uint64_t location = 0;      // FAT, exFAT: first cluster; NTFS: record sector
    std::uint64_t parentKey = 0;
    bool deleted = false;
    // When the file was last written, in seconds since the epoch, as the
    // medium records it (FAT: the entry's date and time read as local time;
    // NTFS: the listed date). The saved file gets it.
    std::optional<std::int64_t> modified;
    std::string streamName;          // NTFS: a named data stream of the file
    // exFAT: the valid data length (the rest reads as zeros) and NoFatChain.
    std::uint64_t validSize = 0;
    bool contiguous = false;
    // Deep Search: the Cluster0Start of the file's volume (volumes given).
    std::uint64_t volumeCluster0Start = 0;
};

struct SavePlan {
    std::string root;                   // the destination folder chosen (no link is followed below it)
    std::vector<std::string> folders;   // destination folders, parents first
    std::vector<SaveFileItem> files;
};

// The destination folder of a tree item: the destination itself for the
// tree's first item, else the destination plus the item's ancestors below
// the first item and the item, each name made safe.
std::string FolderDestination(const ResultTree& tree, TreeItemId item, const std::string& destination);

// The plan for the ticked folders: a checked item brings its files and its
// whole subtree, a partly checked one only what is ticked below it. The
// files of a folder are listed with the current volume parameters: FAT
// (none for "QTX_Miscellaneous") or NTFS.
// With `volumes` (Deep Search) each folder is listed with its own volume's
// parameters, and "Root" with each volume's in turn.
SavePlan PlanTreeSave(ScanContext& state, const ResultTree& tree, const std::string& destination,
                      std::stop_token stop = {}, VolumeSwitcher* volumes = nullptr);

// The plan for one whole folder item and its subtree, saved into
// `destination` + its own name (a folder row chosen in a file list).
void PlanFolderSave(ScanContext& state, const ResultTree& tree, TreeItemId item, const std::string& destination,
                    SavePlan& plan, std::stop_token stop = {});

struct FileListRow;
// The plan for rows chosen in a file list: a file row into `destination`, a
// folder row (its tree item in column 7) with its whole subtree into
// `destination` + its name. FAT rows carry the first cluster in column 5,
// NTFS rows the record sector.
SavePlan PlanRowsSave(ScanContext& state, const ResultTree& tree, const std::vector<FileListRow>& rows,
                      const std::string& destination, std::stop_token stop = {});

// What running a plan will write, as the extractors will find each file: the
// bytes (a recorded size of 0 stands for the 4,096 bytes saved; a file cut
// at the volume's end or where its chain or runs end counts what it will
// hold), the files that will come out cut short, and those of which nothing
// can be read (a record that cannot be read, data runs that decode to
// nothing).
struct SaveTotals {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::uint64_t cut = 0;
    std::uint64_t unreadable = 0;
};
SaveTotals MeasureSavePlan(ScanContext& state, const SavePlan& plan, std::stop_token stop = {},
                           VolumeSwitcher* volumes = nullptr);

struct SaveSummary {
    std::uint64_t filesWritten = 0;
    std::uint64_t filesTruncated = 0;  // of filesWritten: cut short (a damaged chain or run list)
    std::uint64_t filesSkipped = 0;
    std::uint64_t filesFailed = 0;
    std::uint64_t bytesWritten = 0;
    std::uint64_t unreadableSectors = 0;
    std::uint64_t foldersCreated = 0;
    bool stopped = false;
    std::string stopReason;  // why the destination could not take more (the system's reason)
};

using SaveFileReport = std::function<void(const SaveFileItem&, const ExtractResult&)>;

// A file that was only partly written (Stop, Skip, a full destination, a
// failed write) is not left under its final name as if whole: an empty one is
// removed, any other is renamed to NAME.partial (NAME.partial_dd_0 ... when
// taken) and the result says so. Whole files get the modification time of
// the medium.
void FinishSavedFile(const SaveFileItem& item, ExtractResult& result);

// Runs the plan. Folders and files are made below the plan's root without
// following a symbolic link: a folder whose name is taken by a link or a file
// is made under the next free "_dd_" name, and its files go there. The job is
// restarted first (its existing-file answer is
// kept, so a caller may preset one that applies to all files, and so is its
// stop source: the owner resets the job before the worker starts); the totals
// are set from the plan. A stop of the job (Stop, Cancel, a full destination)
// or of `stop` (the worker's own) ends it.
SaveSummary RunSaveJob(ScanContext& state, SaveJobState& job, Prompt& prompt, SaveProgressSink* sink,
                       const SourceGuard& guard, const SavePlan& plan, const SaveFileReport& report = {},
                       std::stop_token stop = {}, VolumeSwitcher* volumes = nullptr);

}  // namespace vantorell
