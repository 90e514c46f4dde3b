#pragma once
// The file list of the result browser, without a toolkit: the rows that
// listing one folder item produces (its sub-folders first, then its files,
// with the hidden data columns), the folder and file counters with their
// text, the current-folder text, the passes over the volumes of a Deep
// Search, and the advice rule. The window shows the rows as they come.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "fsrecovery/ResultTree.h"
#include "output/FolderFiles.h"

namespace vantorell {

struct RecoverySession;

constexpr std::size_t kFileListColumns = 10;
// Column 1 of a folder row.
constexpr const char* kFolderRowType = "FOLDER";
constexpr const char* kRootText = "Root";

// Column headers of the Basic Search (false) or Deep Search (true) list;
// Basic Search has nine columns. Columns 5 and up are hidden (width 0).
std::vector<std::string> FileListColumnNames(bool deepSearch);

// One row of the list: the texts of its columns as the window shows them,
// and what the row stands for, which saving and opening read (never the
// texts).
struct FileListRow {
    std::array<std::string, kFileListColumns> cells;  // columns 0-9 as texts
    bool folder = false;
    bool deleted = false;
    TreeItemId folderItem = kNoTreeItem;   // a folder row: its tree item
    std::optional<FolderFile> file;        // a file row: the file as its folder lists it
    std::uint64_t parentKey = 0;           // a file row: the key its folder was listed by
    std::size_t volumeRow = 0;             // a file row of a Deep Search's "Root": its volume's row
};

// "%llu Folders, %llu Files".
std::string FolderCountsText(std::uint64_t folders, std::uint64_t files);
// A date as "%d-%b-%Y" with the English month names ("09-Dec-2013").
std::string EnglishDayMonthYear(int day, int month, int year);

// Switches the current volume parameters among the volumes of a Deep Search
// (its operation of loading a volume's parameters).
class VolumeSwitcher {
public:
    virtual ~VolumeSwitcher() = default;
    virtual std::size_t volumeCount() = 0;
    virtual void loadVolumeRow(std::size_t row) = 0;
    virtual void loadVolumeWithCluster0Start(std::uint64_t cluster0Start) = 0;
};

// What persists between listings of one window.
struct BrowserState {
    TreeItemId lastPopulated = kNoTreeItem;
    TreeItemId previousFolder = kNoTreeItem;
};

struct ListingRequest {
    TreeItemId item = kNoTreeItem;
    int window = 0;                         // 0 Basic Search, 1 Deep Search
    VolumeSwitcher* volumes = nullptr;      // Deep Search only
};

struct ListingResult {
    std::vector<FileListRow> rows;
    std::uint64_t folders = 0;
    std::uint64_t files = 0;
    std::string countsText;
    std::string currentFolder;   // "Root" or ItemPath
    bool listed = false;         // false: nothing to list (no results at all)
    bool stopped = false;
    bool showAdvice = false;     // the advice window is to be shown now
    std::string adviceHeading;
};

constexpr const char* kBasicAdviceHeading =
    "Recovery is not possible in Basic Search Mode, use other search mode to recover your data.";
constexpr const char* kDeepAdviceHeading =
    "Recovery is not possible in Deep Search Mode, use other search mode to recover your data.";

// Called for every row as it is added, with the counters so far.
using ListingRowSink = std::function<void(const FileListRow&, std::uint64_t folders, std::uint64_t files)>;

// Lists one folder item. The stop request is checked between rows and
// passes; the rows and counters up to a stop stay.
ListingResult PopulateList(RecoverySession& state, ResultTree& tree, BrowserState& browser, const ListingRequest& request,
                           std::stop_token stop = {}, const ListingRowSink& onRow = {});

}  // namespace vantorell
