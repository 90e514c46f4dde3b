#pragma once
// Choosing files by what the listing knows of them: deleted or not, the
// extension, the size and the date. `basic` lists and `extract` saves only
// the files that pass.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "common/Result.h"

namespace vantorell::cli {

// "4096", "100k", "2M", "1.5G" (binary units, case-insensitive, an optional
// trailing "B" or "iB"); empty when the text is no size.
std::optional<std::uint64_t> ParseByteSize(const std::string& text);
// "2024-05-04", "2024-05-04T10:15", "2024-05-04 10:15:30" as local time.
std::optional<std::int64_t> ParseLocalDate(const std::string& text);

class FileFilter {
public:
    // --deleted-only, --types, --min-size, --newer, --older.
    void define(CLI::App& sub);
    // Reads the texts of the options; a usage error names the bad one.
    [[nodiscard]] Status parse();
    [[nodiscard]] bool active() const;
    // A file without a date fails a date filter.
    [[nodiscard]] bool matches(const std::string& name, std::uint64_t size, bool deleted,
                               std::optional<std::int64_t> modified) const;
    // The filter as JSON-ready pairs (for reports).
    [[nodiscard]] std::string describe() const;

private:
    bool deletedOnly_ = false;
    std::vector<std::string> types_;  // lower case, without the dot
    std::string minSizeText_;
    std::string newerText_;
    std::string olderText_;
    std::optional<std::uint64_t> minSize_;
    std::optional<std::int64_t> newer_;
    std::optional<std::int64_t> older_;
};

}  // namespace vantorell::cli
