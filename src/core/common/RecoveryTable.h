#pragma once
// A named table of text cells: the shared data model of the file-system
// engines and the recovery log. Every row has one cell per column; a cell
// nobody set is the empty string; numbers are stored as decimal text. The
// engines address columns by their 0-based position.
//
// Every operation takes the table's lock, so the window thread may read a
// table while a worker fills it.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vantorell {

class RecoveryTable {
public:
    RecoveryTable(int id, std::initializer_list<const char*> columns);
    RecoveryTable(const RecoveryTable&) = delete;
    RecoveryTable& operator=(const RecoveryTable&) = delete;

    [[nodiscard]] int id() const { return id_; }
    [[nodiscard]] std::size_t columnCount() const { return columns_.size(); }
    [[nodiscard]] const std::string& columnName(std::size_t column) const { return columns_.at(column); }

    // Inserts a row at index (an index at or beyond the end appends) with its
    // first cell set; returns the index of the new row.
    std::size_t insertRow(std::size_t index, std::string firstCell);
    // Appends a row; returns its index.
    std::size_t appendRow(std::string firstCell) { return insertRow(SIZE_MAX, std::move(firstCell)); }
    // Out-of-range rows or columns are ignored on set and read as "" on get.
    void setCell(std::size_t row, std::size_t column, std::string text);
    [[nodiscard]] std::string cell(std::size_t row, std::size_t column) const;
    // The cell read as the stored texts are read: a signed 32-bit value
    // (leading digits; empty or non-numeric gives 0), or a signed 64-bit one.
    [[nodiscard]] std::int32_t cellInt32(std::size_t row, std::size_t column) const;
    [[nodiscard]] std::int64_t cellInt64(std::size_t row, std::size_t column) const;
    [[nodiscard]] std::size_t rowCount() const;
    // Later rows move up.
    void deleteRow(std::size_t index);
    void deleteRows(std::size_t first, std::size_t count);
    // Deletes every row whose flag is set, in one pass (the others keep their order).
    void deleteMarkedRows(const std::vector<bool>& marked);
    void clear();
    // The first row whose first cell equals text exactly (whole cell).
    [[nodiscard]] std::optional<std::size_t> findFirstCell(std::string_view text) const;
    // Sorts whole rows by one column read as signed 32-bit numbers, ascending.
    void sortByNumber(std::size_t column);
    // A copy of one row (all cells), for callers that read many cells at once.
    [[nodiscard]] std::vector<std::string> row(std::size_t index) const;

private:
    void invalidateIndex() { indexValid_ = false; }

    int id_;
    std::vector<std::string> columns_;
    std::vector<std::vector<std::string>> rows_;
    mutable std::mutex mutex_;
    // First-cell lookup: built on demand, kept up to date by appends, dropped
    // by every other change.
    mutable std::unordered_map<std::string, std::size_t> firstCellIndex_;
    mutable bool indexValid_ = false;
};

// Reads a stored number as a signed 32-bit value (atoi-like; empty gives 0).
std::int32_t ParseCellInt32(std::string_view text);

}  // namespace vantorell
