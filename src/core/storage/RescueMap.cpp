/*
 * Reads, edits and writes a map of sector statuses, held as a sorted vector of touching blocks.
 * Parse turns mapfile text, counted in bytes, into sector blocks through append, which fills gaps
 * and resolves the overlaps that rounding to sectors produces. format turns the blocks back into
 * bytes, and save writes that text through a temporary file. set rewrites a range of statuses and
 * merges neighbours of equal status. statusOf and nextWith find a sector's block by binary search
 * through blockAt, which relies on the blocks covering every sector from 0.
 */
#include "storage/RescueMap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "common/Text.h"
#include "storage/SectorSource.h"

namespace vantorell {

namespace {

// Load stops reading once the text passes this size, and Parse then refuses the text.
constexpr std::uint64_t kMaxMapBytes = 64ull << 20;

// Block lines take only these five statuses. The position line also accepts F and G.
bool IsBlockStatus(char c) { return c == '?' || c == '*' || c == '/' || c == '-' || c == '+'; }
// The current statuses of ddrescue also name its fill and generate modes.
bool IsPositionStatus(char c) { return IsBlockStatus(c) || c == 'F' || c == 'G'; }

// A number as C writes it: 0x... hexadecimal, 0... octal, else decimal.
std::optional<std::uint64_t> ParseNumber(std::string_view text) {
    // Example: "0x1A" gives 26, "010" gives 8, and "0" stays decimal 0. "0x" alone is read as the
    // octal text "x" and refused, as are empty text, trailing characters and values beyond 64
    // bits.
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    } else if (text.size() > 1 && text[0] == '0') {
        base = 8;
        text.remove_prefix(1);
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
        std::size_t end = at;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r') ++end;
        if (end > at) fields.push_back(line.substr(at, end - at));
        at = end;
    }
    return fields;
}

Error Bad(std::size_t lineNumber, const std::string& why) {
    // The line number counts every line, blank and comment lines included, so it matches an
    // editor's numbering.
    return MakeError(ErrorCode::Invalid, "Line " + std::to_string(lineNumber) + " of the map: " + why);
}

}  // namespace

RescueMap::RescueMap(std::uint64_t sectors) : sectors_(sectors) {
    // A map of zero sectors has no blocks. Otherwise one NonTried block covers the whole map.
    if (sectors > 0) blocks_.push_back({0, sectors, RescueStatus::NonTried});
}

void RescueMap::append(std::uint64_t first, std::uint64_t end, RescueStatus status) {
    // current is where the map ends now. A gap before first is filled with NonTried so the blocks
    // keep touching.
    const std::uint64_t current = blocks_.empty() ? 0 : blocks_.back().end();
    if (first > current) append(current, first, RescueStatus::NonTried);
    if (first < current) {
        // Two blocks share a sector: it is finished only if both say so.
        if (status == RescueStatus::Finished) {
            // A finished block instead starts after the overlap, so the shared sectors keep their
            // earlier status.
            first = current;
        } else {
            // A block that is not finished cuts back or removes every block reaching past first.
            // Example: with Finished [0,1) and NonTried [1,2) on the map, a BadSector block [1,2)
            // pops the NonTried block, stops at the finished one, and is then pushed.
            while (!blocks_.empty() && blocks_.back().end() > first) {
                auto& last = blocks_.back();
                if (last.first >= first) {
                    blocks_.pop_back();
                } else {
                    last.count = first - last.first;
                }
            }
        }
    }
    // An empty range adds nothing, though any gap filled above stays.
    if (end <= first) return;
    // A block that touches the last one and has its status extends it, so consecutive lines of one
    // status become one block.
    if (!blocks_.empty() && blocks_.back().status == status && blocks_.back().end() == first)
        blocks_.back().count += end - first;
    else
        blocks_.push_back({first, end - first, status});
    // The map's size follows the furthest end appended.
    sectors_ = std::max(sectors_, end);
}

Result<RescueMap> RescueMap::Parse(std::string_view text) {
    if (text.size() > kMaxMapBytes) return MakeError(ErrorCode::Invalid, "The map is larger than any map can be.");
    RescueMap map;
    bool havePosition = false;
    std::uint64_t previousEnd = 0;  // in bytes
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        const std::string_view line = text.substr(0, newline);
        // The last line needs no newline: when none is found, the rest of the text is the line and
        // the loop ends.
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
        ++lineNumber;
        const auto fields = Fields(line);
        // Blank lines, and lines whose first field starts with '#', are skipped wherever they
        // appear.
        if (fields.empty() || fields[0].starts_with('#')) continue;
        // The first data line must be the current position and status, with an optional pass.
        // Every later data line must be a block.
        if (!havePosition) {
            const auto pos = fields.size() >= 2 ? ParseNumber(fields[0]) : std::nullopt;
            if (!pos || fields[1].size() != 1 || !IsPositionStatus(fields[1][0]) || fields.size() > 3)
                return Bad(lineNumber, "expected the current position and status");
            map.position.byte = *pos;
            map.position.status = fields[1][0];
            if (fields.size() == 3) {
                const auto pass = ParseNumber(fields[2]);
                if (!pass || *pass > 1000) return Bad(lineNumber, "the pass is not a small number");
                map.position.pass = static_cast<int>(*pass);
            }
            havePosition = true;
            continue;
        }
        if (fields.size() != 3 || fields[2].size() != 1 || !IsBlockStatus(fields[2][0]))
            return Bad(lineNumber, "expected a position, a size and one of ?*/-+");
        const auto pos = ParseNumber(fields[0]);
        const auto size = ParseNumber(fields[1]);
        if (!pos || !size) return Bad(lineNumber, "a position or size is not a number");
        if (*size == 0) return Bad(lineNumber, "a block of size 0");
        // Order is checked in bytes against the previous block's end, so blocks that touch are
        // accepted.
        if (*pos < previousEnd) return Bad(lineNumber, "the block overlaps the one before it");
        // Refusing sizes that would carry the end past INT64_MAX keeps pos + size from wrapping
        // and keeps it a valid file offset.
        if (*size > static_cast<std::uint64_t>(INT64_MAX) - *pos)
            return Bad(lineNumber, "the block ends beyond any file position");
        const std::uint64_t end = *pos + *size;
        const auto status = static_cast<RescueStatus>(fields[2][0]);
        // Finished blocks are rounded inward and all other statuses outward. Example: bytes 256 to
        // 1023 marked finished cover only sector 1 in full, so only sector 1 is finished and
        // sector 0 becomes NonTried through the gap fill.
        if (status == RescueStatus::Finished)
            map.append((*pos + kSectorSize - 1) / kSectorSize, end / kSectorSize, status);
        else
            map.append(*pos / kSectorSize, (end + kSectorSize - 1) / kSectorSize, status);
        // A finished block smaller than a sector still ends where it ends.
        if (map.sectors_ * kSectorSize < end) map.append(map.sectors_, (end + kSectorSize - 1) / kSectorSize,
                                                         RescueStatus::NonTried);
        previousEnd = end;
    }
    // Text holding only comments and blank lines, or nothing at all, is refused.
    if (!havePosition) return MakeError(ErrorCode::Invalid, "The map holds no current position: it is not a map.");
    return map;
}

Result<RescueMap> RescueMap::Load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return MakeError(ErrorCode::Io, "Cannot open the map " + path + ": " + std::strerror(errno));
    std::string text;
    char chunk[65536];
    // A final partial chunk fails the read, yet gcount still reports its bytes, so it is kept.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
        if (text.size() > kMaxMapBytes) break;
    }
    auto map = Parse(text);
    // Parse errors keep their code and gain the path in front of the message.
    if (!map) return MakeError(map.error().code, path + ": " + map.error().message);
    return map;
}

std::string RescueMap::format(const std::vector<std::string>& comments) const {
    std::string text;
    for (const auto& comment : comments) text += "# " + comment + '\n';
    text += "# current_pos  current_status  current_pass\n";
    // Positions and sizes are written in bytes, zero padded to at least eight hexadecimal digits.
    // For example, 1536 bytes become 0x00000600.
    text += Format("0x%08llX     %c               %d\n", static_cast<unsigned long long>(position.byte),
                   position.status, position.pass);
    text += "#      pos        size  status\n";
    for (const auto& block : blocks_)
        text += Format("0x%08llX  0x%08llX  %c\n", static_cast<unsigned long long>(block.first * kSectorSize),
                       static_cast<unsigned long long>(block.count * kSectorSize), static_cast<char>(block.status));
    return text;
}

Status RescueMap::save(const std::string& path, const std::vector<std::string>& comments) const {
    const std::string text = format(comments);
    // The temporary file sits beside path, in the same directory, so rename replaces the map in
    // one step. mkstemp fills in the XXXXXX and creates the file exclusively.
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return MakeError(ErrorCode::Io, "Cannot write the map " + path + ": " + std::strerror(errno));
    // fail closes and deletes the temporary file. Out-of-space and quota errors return NoSpace and
    // every other error returns Io.
    const auto fail = [&](int error) {
        ::close(fd);
        ::unlink(temporary.c_str());
        const bool full = error == ENOSPC || error == EDQUOT;
        return MakeError(full ? ErrorCode::NoSpace : ErrorCode::Io,
                         "Cannot write the map " + path + ": " + std::strerror(error));
    };
    std::size_t done = 0;
    // write may put fewer bytes than asked or be interrupted, so the loop continues from done and
    // retries on EINTR.
    while (done < text.size()) {
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        done += static_cast<std::size_t>(put);
    }
    (void)::fchmod(fd, 0644);
    // Syncing before the rename keeps the map's name from pointing at contents that are not yet on
    // disk.
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return MakeError(ErrorCode::Io, "Cannot write the map " + path + ": " + std::strerror(error));
    }
    // If the rename fails, the file at path is left as it was and the temporary file is removed.
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return MakeError(ErrorCode::Io, "Cannot write the map " + path + ": " + std::strerror(error));
    }
    return Ok();
}

std::size_t RescueMap::blockAt(std::uint64_t sector) const {
    // upper_bound finds the first block starting after the sector, and the block before it is the
    // one holding the sector. Example: with blocks starting at 0, 4 and 6, sector 5 gives index 1.
    const auto it = std::upper_bound(blocks_.begin(), blocks_.end(), sector,
                                     [](std::uint64_t s, const RescueBlock& block) { return s < block.first; });
    return static_cast<std::size_t>(it - blocks_.begin()) - 1;
}

void RescueMap::set(std::uint64_t first, std::uint64_t count, RescueStatus status) {
    // An empty range, or one starting at or past the end, is ignored. Otherwise the range is
    // clipped to the map: set(8, 5) on 10 sectors covers sectors 8 and 9.
    if (first >= sectors_ || count == 0) return;
    const std::uint64_t end = first + std::min(count, sectors_ - first);
    const std::size_t i = blockAt(first);
    // i and j are the blocks holding the range's first and last sectors. Everything from i to j is
    // replaced.
    const std::size_t j = blockAt(end - 1);
    std::vector<RescueBlock> replacement;
    // The parts of blocks i and j that lie outside the range keep their old status.
    if (blocks_[i].first < first) replacement.push_back({blocks_[i].first, first - blocks_[i].first, blocks_[i].status});
    replacement.push_back({first, end - first, status});
    if (blocks_[j].end() > end) replacement.push_back({end, blocks_[j].end() - end, blocks_[j].status});
    // Neighbours of the same status become one block.
    std::size_t from = i;
    std::size_t to = j + 1;
    // Example: with blocks [0,4) Finished and [4,10) NonTried, set(4, 3, Finished) gives the
    // replacement [4,7) Finished and [7,10) NonTried. Its front then absorbs [0,4), leaving [0,7)
    // Finished and [7,10) NonTried.
    if (from > 0 && blocks_[from - 1].status == replacement.front().status) {
        --from;
        replacement.front().count += replacement.front().first - blocks_[from].first;
        replacement.front().first = blocks_[from].first;
    }
    if (to < blocks_.size() && blocks_[to].status == replacement.back().status) {
        replacement.back().count += blocks_[to].count;
        ++to;
    }
    // Pieces of equal status inside the replacement merge too. Setting a range to the status its
    // block already has collapses the three pieces into one.
    for (std::size_t k = 1; k < replacement.size();) {
        if (replacement[k].status == replacement[k - 1].status) {
            replacement[k - 1].count += replacement[k].count;
            replacement.erase(replacement.begin() + static_cast<std::ptrdiff_t>(k));
        } else {
            ++k;
        }
    }
    // Erasing [from, to) and inserting the replacement keeps the blocks in order, touching and
    // covering the map.
    const auto at = blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(from),
                                  blocks_.begin() + static_cast<std::ptrdiff_t>(to));
    blocks_.insert(at, replacement.begin(), replacement.end());
}

RescueStatus RescueMap::statusOf(std::uint64_t sector) const {
    // A sector past the end reads as NonTried, and blockAt is never called with it.
    if (sector >= sectors_) return RescueStatus::NonTried;
    return blocks_[blockAt(sector)].status;
}

std::uint64_t RescueMap::count(RescueStatus status) const {
    std::uint64_t total = 0;
    for (const auto& block : blocks_)
        if (block.status == status) total += block.count;
    return total;
}

std::uint64_t RescueMap::pendingCount() const {
    // BadSector and Finished are not pending, so a map whose every sector is bad or copied counts
    // as finished.
    return count(RescueStatus::NonTried) + count(RescueStatus::NonTrimmed) + count(RescueStatus::NonScraped);
}

RescueBlock RescueMap::nextWith(std::uint64_t from, RescueStatus status) const {
    if (from >= sectors_) return {sectors_, 0, status};
    // The scan starts at the block holding from. A match is clipped to begin at from: NonTrimmed
    // [10,20) searched from 15 gives first 15 and count 5. With no match, count 0 is returned at
    // sectorCount().
    for (std::size_t i = blockAt(from); i < blocks_.size(); ++i) {
        const auto& block = blocks_[i];
        if (block.status != status) continue;
        const std::uint64_t first = std::max(block.first, from);
        return {first, block.end() - first, status};
    }
    return {sectors_, 0, status};
}

RescueBlock RescueMap::nextFailed(std::uint64_t from) const {
    const auto trimmed = nextWith(from, RescueStatus::NonTrimmed);
    const auto scraped = nextWith(from, RescueStatus::NonScraped);
    // A count of 0 means that status was not found, so the other result is returned. When both are
    // found, the earlier start wins.
    if (trimmed.count == 0) return scraped;
    if (scraped.count == 0) return trimmed;
    return trimmed.first < scraped.first ? trimmed : scraped;
}

UnreadableSectors RescueMap::unfinished(bool badOnly) const {
    UnreadableSectors sectors;
    for (const auto& block : blocks_) {
        if (block.status == RescueStatus::Finished) continue;
        // With badOnly set, only BadSector blocks are added. Otherwise every block that is not
        // finished is added, including those never read.
        if (badOnly && block.status != RescueStatus::BadSector) continue;
        sectors.add(block.first, block.count);
    }
    return sectors;
}

}  // namespace vantorell
