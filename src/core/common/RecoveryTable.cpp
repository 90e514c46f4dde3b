/*
 * Implements the locked text table: each public method holds mutex_ for its whole body, and the
 * first-cell map is rebuilt lazily by findFirstCell, extended by appends and dropped by changes
 * that shift rows or rewrite a first cell.
 */
#include "common/RecoveryTable.h"

#include <algorithm>
#include <numeric>

#include "common/Text.h"

namespace vantorell {

std::int32_t ParseCellInt32(std::string_view text) {
    // The 64-bit parse is cut to its low 32 bits, so out-of-range values wrap: a parse of
    // 4294967295 gives -1, 2147483648 gives -2147483648.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(ParseInt64(text)));
}

RecoveryTable::RecoveryTable(int id, std::initializer_list<const char*> columns) : id_(id) {
    for (const char* name : columns) columns_.emplace_back(name);
}

std::size_t RecoveryTable::insertRow(std::size_t index, std::string firstCell) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> cells(columns_.size());
    // A table without columns gets empty rows, and no index entry.
    if (!cells.empty()) cells[0] = std::move(firstCell);
    if (index >= rows_.size()) {
        index = rows_.size();
        // An append keeps the index valid; emplace leaves an existing key alone, so a duplicate
        // first cell still maps to its earliest row.
        if (indexValid_ && !cells.empty()) firstCellIndex_.emplace(cells[0], index);
        rows_.push_back(std::move(cells));
    } else {
        // A mid-table insert shifts later rows' indices, so the index is dropped.
        invalidateIndex();
        rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(index), std::move(cells));
    }
    return index;
}

void RecoveryTable::setCell(std::size_t row, std::size_t column, std::string text) {
    std::lock_guard lock(mutex_);
    if (row >= rows_.size() || column >= columns_.size()) return;
    if (column == 0) invalidateIndex();
    rows_[row][column] = std::move(text);
}

std::string RecoveryTable::cell(std::size_t row, std::size_t column) const {
    std::lock_guard lock(mutex_);
    if (row >= rows_.size() || column >= columns_.size()) return {};
    return rows_[row][column];
}

std::int32_t RecoveryTable::cellInt32(std::size_t row, std::size_t column) const {
    std::lock_guard lock(mutex_);
    if (row >= rows_.size() || column >= columns_.size()) return 0;
    return ParseCellInt32(rows_[row][column]);
}

std::int64_t RecoveryTable::cellInt64(std::size_t row, std::size_t column) const {
    std::lock_guard lock(mutex_);
    if (row >= rows_.size() || column >= columns_.size()) return 0;
    return ParseInt64(rows_[row][column]);
}

std::size_t RecoveryTable::rowCount() const {
    std::lock_guard lock(mutex_);
    return rows_.size();
}

void RecoveryTable::deleteRow(std::size_t index) { deleteRows(index, 1); }

void RecoveryTable::deleteRows(std::size_t first, std::size_t count) {
    std::lock_guard lock(mutex_);
    if (first >= rows_.size() || count == 0) return;
    // count is clamped to the rows left: first 3 and count 10 on 5 rows delete 2.
    count = std::min(count, rows_.size() - first);
    invalidateIndex();
    const auto begin = rows_.begin() + static_cast<std::ptrdiff_t>(first);
    rows_.erase(begin, begin + static_cast<std::ptrdiff_t>(count));
}

void RecoveryTable::deleteMarkedRows(const std::vector<bool>& marked) {
    std::lock_guard lock(mutex_);
    std::size_t kept = 0;
    for (std::size_t row = 0; row < rows_.size(); ++row) {
        // Rows beyond the end of marked are kept; kept rows are moved down in place.
        if (row < marked.size() && marked[row]) continue;
        if (kept != row) rows_[kept] = std::move(rows_[row]);
        ++kept;
    }
    // Nothing removed, so the index stays valid.
    if (kept == rows_.size()) return;
    rows_.resize(kept);
    invalidateIndex();
}

void RecoveryTable::clear() {
    std::lock_guard lock(mutex_);
    rows_.clear();
    firstCellIndex_.clear();
    // Built on the first lookup: tables that are never searched (FileTable
    // with 100,000 rows) pay nothing for it.
    indexValid_ = false;
}

std::optional<std::size_t> RecoveryTable::findFirstCell(std::string_view text) const {
    std::lock_guard lock(mutex_);
    // Without columns there is no first cell to index.
    if (columns_.empty()) return std::nullopt;
    // The rebuild walks rows in order and emplace keeps the first index per text, so duplicates
    // resolve to the earliest row.
    if (!indexValid_) {
        firstCellIndex_.clear();
        for (std::size_t i = 0; i < rows_.size(); ++i) firstCellIndex_.emplace(rows_[i][0], i);
        indexValid_ = true;
    }
    const auto found = firstCellIndex_.find(std::string(text));
    if (found == firstCellIndex_.end()) return std::nullopt;
    return found->second;
}

void RecoveryTable::sortByNumber(std::size_t column) {
    std::lock_guard lock(mutex_);
    if (column >= columns_.size()) return;
    std::vector<std::pair<std::int32_t, std::size_t>> keys(rows_.size());
    for (std::size_t i = 0; i < rows_.size(); ++i) keys[i] = {ParseCellInt32(rows_[i][column]), i};
    // Each key carries the row's old index; the stable sort keeps equal numbers in their old
    // order, and non-numeric cells sort as 0: cells "10", "-2", "10", "x" order as -2, x, then
    // both 10s in their original order.
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::vector<std::string>> sorted;
    sorted.reserve(rows_.size());
    for (const auto& key : keys) sorted.push_back(std::move(rows_[key.second]));
    rows_ = std::move(sorted);
    invalidateIndex();
}

std::vector<std::string> RecoveryTable::row(std::size_t index) const {
    std::lock_guard lock(mutex_);
    // Out of range gives a row of empty cells, one per column, like cell().
    if (index >= rows_.size()) return std::vector<std::string>(columns_.size());
    return rows_[index];
}

}  // namespace vantorell
