#pragma once
// The recovery log (".KDX"): the index that a Basic or Deep Search built
// (scan target, both volume parameter sets, the volumes, the result tree and
// the NTFS file rows), saved so that a later run shows the same results
// without scanning again, while the same medium is attached.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "output/RecoverySession.h"

namespace vantorell {

class ProgressSink;
class Prompt;
class ResultTree;

constexpr const char* kLogMagic = "VantorellWIN7SR2013";
constexpr const char* kLogEndCharacters = "/:*?\"<>|";
constexpr const char* kRootItemRecordName = "Root_Item";

constexpr const char* kLogSavedMessage =
    "The Recovery scanning Log (index of recovered files and folders) has been saved successfully.";
constexpr const char* kLogLoadedMessage =
    "The Recovery scanning Log (index of recovered files and folders) has been loaded successfully.";
constexpr const char* kLogInvalidMessage =
    "The selected recovery Log (index of recovered files and folders) file is invalid or corrupted. Recovery cannot "
    "continue with this log file. Please select the correct drive from tree and continue with recovery.";
constexpr const char* kLogCorruptMessage =
    "The selected recovery Log (index of recovered files and folders) file is invalid or corrupted. Recovery cannot "
    "continue with this log file.\n\nPlease browse the valid Log file or Scan the disk again.";
constexpr const char* kMediaMovedMessage =
    "Original Media has been moved or removed.\n\nThe drive from which selected recovery Log (index of recovered "
    "files and folders) file was saved, seems to be moved or disconnected. Recovery for selected drive cannot "
    "continue with this log file. Please select the correct drive from tree and continue with recovery.";
constexpr const char* kSwitchToDeepQuestion =
    "The Log that you have selected was saved in deep Recovery mode. Do you want to switch to Deep mode of "
    "Vantorell \u2013 Recovery?";
constexpr const char* kSwitchToBasicQuestion =
    "The Log that you have selected was saved in basic Recovery mode. Do you want to switch to Basic mode of "
    "Vantorell \u2013 Recovery?";
constexpr const char* kMediumChangedQuestion =
    "The medium seems to have changed since the selected recovery Log (index of recovered files and folders) was "
    "saved: its volume parameters are not those of the log.\n\nDo you want to continue?";
constexpr const char* kSaveLogNoResults =
    "To save the Log (index of recovered files and folders) of recovery, first you need to scan the drive and recover "
    "the lost data.";
constexpr const char* kSaveLogScanRunning =
    "Disk scanning process is still going on.\n\nTo save the Log (index of recovered files and folders) of recovery, "
    "please allow the scanning process to be completed.";
constexpr const char* kLoadLogResultsExist =
    "Recovery log cannot be loaded at this stage.\n\nIf you have previously saved Log (index of recovered files and "
    "folders) file of Vantorell Recovery and want to load the recovery results from Log instead , click on "
    "\u2018Back\u2019 button and load Log from previous screen.";
constexpr const char* kLoadLogScanRunning =
    "Disk scanning process is still going on.\n\nIf you have previously saved Log (index of recovered files and "
    "folders) file of Vantorell Recovery and want to load the recovery results from Log instead of scanning the "
    "drive, you can cancel the scanning by clicking on \u2018Stop\u2019 button.";
constexpr const char* kSaveLogOnCloseQuestion =
    "Do you want to save the Recovery scanning Log (index of recovered files and folders) file?\n\nIf you have "
    "previously saved Log file of Vantorell Recovery, you can directly load the recovery results from Log instead of "
    "scanning the drive again.";
constexpr const char* kLoadingTreeText = "Please wait, It may take some time to load the tree...";
// The largest log the loader reads.
constexpr std::uint64_t kMaxLogBytes = 1ull << 30;

// The bytes of the log of `tree` and the state's scan (mode 1 Basic Search,
// 2 Deep Search).
std::vector<std::uint8_t> EncodeRecoveryLog(const RecoverySession& state, const ResultTree& tree, int mode);

// Writes the log to `path`. A file that cannot be created ends the save
// without a message; a write that fails shows its reason; success shows the
// saved message. True when the log was written whole.
bool SaveRecoveryLog(const RecoverySession& state, const ResultTree& tree, int mode, const std::string& path,
                     Prompt& prompt);

enum class LogLoadOutcome {
    Loaded,
    NotOpened,   // the file could not be read (no message)
    Invalid,     // wrong magic or mode (message shown)
    Abandoned,   // medium missing, a replacement or a mode switch refused (message or question shown)
    SwitchMode,  // the log belongs to the other window and the user agreed to switch
    Corrupt,     // the data ended or lied (message shown); what was read stays
};

struct LogLoadResult {
    LogLoadOutcome outcome = LogLoadOutcome::NotOpened;
    int logMode = 0;                // the log's mode, when read
    std::uint64_t folderCount = 0;  // item 10
    std::uint64_t itemsInserted = 0;
};

// Loads a log into the window of `windowMode` (1 Basic Search, 2 Deep
// Search): checks the medium against the attached disks and drives
// (RecoverySession::diskIdentities, logicalIdentities), compares the volume
// parameters on the medium with the log's, and rebuilds the tree and the
// tables. On an abandoned load RecoverySession::selectionKind is restored and
// RecoverySession::commandLineLog emptied where the load's rules say so.
LogLoadResult LoadRecoveryLog(RecoverySession& state, ResultTree& tree, int windowMode, const std::string& path,
                              Prompt& prompt, ProgressSink& progress);
// The same over bytes already read.
LogLoadResult LoadRecoveryLogBytes(RecoverySession& state, ResultTree& tree, int windowMode,
                                   std::span<const std::uint8_t> bytes, Prompt& prompt, ProgressSink& progress);

// The mode of a log (items 1 to 4 only): 1 or 2; nothing when the file
// cannot be read, or (after the invalid-log message, with
// RecoverySession::commandLineLog emptied) when its magic or mode is wrong.
std::optional<int> PeekLogMode(RecoverySession& state, const std::string& path, Prompt& prompt);

// Reads a whole log file (up to kMaxLogBytes); nothing when it cannot be read.
std::optional<std::vector<std::uint8_t>> ReadLogFile(const std::string& path);

}  // namespace vantorell
