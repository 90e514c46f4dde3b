#pragma once
// The Basic Search as the command line runs it for `basic` and `extract`:
// the target resolved (a wrong one listing the valid ones), the file system
// named, the scan with progress on standard error and the command's stop
// (Ctrl-C) ending it, and a clear failure when there is no file system to read.
#include <optional>
#include <stop_token>
#include <string>

#include "CliContext.h"
#include "fsrecovery/BasicSearch.h"
#include "fsrecovery/ResultTree.h"

namespace vantorell::cli {

struct SearchRun {
    ResultTree tree;
    BasicSearchOutcome outcome;
    bool interrupted = false;  // stopped during the scan: the folders found so far are placed
};

// Runs the search; on failure returns the exit code (the message is printed).
std::optional<int> RunSearchOn(CliContext& context, const std::string& target, SearchRun& run, std::stop_token stop);

// True for the file systems Basic Search reads.
bool IsReadableFileSystem(const std::string& fsName);

}  // namespace vantorell::cli
