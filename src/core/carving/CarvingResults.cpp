/*
 * Keeps the per-type tables and the result list that carving passes update as files finish, and
 * the geometry of the thumbnail preview. FileTypesTable holds every value, counters included, as
 * text that is parsed and written back on each change; nextNumber hands out file numbers, and
 * finishCarvedFile raises the found count and stores the last name and path. CarvingResults
 * empties its list at 2,000 items and shifts generalCounter so that itemPath still maps positions
 * to the right pass folder. PhotoTypeTable matches types by prefix, and ThumbnailLayout places
 * thumbnails on a five-column grid that restarts with the list.
 */
#include "carving/CarvingResults.h"

#include <filesystem>

#include "carving/Definitions.h"
#include "common/Text.h"

namespace vantorell {

const std::array<const char*, kFileTypesColumns> kFileTypesHeaders = {
    "File Types", "No. of files found", "Name of file", "Path of file saved",
    "LastfileNo", "Count",              "FolderName",   "ICON_INDX"};

// Copied rather than assigned from a literal (keeps GCC 12's -Wrestrict quiet).
static const std::string kZero(1, '0');

// Name, path and icon columns stay empty until a file of this type finishes; the type folder
// starts as the extension text itself.
void FileTypesTable::addRow(const std::string& extension) {
    Row row;
    row[kTypeColumn] = extension;
    row[kFoundColumn] = kZero;
    row[kLastNumberColumn] = kZero;
    row[kCountColumn] = kZero;
    row[kFolderColumn] = extension;
    rows.push_back(std::move(row));
}

// A linear scan where the first matching row wins, so a later row with the same text is never
// returned.
int FileTypesTable::find(std::string_view extension) const {
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (EqualsIgnoreCase(rows[i][kTypeColumn], extension)) return static_cast<int>(i);
    return -1;
}

// "No. of files found" and "LastfileNo" are kept, so Thorough-pass numbers carry on after the
// General pass's.
void FileTypesTable::prepareThoroughPass() {
    for (auto& row : rows) {
        row[kCountColumn] = kZero;
        row[kFolderColumn] = row[kTypeColumn];
    }
}

std::uint64_t FileTypesTable::nextNumber(const std::string& extension) {
    int index = find(extension);
    if (index < 0) {
        // Upper-casing the new row does not break later lookups, because find ignores case.
        addRow(ToUpper(extension));
        index = static_cast<int>(rows.size()) - 1;
    }
    auto& row = rows[static_cast<std::size_t>(index)];
    // A new row starts at "0", so its first file gets 1; a row holding "41" hands out 42 and
    // stores "42".
    const std::uint64_t number = ParseUint64(row[kLastNumberColumn]) + 1;
    row[kLastNumberColumn] = std::to_string(number);
    return number;
}

std::string FileTypesTable::folderOf(const std::string& extension) const {
    const int index = find(extension);
    // A row whose folder text is blank falls back to the upper-cased extension, as a missing row
    // does.
    if (index < 0 || Trim(rows[static_cast<std::size_t>(index)][kFolderColumn]).empty()) return ToUpper(extension);
    return rows[static_cast<std::size_t>(index)][kFolderColumn];
}

std::string CarvingResults::clearingNotice() const {
    return mode_ == CarvingMode::Video
               ? "To maintain the speed of recovery, recovered file window is cleared after every 2000 videos."
               : "To maintain the speed of recovery, recovered file window is cleared after every 2000 files.";
}

bool CarvingResults::clearResultsIfFull(CarvingPass pass, bool stopRequested) {
    if (items.size() < kResultListLimit) return true;
    if (listener) listener->resultsClearing(clearingNotice());
    // On a stop the listener has already been told a clear is coming, but the list is kept and the
    // caller must not add the file.
    if (stopRequested) return false;
    items.clear();
    // In the General pass the first 2,000 cleared items are taken off the counter (2,000 becomes
    // 0); in the Thorough pass it drops to 0, so every later item reads as Omitted.
    if (pass == CarvingPass::General)
        generalCounter = generalCounter >= kResultListLimit ? generalCounter - kResultListLimit : 0;
    else
        generalCounter = 0;
    if (listener) listener->resultsCleared();
    return true;
}

bool CarvingResults::finishCarvedFile(const std::string& bareExtension, const std::string& name,
                                      const std::string& path, CarvingPass pass, bool stopRequested) {
    if (!clearResultsIfFull(pass, stopRequested)) return false;
    const int index = types.find(bareExtension);
    if (index >= 0) {
        auto& row = types.rows[static_cast<std::size_t>(index)];
        row[kFoundColumn] = std::to_string(ParseUint64(row[kFoundColumn]) + 1);
        row[kLastNameColumn] = name;
        row[kLastPathColumn] = path;
        // The icon is looked up only once per row, and the last name extension's index is cached
        // so repeated files of one extension skip iconIndexOf.
        if (Trim(row[kIconColumn]).empty() && iconIndexOf) {
            const std::string extension = std::filesystem::path(name).extension().string();
            if (extension != lastIconExtension_ || lastIconIndex_ < 0) {
                lastIconExtension_ = extension;
                lastIconIndex_ = iconIndexOf(name);
            }
            row[kIconColumn] = std::to_string(lastIconIndex_);
        }
        if (listener) listener->typeRowChanged(static_cast<std::size_t>(index));
    }
    const std::size_t position = items.size();
    items.push_back(name);
    // Positions 0, 10, 20 and so on ask the view to scroll.
    if (listener) listener->resultAdded(position, name, position % 10 == 0);
    return true;
}

std::string CarvingResults::passFolderOfItem(std::size_t position) const {
    // Positions are 1-based: with generalCounter 3, position 3 is General and position 4 is
    // Omitted.
    return position > generalCounter ? "Omitted" : "General";
}

std::string CarvingResults::itemPath(const std::string& destination, std::size_t position) const {
    if (position == 0 || position > items.size()) return {};
    const std::string& name = items[position - 1];
    const auto dot = name.rfind('.');
    // The type folder is the text after the name's last dot ("00001.JPG" gives "JPG"); a name
    // without a dot gives an empty folder part.
    const std::string typeFolder = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    std::filesystem::path path(destination);
    path /= kOutputRootFolder;
    path /= ModeFolder(mode_);
    path /= passFolderOfItem(position);
    path /= typeFolder;
    path /= name;
    return path.string();
}

void CarvingResults::reset() {
    types.clear();
    items.clear();
    generalCounter = 0;
}

// Drops the first character, the separator; an empty extension stays empty.
static std::string BareType(const std::string& extension) {
    return extension.empty() ? std::string() : extension.substr(1);
}

// The General set is read first; a type that begins an existing row's text joins that row, so
// "JPG" then "JP" makes one row, but "JPG" then "JPEG" makes two.
void PhotoTypeTable::build(const DefinitionSet& general, const DefinitionSet& advance) {
    rows.clear();
    for (const DefinitionSet* set : {&general, &advance})
        for (const auto& record : set->records) {
            const std::string type = BareType(record.extension);
            if (findPrefix(type) < 0) rows.push_back(PhotoTypeRow{type, 0, type});
        }
}

// An empty type matches the first row when there is one.
int PhotoTypeTable::findPrefix(std::string_view type) const {
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].type.size() >= type.size() && EqualsIgnoreCase(std::string_view(rows[i].type).substr(0, type.size()), type))
            return static_cast<int>(i);
    return -1;
}

void PhotoTypeTable::preparePass() {
    for (auto& row : rows) {
        row.count = 0;
        row.folder = row.type;
    }
}

std::string PhotoTypeTable::folderOf(const std::string& extension) const {
    const std::string type = BareType(extension);
    const int index = findPrefix(type);
    if (index < 0 || rows[static_cast<std::size_t>(index)].folder.empty()) return type.empty() ? "Unknown" : type;
    return rows[static_cast<std::size_t>(index)].folder;
}

void PhotoTypeTable::countFinished(const std::string& extension) {
    const int index = findPrefix(BareType(extension));
    if (index >= 0) ++rows[static_cast<std::size_t>(index)].count;
}

ThumbnailFit FitThumbnail(int width, int height) {
    ThumbnailFit fit;
    if (width <= 0 || height <= 0) return fit;
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    float scale = 0;
    // For positive sizes this holds when the width is at least the height: 200 x 100 gets scale
    // 0.5, size 100 x 50 and y 25; 100 x 200 gets size 50 x 100 and x 25. A non-positive size
    // returns all zeros.
    if (!(100.0f / w > 100.0f / h)) {
        scale = 100.0f / w;
        fit.y = static_cast<int>((100.0f - h * scale) * 0.5f);
    } else {
        scale = 100.0f / h;
        fit.x = static_cast<int>((100.0f - w * scale) * 0.5f);
    }
    fit.width = static_cast<int>(w * scale);
    fit.height = static_cast<int>(h * scale);
    return fit;
}

ThumbnailPlacement ThumbnailLayout::place(std::size_t itemCount) {
    ThumbnailPlacement placement;
    // An empty list restarts the grid; at 2,000 items or more the caller is told to clear, and the
    // item goes to index 0.
    if (itemCount == 0) reset();
    if (itemCount >= kResultListLimit) {
        placement.cleared = true;
        itemCount = 0;
        reset();
    }
    placement.index = itemCount;
    // The view is asked to scroll every fourth placement and whenever a new row starts.
    if (++scroll_ == 4) {
        scroll_ = 0;
        placement.scrollToBottom = true;
    }
    // The sixth thumbnail starts row 1 at column 0: x 35, y 170.
    if (column_ >= 5) {
        ++row_;
        column_ = 0;
        placement.scrollToBottom = true;
    }
    placement.x = 35 + 135 * column_;
    placement.y = 35 + 135 * row_;
    ++column_;
    ++nextIndex_;
    return placement;
}

void ThumbnailLayout::reset() {
    column_ = 0;
    row_ = 0;
    nextIndex_ = 0;
    scroll_ = 0;
}

}  // namespace vantorell
