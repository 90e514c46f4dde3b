#pragma once
// The map of a disk image being copied off a failing medium: for every sector
// of the source, whether it was copied, found unreadable, or is still to be
// tried. It is kept in GNU ddrescue's mapfile format (a current position and
// status, then blocks of position, size and status in bytes), so ddrescue and
// ddrescuelog read what this program writes and this program continues what
// ddrescue began.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/Result.h"
#include "storage/SplitRead.h"

namespace vantorell {

// The block statuses of the mapfile format.
enum class RescueStatus : char {
    NonTried = '?',    // not read yet
    NonTrimmed = '*',  // a large read failed here; to be read again in small pieces
    NonScraped = '/',  // ddrescue's middle stage; read again like NonTrimmed
    BadSector = '-',   // read one sector at a time and failed
    Finished = '+',    // copied into the image
};

struct RescueBlock {
    std::uint64_t first = 0;  // sector
    std::uint64_t count = 0;  // sectors
    RescueStatus status = RescueStatus::NonTried;
    [[nodiscard]] std::uint64_t end() const { return first + count; }
    bool operator==(const RescueBlock&) const = default;
};

// What the map's first data line says: where the copy was and what it did.
struct RescuePosition {
    std::uint64_t byte = 0;
    char status = '?';  // '?' copying, '/' splitting, '+' finished
    int pass = 1;
};

class RescueMap {
public:
    // A map of `sectors` sectors, none tried.
    explicit RescueMap(std::uint64_t sectors = 0);

    // Reads a mapfile. Sizes that are not whole sectors are taken to the
    // sector: a sector is finished only when all its bytes are. Refuses
    // blocks out of order, overlapping or empty, bad statuses, numbers that
    // overflow, and files over 64 MiB.
    static Result<RescueMap> Parse(std::string_view text);
    static Result<RescueMap> Load(const std::string& path);

    // The mapfile text. `comments` are written first, each after "# ".
    [[nodiscard]] std::string format(const std::vector<std::string>& comments = {}) const;
    // Writes the mapfile through a temporary file renamed over `path`, so a
    // crash leaves the old map or the new one, never half of one.
    [[nodiscard]] Status save(const std::string& path, const std::vector<std::string>& comments = {}) const;

    // Sets the status of `count` sectors from `first` (clipped to the map).
    void set(std::uint64_t first, std::uint64_t count, RescueStatus status);
    [[nodiscard]] RescueStatus statusOf(std::uint64_t sector) const;
    [[nodiscard]] const std::vector<RescueBlock>& blocks() const { return blocks_; }
    [[nodiscard]] std::uint64_t sectorCount() const { return sectors_; }
    // Sectors with the status.
    [[nodiscard]] std::uint64_t count(RescueStatus status) const;
    // Sectors still to be read: not tried, or failed in a large read.
    [[nodiscard]] std::uint64_t pendingCount() const;
    [[nodiscard]] bool finished() const { return pendingCount() == 0; }
    // The first block at or after `from` (the part of it from `from` on) with
    // the status, or a block of count 0 when there is none.
    [[nodiscard]] RescueBlock nextWith(std::uint64_t from, RescueStatus status) const;
    // The first block at or after `from` that is still to be read again in
    // small pieces (NonTrimmed or NonScraped), likewise.
    [[nodiscard]] RescueBlock nextFailed(std::uint64_t from) const;
    // The sectors that are not finished: the bad ones alone, or with the
    // ones never read as well.
    [[nodiscard]] UnreadableSectors unfinished(bool badOnly = false) const;

    RescuePosition position;

private:
    std::size_t blockAt(std::uint64_t sector) const;
    void append(std::uint64_t first, std::uint64_t end, RescueStatus status);

    std::uint64_t sectors_ = 0;
    std::vector<RescueBlock> blocks_;  // in order, touching, covering [0, sectors_)
};

}  // namespace vantorell
