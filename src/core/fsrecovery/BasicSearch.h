#pragma once
// The Basic Search scan over AppState::target and AppState::devicePath: the
// volume parameters (solved when the boot sector is gone), the lost-directory
// scan, the placement of the folders in the result tree, and the final steps.
#include <functional>
#include <stop_token>

#include "app/AppState.h"
#include "storage/SplitRead.h"

namespace vantorell {

class ProgressSink;
class Prompt;
class ResultTree;

constexpr const char* kUnableToCalculateParams =
    "Unable to calculate partition parameters.\n\nPlease select the partition from the list of Logical Drive or "
    "click on \u2018Search more Partitions\u2019 in case of deleted or missing Drives.";
constexpr const char* kSearchingLostDirectories = "Searching Lost Directories. Please wait...";
constexpr const char* kCalculatingPartitionParams = "Calculating Partition Params: ";

// The NTFS branch (parameters, MFT walk and placement); without one given,
// RunNtfsBasicSearch runs.
using NtfsBranch =
    std::function<void(AppState&, ResultTree&, ProgressSink&, Prompt&, std::stop_token stop)>;

struct BasicSearchOptions {
    NtfsBranch ntfsBranch;
    // Ends the placement too (the window is going away). The user's Stop is
    // the stop token of RunBasicSearch: it ends the parameter search and the
    // cluster scan, and the folders found so far are placed.
    std::stop_token abandon;
};

struct BasicSearchOutcome {
    bool fat = false;               // the FAT branch ran
    bool paramsFromBootSector = false;
    bool paramsSolved = false;
    bool paramsFailed = false;      // the message was shown
    bool stopped = false;
    std::uint64_t directoriesFound = 0;
    UnreadableSectors unreadable;   // skipped by the scan (as zeros); reported at its end
    std::uint64_t tornRecords = 0;  // NTFS: partly written MFT records left out of the tree
};

// Runs the scan from its first step to its last. The tree is left with
// "Root" as its first item in every case.
BasicSearchOutcome RunBasicSearch(AppState& state, ResultTree& tree, ProgressSink& progress, Prompt& prompt,
                                  std::stop_token stop, const BasicSearchOptions& options = {});

}  // namespace vantorell
