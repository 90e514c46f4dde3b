#include "carving/ScanPass.h"

#include <algorithm>

#include "common/Prompt.h"
#include "storage/SplitRead.h"

namespace vantorell {

namespace {

// Read failures closer than this many sectors to the end of the range are
// skipped without asking.
constexpr std::uint64_t kSilentSkipSectors = 262144;

}  // namespace

// The media prompt; true for Retry and Continue.
bool ScanPass::askRetry() {
    if (retryApplied_) return true;
    const PromptAnswer answer = context_.prompt.choose("Message", kMediaPromptText,
                                                       {kMediaPromptCancel, kMediaPromptRetry}, kMediaPromptApply);
    if (answer.button != 1) return false;
    if (answer.applyToAll) retryApplied_ = true;
    return true;
}

// Reads the block at `sector` into the buffer, with the media prompt on failure.
ScanPass::Read ScanPass::readBlock(std::uint64_t sector, std::size_t& length) {
    std::optional<std::size_t> got;
    readClean_ = false;
    if (inFlight_ && inFlightSector_ == sector) {
        got = prefetcher_.wait();
        inFlight_ = false;
        blockSlot_ = inFlightSlot_;
        block_ = ring_[blockSlot_].data();
    } else {
        prefetcher_.drain();
        inFlight_ = false;
        block_ = acquireSlot(blockSlot_, kNoSlot);
        if (!reader_.isOpen()) {
            if (!askRetry()) return Read::Cancelled;
            return retryRead(sector, length);
        }
        got = reader_.read(sector, block_, kBlockBytes);
    }
    if (got) {
        if (*got == 0) return Read::EndOfDevice;
        length = *got;
        readClean_ = true;
        // The next block is read while this one is scanned.
        if (readAhead_ && job_.lastSector - sector >= stepSectors_) {
            inFlightSector_ = sector + stepSectors_;
            inFlight_ = true;
            prefetcher_.start(inFlightSector_, acquireSlot(inFlightSlot_, blockSlot_));
        }
        return Read::Scan;
    }
    // A block with bad sectors is read again in pieces: only the sectors
    // that cannot be read are lost (scanned as zeros), so a file that
    // starts after them in the block is still found.
    UnreadableSectors bad;
    if (const auto split = ReadSplitting(reader_, sector, block_, kBlockBytes, &bad); split && !split->nothingRead()) {
        if (split->bytes == 0) return Read::EndOfDevice;
        length = split->bytes;
        outcome_.unreadable.add(bad);
        return Read::Scan;
    }
    if (job_.lastSector - sector < kSilentSkipSectors) {
        outcome_.unreadable.add(sector, std::min<std::uint64_t>(stepSectors_, job_.lastSector - sector + 1));
        return Read::Skip;
    }
    if (!askRetry()) return Read::Cancelled;
    return retryRead(sector, length);
}

// A block of the ring to read into (not `busy`), once the writer thread
// has written what it held of the bytes read into it before. Of the free
// blocks the one left last is taken: its bytes are the likeliest to be
// in the processor's cache still.
unsigned char* ScanPass::acquireSlot(std::size_t& slot, std::size_t busy) {
    auto lastLeftFree = [&](std::uint64_t done) {
        std::size_t best = kNoSlot;
        for (std::size_t s = 0; s < kRingBlocks; ++s)
            if (s != busy && releasedAt_[s] <= done && (best == kNoSlot || leftAt_[s] > leftAt_[best])) best = s;
        return best;
    };
    slot = lastLeftFree(queue_.completed());
    if (slot == kNoSlot) {
        // The writer thread is behind: the pass goes on once it has
        // freed a few blocks, not at every block it frees.
        std::array<std::uint64_t, kRingBlocks> marks{};
        std::size_t count = 0;
        for (std::size_t s = 0; s < kRingBlocks; ++s)
            if (s != busy) marks[count++] = releasedAt_[s];
        std::sort(marks.begin(), marks.begin() + static_cast<std::ptrdiff_t>(count));
        queue_.waitFor(marks[std::min(count, kRingBlocks / 4) - 1]);
        slot = lastLeftFree(queue_.completed());
    }
    return ring_[slot].data();
}

// The pass is done with the current block: its slot is free again once
// the writer thread has done what was queued so far.
void ScanPass::leaveBlock() {
    releasedAt_[blockSlot_] = queue_.submitted();
    leftAt_[blockSlot_] = ++blocksLeft_;
    queue_.flush();
}

// Opens the device again and reads once more; a block that still cannot be
// read is scanned as zeros.
ScanPass::Read ScanPass::retryRead(std::uint64_t sector, std::size_t& length) {
    prefetcher_.drain();
    inFlight_ = false;
    std::fill(block_, block_ + kBlockBytes, 0);
    length = kBlockBytes;
    if (reader_.open(context_.devices, job_.devicePath)) {
        const auto got = reader_.read(sector, block_, kBlockBytes);
        if (got && *got > 0) length = *got;
    }
    return Read::Scan;
}

// The bytes of a block that belong to it: without the overlap that the
// next block reads again.
std::size_t ScanPass::ownedBytes(std::uint64_t blockSector, std::size_t length) const {
    const std::size_t step = static_cast<std::size_t>(stepSectors_) * kSectorSize;
    const bool lastBlock = job_.lastSector < stepSectors_ || blockSector > job_.lastSector - stepSectors_;
    return lastBlock ? length : std::min(length, step);
}

}  // namespace vantorell
