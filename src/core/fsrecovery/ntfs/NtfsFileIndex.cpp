/*
 * Keeps typed copies of the NTFS file table's rows and groups their positions by parent folder.
 * During a walk, rows arrive one by one through append. Otherwise syncWith rebuilds them all at
 * once by parsing the table's text cells. filesOf builds the parent map on first use and append
 * keeps it current from then on, while clear drops both the rows and the map.
 */
#include "fsrecovery/ntfs/NtfsFileIndex.h"

#include <algorithm>
#include <string_view>

#include "common/Text.h"
#include "common/RecoveryTable.h"
#include "fsrecovery/RecoveryTables.h"

namespace vantorell {

std::string NtfsStreamRowName(const std::string& fileName, const std::string& streamName) {
    return fileName + ":" + streamName;
}

// Example: "a.txt:ads" gives "ads", and "a.txt" gives an empty string.
std::string NtfsStreamOfRowName(const std::string& rowName) {
    // File names are listed without colons, so the first one starts the stream.
    const std::size_t colon = rowName.find(':');
    return colon == std::string::npos ? std::string() : rowName.substr(colon + 1);
}

std::string NtfsStreamFileName(const std::string& rowName) {
    std::string name = rowName;
    // Only the first colon becomes '_', so "a.txt:x" is saved as "a.txt_x".
    if (const std::size_t colon = name.find(':'); colon != std::string::npos) name[colon] = '_';
    return name;
}

void NtfsFileIndex::clear() {
    rows_.clear();
    byParent_.clear();
    indexed_ = false;
}

void NtfsFileIndex::append(NtfsFileRow row) {
    // Before the map exists, the new row is picked up by the first filesOf scan instead.
    if (indexed_) byParent_[row.parent].push_back(static_cast<std::uint32_t>(rows_.size()));
    rows_.push_back(std::move(row));
}

void NtfsFileIndex::syncWith(const RecoveryTable& files) {
    const std::size_t count = files.rowCount();
    // The same number of rows ending with the same record: the index mirrors the table.
    if (count == rows_.size()) {
        // The check uses only the row count and the last row's record sector, read after the bar
        // of its key cell.
        if (count == 0) return;
        const std::string key = files.cell(count - 1, file_col::Sector);
        const std::size_t bar = key.find('|');
        if (bar != std::string::npos && ParseUint64(std::string_view(key).substr(bar + 1)) == rows_.back().recordSector)
            return;
    }
    clear();
    rows_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<std::string> cells = files.row(i);
        // Short rows are padded with empty cells up to the Type column before the cells are read.
        cells.resize(std::max<std::size_t>(cells.size(), file_col::Type + 1));
        NtfsFileRow row;
        // "parent|sector|"
        const std::string_view key = cells[file_col::Sector];
        const std::size_t bar = key.find('|');
        // Without a bar the whole cell is read as the parent, and recordSector stays 0.
        row.parent = static_cast<std::uint32_t>(ParseInt64(key.substr(0, bar)));
        if (bar != std::string_view::npos) row.recordSector = ParseUint64(key.substr(bar + 1));
        row.name = cells[file_col::Name];
        // A row with an empty name or size cell is described later from its record, when it is
        // listed.
        row.described = !row.name.empty() && !cells[file_col::Size].empty();
        row.size = ParseUint64(cells[file_col::Size]);
        row.modifiedTime = ParseInt64(cells[file_col::Date]);
        row.deleted = cells[file_col::Time] == kNtfsDeletedMark;
        rows_.push_back(std::move(row));
    }
}

const std::vector<std::uint32_t>& NtfsFileIndex::filesOf(std::uint64_t parent) {
    if (!indexed_) {
        byParent_.clear();
        for (std::size_t i = 0; i < rows_.size(); ++i) byParent_[rows_[i].parent].push_back(static_cast<std::uint32_t>(i));
        indexed_ = true;
    }
    // An unknown parent gets a shared empty list, so callers receive a reference either way.
    static const std::vector<std::uint32_t> kNone;
    const auto it = byParent_.find(parent);
    return it == byParent_.end() ? kNone : it->second;
}

}  // namespace vantorell
