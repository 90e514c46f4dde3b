#include "carving/ScanPass.h"

#include <algorithm>
#include <limits>

#include "carving/FormatEnds.h"
#include "common/Progress.h"
#include "common/Text.h"
#include "storage/DeviceMap.h"

namespace vantorell {

ScanPass::ScanPass(const CarvingJob& job, CarvingContext& context)
    : job_(job), context_(context), set_(*job.definitions), search_(set_, job.everyByte) {
    if (job.pass == CarvingPass::General && job.noteThoroughBlocks && job.thoroughDefinitions)
        thoroughSearch_.emplace(*job.thoroughDefinitions, job.everyByte);
}

CarvingOutcome ScanPass::run() {
    ProgressSink& progress = context_.progress;
    progress.totalText(Format("sectors scanned of total %llu", static_cast<unsigned long long>(job_.lastSector)));
    progress.counterText(Format("%llu", static_cast<unsigned long long>(job_.firstSector)));
    progress.statusText(PassStatusText(job_.mode, job_.pass));
    pending_.clear();
    heldBytes_ = 0;
    if (job_.mode != CarvingMode::Photo && set_.records.empty()) return outcome_;
    prepareProgress();
    if (job_.mode == CarvingMode::Photo && context_.photoTypes) context_.photoTypes->preparePass();
    pictureCounter_ = 0;
    inMemory_ = job_.mode == CarvingMode::Photo && context_.thumbnails != nullptr;
    stepSectors_ = kSectorsPerBlock - search_.overlapSectors(kSectorsPerBlock);
    if (thoroughSearch_) {
        *job_.noteThoroughBlocks = {};
        // Noted only where both passes go through the same blocks (a
        // byte-by-byte search of sets whose overlaps differ reads all again).
        if (kSectorsPerBlock - thoroughSearch_->overlapSectors(kSectorsPerBlock) == stepSectors_) {
            notes_ = job_.noteThoroughBlocks;
            notes_->stepSectors = stepSectors_;
        }
    }
    if (job_.pass == CarvingPass::Thorough && job_.thoroughBlocks && job_.thoroughBlocks->complete &&
        job_.thoroughBlocks->stepSectors == stepSectors_)
        readOnly_ = job_.thoroughBlocks;
    continueNumbering();
    (void)reader_.open(context_.devices, job_.devicePath);  // a failure shows at the first block
    const auto entry = context_.devices.find(job_.devicePath);
    readAhead_ = job_.readAhead == ReadAhead::Always ||
                 (job_.readAhead == ReadAhead::Auto && entry && entry->kind == DeviceKind::BlockDevice);
    for (auto& buffer : ring_) buffer.assign(kBlockBytes, 0);

    std::uint64_t current = job_.firstSector;
    while (current <= job_.lastSector) {
        if (stopRequested()) return stopping(0, 0);
        if (!mustRead(current)) {
            // Nothing of this pass in the block, by what the General pass
            // found when it read it, and no file of this pass runs into it.
            ++outcome_.blocksNotReadAgain;
            progress.counterText(Format("%llu", static_cast<unsigned long long>(current)));
            if (!confirmFinished()) return failed();
            stepProgress(current);
            if (current > std::numeric_limits<std::uint64_t>::max() - stepSectors_) break;
            current += stepSectors_;
            continue;
        }
        std::size_t length = 0;
        switch (readBlock(current, length)) {
            case Read::Cancelled: return stopping(0, 0);
            case Read::Skip:
                noteThoroughBlock(current, 0, 0);
                break;
            case Read::EndOfDevice:
                // The Thorough pass comes to the end here too.
                noteThoroughBlock(current, 0, 0);
                if (notes_) notes_->complete = true;
                return ending();
            case Read::Scan: {
                ++outcome_.blocksRead;
                progress.counterText(Format("%llu", static_cast<unsigned long long>(current)));
                std::size_t stoppedAt = 0;
                const std::size_t owned = ownedBytes(current, length);
                // Files that start in the block's first `owned` bytes; the
                // rest is read again at the start of the next block.
                length_ = owned;
                blockSector_ = current;
                if (!search_.search(block_, length, owned, *this, stoppedAt)) return stopping(stoppedAt, owned);
                noteThoroughBlock(current, length, owned);
                if (!blockEnd(owned) || !confirmFinished()) return failed();
                stepProgress(current);
                break;
            }
        }
        leaveBlock();
        if (current > std::numeric_limits<std::uint64_t>::max() - stepSectors_) break;
        current += stepSectors_;
    }
    if (notes_) notes_->complete = true;
    return ending();
}

bool ScanPass::mustRead(std::uint64_t sector) const {
    return !readOnly_ || !pending_.empty() || readOnly_->isMarked((sector - job_.firstSector) / stepSectors_);
}

void ScanPass::noteThoroughBlock(std::uint64_t sector, std::size_t length, std::size_t owned) {
    if (!notes_) return;
    // Any match will do: the Thorough pass reads the block and sees them all.
    struct AnyMatch {
        bool found = false;
        bool stopped() const { return false; }
        bool hit(std::uint32_t, std::size_t, int&) {
            found = true;
            return false;
        }
    } any;
    std::size_t ignored = 0;
    if (readClean_ && length > 0) thoroughSearch_->search(block_, length, owned, any, ignored);
    if (!readClean_ || any.found) notes_->mark((sector - job_.firstSector) / stepSectors_);
}

// A signature whose file starts at block offset `o`.
bool ScanPass::hit(std::uint32_t r, std::size_t o, int& hitCount) {
    const CarvingDefinition& record = set_.records[r];
    const std::uint64_t startByte = blockSector_ * kSectorSize + o;
    std::unique_ptr<FormatWalker> walker;
    if (job_.cutAtFormatEnd) {
        walker = MakeFormatWalker(record.extension);
        if (walker) {
            // The format's first checks on the bytes at hand: a header that
            // fails them is no file, and ends none.
            walker->feed(block_ + o, std::min(length_ - o, kProbeBytes));
            if (walker->state() == WalkState::Failed && !walker->headerChecked()) {
                ++outcome_.rejected;
                return true;
            }
        }
    }
    bool ownElement = false;
    for (auto it = pending_.begin(); it != pending_.end();) {
        PendingFile& file = *it;
        if (file.startByte >= startByte) {  // opened by another record at this very position
            ++it;
            continue;
        }
        bool finished = true;
        if (file.walker) {
            feedTo(file, o);
            const bool boundary = file.walker->state() == WalkState::Running && file.walker->atBoundary();
            // The file's own next element (an MP3 frame, a ZIP entry) or
            // the start of the next file: the walk tells by reading on.
            if (boundary) feedTo(file, std::min(length_, o + kPeekBytes));
            if (file.walker->state() != WalkState::Running) {
                if (!finishWalked(file, filePosition(file, length_))) return false;
            } else if (boundary) {
                ownElement = true;
                finished = false;
            } else if (file.walker->inDeclaredSpan() && pending_.size() < kMaxPendingFiles) {
                finished = false;  // a file inside this one (a picture in a document)
            } else {
                if (!finishWalked(file, filePosition(file, o))) return false;
            }
        } else {
            if (o > file.startOffset && !give(file, block_ + file.startOffset, o - file.startOffset, true))
                return false;
            if (!finish(file)) return false;
        }
        it = finished ? pending_.erase(it) : std::next(it);
    }
    if (ownElement) return true;
    return open(record, startByte, o, hitCount++, std::move(walker));
}

// The file position of block offset `o` of the current block.
std::uint64_t ScanPass::filePosition(const PendingFile& file, std::size_t o) {
    return file.size + (o > file.startOffset ? o - file.startOffset : 0);
}

// Lets the walker of a file see its bytes up to block offset `o`.
void ScanPass::feedTo(PendingFile& file, std::size_t o) {
    if (!file.walker || file.walker->state() != WalkState::Running) return;
    const std::uint64_t target = filePosition(file, o);
    const std::uint64_t fed = file.walker->fed();
    if (target <= fed || fed < file.size) return;
    const std::size_t from = file.startOffset + static_cast<std::size_t>(fed - file.size);
    file.walker->feed(block_ + from, static_cast<std::size_t>(target - fed));
}

bool ScanPass::blockEnd(std::size_t length) {
    length_ = length;
    for (auto it = pending_.begin(); it != pending_.end();) {
        PendingFile& file = *it;
        if (file.walker) {
            feedTo(file, length);
            if (file.walker->state() != WalkState::Running) {
                if (!finishWalked(file, filePosition(file, length))) return false;
                it = pending_.erase(it);
                continue;
            }
        }
        const std::uint64_t rest = length > file.startOffset ? length - file.startOffset : 0;
        const std::uint64_t amount = std::min(rest, file.maxBytes);
        file.byteCount += amount;
        bool done = file.byteCount > file.maxBytes;
        if (!done) {
            if (!give(file, block_ + file.startOffset, static_cast<std::size_t>(amount))) return false;
            file.startOffset = 0;
            // Cut at its maximum inside this block: the file is complete, and
            // bytes of a later block would not follow on from these.
            done = amount < rest;
        }
        if (done) {
            // At its maximum size before its format's end.
            if (file.walker ? !finishWalked(file, file.size) : !finish(file)) return false;
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
    return true;
}

// A save failure: the pending files are dropped, the pass ends stopped.
CarvingOutcome ScanPass::failed() {
    prefetcher_.drain();
    inFlight_ = false;
    pending_.clear();
    heldBytes_ = 0;
    reader_.close();
    // The files closed before the failure stay and are reported.
    (void)confirmFinished(true);
    outcome_.stopped = true;
    return outcome_;
}

CarvingOutcome ScanPass::ending() {
    prefetcher_.drain();
    inFlight_ = false;
    while (!pending_.empty()) {
        PendingFile& file = pending_.front();
        if (file.walker ? !finishWalked(file, file.size) : !finish(file)) return failed();
        pending_.pop_front();
    }
    reader_.close();
    if (!confirmFinished(true)) return failed();
    return outcome_;
}

// Stop or Cancel Searching. Files still pending are
// finished and saved with the bytes read so far, up to the end of the
// sector being scanned.
CarvingOutcome ScanPass::stopping(std::size_t stoppedAt, std::size_t length) {
    prefetcher_.drain();
    inFlight_ = false;
    reader_.close();
    if (outcome_.failure) return failed();
    outcome_.stopped = true;
    const std::size_t end = std::min(length, stoppedAt + kSectorSize);
    while (!pending_.empty()) {
        PendingFile& file = pending_.front();
        feedTo(file, end);
        if (end > file.startOffset && !give(file, block_ + file.startOffset, end - file.startOffset))
            return failed();
        if (file.walker ? !finishWalked(file, file.size) : !finish(file)) return failed();
        pending_.pop_front();
    }
    if (!confirmFinished(true)) return failed();
    return outcome_;
}

void ScanPass::prepareProgress() {
    span_ = job_.lastSector - job_.firstSector;
    rangeMode_ = span_ < 2147483647ULL;
    position_ = 0;
    lastPercent_ = 0;
    if (rangeMode_) {
        context_.progress.progressRange(span_);
        context_.progress.progressValue(0);
    } else {
        context_.progress.progressPercent(0);
    }
}

void ScanPass::stepProgress(std::uint64_t current) {
    if (rangeMode_) {
        position_ = std::min<std::uint64_t>(position_ + stepSectors_, span_);
        context_.progress.progressValue(position_);
        return;
    }
    const auto percent = static_cast<int>(static_cast<unsigned __int128>(current - job_.firstSector) * 100 / span_);
    if (percent > lastPercent_) {
        lastPercent_ = percent;
        context_.progress.progressPercent(percent);
    }
}

}  // namespace vantorell
