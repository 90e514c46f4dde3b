/*
 * Recovers as much of a sector stretch as a failing device allows, and records what it loses.
 * ReadSplitting first tries the whole request. When that fails, ReadHalves splits the whole
 * sectors in halves again and again, zero-filling and reporting each single sector that still
 * fails, and a trailing partial sector goes through a one-sector scratch buffer. Failed sectors go
 * into an UnreadableSectors, which keeps them as sorted ranges that neither overlap nor touch, so
 * describe and summary can print short spans.
 */
#include "storage/SplitRead.h"

#include <algorithm>
#include <cstring>

#include "storage/DirectReader.h"
#include "storage/SectorReader.h"

namespace vantorell {

// Keeps ranges_ sorted by first and merged. The new range is inserted at its sorted place, joined
// to the range before it when that one reaches it, and then absorbs every following range it
// reaches. Example: holding {5,5} and {14,2}, add(10,4) inserts {10,4}, joins it with {5,5} into
// {5,9} (ending at 14), then swallows {14,2} to give {5,11}.
void UnreadableSectors::add(std::uint64_t first, std::uint64_t count) {
    if (count == 0) return;
    // The count is clamped so that first + count cannot wrap past the largest sector number.
    const std::uint64_t end = first + std::min(count, UINT64_MAX - first);
    // Scans report in increasing order: the common case appends or extends the last range.
    auto at = std::lower_bound(ranges_.begin(), ranges_.end(), first,
                               [](const UnreadableRange& range, std::uint64_t sector) { return range.first < sector; });
    at = ranges_.insert(at, {first, end - first});
    // Merge with the previous range when they touch or overlap, then swallow the following ones.
    if (at != ranges_.begin()) {
        auto before = std::prev(at);
        if (before->first + before->count >= at->first) {
            const std::uint64_t newEnd = std::max(before->first + before->count, at->first + at->count);
            before->count = newEnd - before->first;
            at = ranges_.erase(at);
            // erase returned the element after the removed one; stepping back leaves at on the
            // merged range for the forward sweep.
            at = std::prev(at);
        }
    }
    auto next = std::next(at);
    while (next != ranges_.end() && at->first + at->count >= next->first) {
        const std::uint64_t newEnd = std::max(at->first + at->count, next->first + next->count);
        at->count = newEnd - at->first;
        next = ranges_.erase(next);
    }
}

void UnreadableSectors::add(const UnreadableSectors& other) {
    for (const auto& range : other.ranges_) add(range.first, range.count);
}

// Ranges never overlap, so the plain sum counts each sector once.
std::uint64_t UnreadableSectors::sectorCount() const {
    std::uint64_t total = 0;
    for (const auto& range : ranges_) total += range.count;
    return total;
}

std::string UnreadableSectors::describe(std::size_t limit) const {
    // The singular word is used only when there is exactly one range and it holds one sector.
    std::string text = ranges_.size() == 1 && ranges_[0].count == 1 ? "sector " : "sectors ";
    for (std::size_t i = 0; i < ranges_.size() && i < limit; ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(ranges_[i].first);
        if (ranges_[i].count > 1) {
            text += '-';
            text += std::to_string(ranges_[i].first + ranges_[i].count - 1);
        }
    }
    // Ranges past the limit are counted but not listed; for example, 25 ranges with the default
    // limit print 20 and end in "and 5 more ranges".
    if (ranges_.size() > limit) text += " and " + std::to_string(ranges_.size() - limit) + " more ranges";
    return text;
}

std::string UnreadableSectors::summary() const {
    const std::uint64_t count = sectorCount();
    return std::to_string(count) + (count == 1 ? " unreadable sector was" : " unreadable sectors were") +
           " skipped (" + describe() + ").";
}

namespace {

// Reads [first, first + sectors) into out; false when the stretch failed as a whole.
void ReadHalves(DirectReader& reader, std::uint64_t first, std::uint64_t sectors, unsigned char* out,
                std::size_t& bytes, SplitReadResult& result, UnreadableSectors* bad, bool& ended) {
    // Once a short read has shown where the device ends, every remaining piece is skipped, so
    // bytes counts only data actually placed in out.
    if (ended || sectors == 0) return;
    const std::size_t want = static_cast<std::size_t>(sectors * kSectorSize);
    const auto got = reader.read(first, out, want);
    if (got) {
        bytes += *got;
        if (*got < want) ended = true;  // the device ends here
        return;
    }
    // A single sector that still fails is zeroed and still counted in bytes, so the byte count
    // keeps its place in the buffer; it is also counted as unreadable and recorded in bad when
    // given.
    if (sectors == 1) {
        std::memset(out, 0, kSectorSize);
        bytes += kSectorSize;
        ++result.unreadable;
        if (bad) bad->add(first);
        return;
    }
    // Example: 8 sectors with only the sixth bad are read as 8 (fails), 4 (ok), 4 (fails), 2
    // (fails), 1, 1 (the sixth is zeroed), then 2 (ok). The first half is read before the second,
    // so a device end found there stops the rest.
    const std::uint64_t half = sectors / 2;
    ReadHalves(reader, first, half, out, bytes, result, bad, ended);
    ReadHalves(reader, first + half, sectors - half, out + half * kSectorSize, bytes, result, bad, ended);
}

}  // namespace

std::optional<SplitReadResult> ReadSplitting(DirectReader& reader, std::uint64_t firstSector, void* buffer,
                                             std::size_t bytes, UnreadableSectors* bad) {
    if (!reader.isOpen()) return std::nullopt;
    SplitReadResult result;
    auto* out = static_cast<unsigned char*>(buffer);
    // The unsplit read is tried first; splitting starts only when it fails as a whole.
    const auto got = reader.read(firstSector, out, bytes);
    if (got) {
        result.bytes = *got;
        return result;
    }
    // sectors rounds up and whole rounds down; they differ only when bytes is not a multiple of
    // kSectorSize, for example 2.5 sectors' worth gives 3 and 2.
    const std::uint64_t sectors = (bytes + kSectorSize - 1) / kSectorSize;
    std::size_t done = 0;
    bool ended = false;
    // Whole sectors only; a partial last sector is read through its sector.
    const std::uint64_t whole = bytes / kSectorSize;
    ReadHalves(reader, firstSector, whole, out, done, result, bad, ended);
    if (!ended && whole < sectors) {
        // The scratch sector lets the last partial sector be read whole without writing past the
        // end of buffer; only the bytes the caller asked for are copied.
        unsigned char sector[kSectorSize];
        std::size_t tail = 0;
        ReadHalves(reader, firstSector + whole, 1, sector, tail, result, bad, ended);
        std::memcpy(out + done, sector, std::min(tail, bytes - done));
        done += std::min(tail, bytes - done);
    }
    result.bytes = std::min(done, bytes);
    return result;
}

}  // namespace vantorell
