#pragma once
// The per-type "File Types" table and the result list of Video and Signature
// Search as toolkit-neutral models, with the General counter that tells which
// pass folder a listed file was saved in.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "carving/CarvedOutput.h"
#include "carving/Definitions.h"

namespace vantorell {

// Columns of the "File Types" table; columns 2 to 7 are hidden per-type storage.
enum FileTypesColumn : std::size_t {
    kTypeColumn = 0,       // "File Types"
    kFoundColumn = 1,      // "No. of files found"
    kLastNameColumn = 2,   // "Name of file"
    kLastPathColumn = 3,   // "Path of file saved"
    kLastNumberColumn = 4, // "LastfileNo"
    kCountColumn = 5,      // "Count"
    kFolderColumn = 6,     // "FolderName"
    kIconColumn = 7,       // "ICON_INDX"
    kFileTypesColumns = 8,
};

extern const std::array<const char*, kFileTypesColumns> kFileTypesHeaders;

class FileTypesTable {
public:
    using Row = std::array<std::string, kFileTypesColumns>;

    // Appends a row for a checked extension (upper case, no separator).
    void addRow(const std::string& extension);
    // Row of this extension (exact text, ignoring case), or -1.
    [[nodiscard]] int find(std::string_view extension) const;
    // Before the Thorough pass: "Count" back to "0", "FolderName" from column 0.
    void prepareThoroughPass();
    // The number for a new file of this type ("LastfileNo" + 1, written back).
    // A type without a row gets one, so numbers never repeat.
    std::uint64_t nextNumber(const std::string& extension);
    // The type folder ("FolderName"), the extension itself when there is no row.
    [[nodiscard]] std::string folderOf(const std::string& extension) const;
    void clear() { rows.clear(); }

    std::vector<Row> rows;
};

// Told of every change of the result list; the GUI forwards these to its
// widgets, the command line ignores them.
class CarvingResultsListener {
public:
    virtual ~CarvingResultsListener() = default;
    // The list reached 2,000 items and is about to be emptied.
    virtual void resultsClearing(const std::string& /*notice*/) {}
    virtual void resultsCleared() {}
    // An item was appended at `index`; `scrollTo` when the list should show it.
    virtual void resultAdded(std::size_t /*index*/, const std::string& /*name*/, bool /*scrollTo*/) {}
    virtual void typeRowChanged(std::size_t /*row*/) {}
};

inline constexpr std::size_t kResultListLimit = 2000;

class CarvingResults {
public:
    explicit CarvingResults(CarvingMode mode) : mode_(mode) {}

    // A file finished by a pass. Returns false when it was not listed (the
    // list was full while a stop was in progress).
    bool finishCarvedFile(const std::string& bareExtension, const std::string& name, const std::string& path,
                          CarvingPass pass, bool stopRequested);
    // Empties the list when it holds 2,000 items or more. False when the file
    // being finished must not be added.
    bool clearResultsIfFull(CarvingPass pass, bool stopRequested);
    // "General" or "Omitted" for the item at 1-based position.
    [[nodiscard]] std::string passFolderOfItem(std::size_t position) const;
    // The saved path of the listed item at 1-based position.
    [[nodiscard]] std::string itemPath(const std::string& destination, std::size_t position) const;
    // The notice shown when the list is cleared.
    [[nodiscard]] std::string clearingNotice() const;
    // Back from the results page: everything starts afresh.
    void reset();

    FileTypesTable types;
    std::vector<std::string> items;      // the result list, names in the order finished
    std::uint64_t generalCounter = 0;    // General-pass files among the items
    CarvingResultsListener* listener = nullptr;
    // The platform's small-icon index of a file name; none: icons are not used.
    std::function<int(const std::string& name)> iconIndexOf;

private:
    CarvingMode mode_;
    std::string lastIconExtension_;
    int lastIconIndex_ = -1;
};

// The Photo type table (hidden): one row per picture type of the two Photo sets.
struct PhotoTypeRow {
    std::string type;    // "Extension": the record's extension without separator
    std::uint64_t count = 0;
    std::string folder;  // "Folder Name": the type folder
};

class PhotoTypeTable {
public:
    // Builds the rows from the records of both sets, in order; a type whose text
    // begins another row's text (ignoring case) is that row.
    void build(const DefinitionSet& general, const DefinitionSet& advance);
    // Row whose text begins with `type` ignoring case, or -1.
    [[nodiscard]] int findPrefix(std::string_view type) const;
    // Start of every pass: counts to 0, folders from the type text.
    void preparePass();
    // The type folder of a record's extension (with separator).
    [[nodiscard]] std::string folderOf(const std::string& extension) const;
    void countFinished(const std::string& extension);

    std::vector<PhotoTypeRow> rows;
};

// How a picture is fitted into a 100 x 100 thumbnail.
struct ThumbnailFit {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
ThumbnailFit FitThumbnail(int width, int height);

// Layout counters of the thumbnail list: five per row, 135 apart from (35, 35),
// cleared every 2,000 thumbnails.
struct ThumbnailPlacement {
    std::size_t index = 0;   // where the item goes in the list
    int x = 0;
    int y = 0;
    bool cleared = false;    // the list was emptied before this item
    bool scrollToBottom = false;
};

class ThumbnailLayout {
public:
    // Places the next thumbnail; `itemCount` is the number of items in the list.
    ThumbnailPlacement place(std::size_t itemCount);
    void reset();

private:
    int column_ = 0;
    int row_ = 0;
    std::size_t nextIndex_ = 0;
    int scroll_ = 0;
};

inline constexpr const char* kThumbnailClearingNotice =
    "To maintain the speed of recovery, thumbnails preview window is cleared after every 2000 thumbnails.";

}  // namespace vantorell
