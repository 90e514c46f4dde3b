#pragma once
// Reads that lose only what cannot be read: a failing read is done again in
// halves, down to single sectors, so one bad sector costs that sector and not
// the block around it. The sectors that stay unreadable become zeros and are
// kept as ranges for the end-of-scan report.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantorell {

class DirectReader;

struct UnreadableRange {
    std::uint64_t first = 0;  // device sector
    std::uint64_t count = 0;
    bool operator==(const UnreadableRange&) const = default;
};

// The unreadable sectors of one scan, as sorted, merged ranges.
class UnreadableSectors {
public:
    void add(std::uint64_t first, std::uint64_t count = 1);
    void add(const UnreadableSectors& other);
    [[nodiscard]] const std::vector<UnreadableRange>& ranges() const { return ranges_; }
    [[nodiscard]] std::uint64_t sectorCount() const;
    [[nodiscard]] bool empty() const { return ranges_.empty(); }
    // "sectors 100-107, 2000" (at most `limit` ranges, then "and N more ranges").
    [[nodiscard]] std::string describe(std::size_t limit = 20) const;
    // "12 unreadable sectors were skipped (sectors 100-107, 2000)."
    [[nodiscard]] std::string summary() const;

private:
    std::vector<UnreadableRange> ranges_;
};

struct SplitReadResult {
    std::size_t bytes = 0;             // bytes in the buffer (less only at the device end)
    std::uint64_t unreadable = 0;      // sectors of them that are zeros because they failed
    [[nodiscard]] bool nothingRead() const { return bytes > 0 && unreadable * 512 >= bytes; }
};

// Reads `bytes` bytes from `firstSector` like DirectReader::read; when the read
// fails, each half is read again, down to single sectors. Sectors that cannot
// be read are zeros in the buffer and are added to `bad` (when given).
// Nothing when the reader is not open.
std::optional<SplitReadResult> ReadSplitting(DirectReader& reader, std::uint64_t firstSector, void* buffer,
                                             std::size_t bytes, UnreadableSectors* bad = nullptr);

}  // namespace vantorell
