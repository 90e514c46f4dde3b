#include "carving/CarvingScan.h"

#include "carving/FormatEnds.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <limits>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "carving/CaptureDate.h"
#include "carving/CarvedFileQueue.h"
#include "carving/DefinitionFile.h"
#include "common/FileTypes.h"
#include "common/Progress.h"
#include "common/Prompt.h"
#include "common/Text.h"
#include "storage/DirectReader.h"
#include "storage/SectorReader.h"
#include "storage/SplitRead.h"

namespace vantorell {

namespace fs = std::filesystem;

std::string PassStatusText(CarvingMode mode, CarvingPass pass) {
    const bool general = pass == CarvingPass::General;
    if (mode == CarvingMode::Photo)
        return general ? "(Currently performing Search based on:  General Recovery Procedure)"
                       : "(Currently performing Search based on:  Thorough Scanning Algorithm)";
    return general ? "(Searching files based on:  General " + ModeWord(mode) + " Recovery Procedure)"
                   : "(Searching files based on:  Thorough " + ModeWord(mode) + " Scanning Algorithm)";
}

namespace {

constexpr std::size_t kBlockBytes = kCarvingBlockBytes;
constexpr std::uint64_t kSectorsPerBlock = kBlockBytes / kSectorSize;
// Read failures closer than this many sectors to the end of the range are
// skipped without asking.
constexpr std::uint64_t kSilentSkipSectors = 262144;

// A pending file's file on disk. A file written by the writer thread (with a
// queue) goes through it from its creation to its end: handed over to be
// closed or removed, never destroyed on the pass's thread. A file without a
// queue is written by the pass itself.
struct QueuedWriter {
    CarvedFileQueue* queue = nullptr;
    std::unique_ptr<CarvedFileWriter> file;

    QueuedWriter() = default;
    QueuedWriter(QueuedWriter&& other) noexcept = default;
    QueuedWriter& operator=(QueuedWriter&& other) = delete;
    ~QueuedWriter() { discard(); }

    void discard() {
        if (file && queue)
            queue->discard(std::move(file));
        else
            file.reset();  // removes the file
    }
};

struct PendingFile {
    // The six fields of a pending file.
    std::string extension;        // with its separator
    std::string maxSize;          // as written in the definition
    int matchIndex = 0;           // among the hits at its sector
    std::string name;
    std::string path;             // Video/Signature: where it is being written
    std::size_t startOffset = 0;  // in the current block; 0 once past a block end

    std::uint64_t byteCount = 0;  // bytes attributed at block ends
    std::uint64_t maxBytes = 0;
    std::uint64_t firstSector = 0;
    std::uint64_t size = 0;       // bytes given to the file so far
    std::vector<unsigned char> content;  // Photo: the picture while pending
    QueuedWriter writer;                 // the file on disk while pending

    std::uint64_t startByte = 0;             // on the device
    std::unique_ptr<FormatWalker> walker;    // follows the file's format to its end
    bool damaged = false;
    bool spilled = false;  // Photo: a picture held in memory that went to disk at the memory cap
};

// A finished file waiting to be reported.
struct FinishedFile {
    CarvedFile carved;
    std::string extension;  // with its separator
    bool stopping = false;  // finished during a stop
    bool queued = false;    // closed by the writer thread: reported once it says how
};

// Records by (offset index, first byte), in record-list order.
struct SignatureLookup {
    std::vector<std::int32_t> offsets;
    std::vector<std::array<std::vector<std::uint32_t>, 256>> buckets;
    std::vector<std::array<bool, 256>> any;  // a bucket holds records: one byte tells

    explicit SignatureLookup(const DefinitionSet& set)
        : offsets(set.offsets), buckets(set.offsets.size()), any(set.offsets.size()) {
        for (std::uint32_t r = 0; r < set.records.size(); ++r) {
            const auto& record = set.records[r];
            if (record.signatureLength <= 0 || record.signatureLength > kMaxSignatureBytes) continue;
            const auto at = std::find(offsets.begin(), offsets.end(), record.offset);
            if (at == offsets.end()) continue;
            const auto k = static_cast<std::size_t>(at - offsets.begin());
            buckets[k][record.firstByte & 0xFF].push_back(r);
            any[k][record.firstByte & 0xFF] = true;
        }
    }
};

// Reads the next block on a thread of its own while the current one is
// scanned, so that the device is never idle during the scan and the writes.
class BlockPrefetcher {
public:
    explicit BlockPrefetcher(DirectReader& reader)
        : reader_(reader), thread_([this](std::stop_token stop) { loop(stop); }) {}
    ~BlockPrefetcher() { drain(); }

    void start(std::uint64_t sector, unsigned char* buffer) {
        std::lock_guard lock(mutex_);
        sector_ = sector;
        buffer_ = buffer;
        state_ = State::Requested;
        wake_.notify_all();
    }
    // The result of the read started last.
    std::optional<std::size_t> wait() {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return state_ == State::Done; });
        state_ = State::Idle;
        return result_;
    }
    // Waits for a read in flight, if any, and forgets it.
    void drain() {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return state_ != State::Requested; });
        state_ = State::Idle;
    }

private:
    enum class State { Idle, Requested, Done };

    void loop(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        while (wake_.wait(lock, stop, [this] { return state_ == State::Requested; })) {
            const std::uint64_t sector = sector_;
            unsigned char* buffer = buffer_;
            lock.unlock();
            const auto got = reader_.read(sector, buffer, kBlockBytes);
            lock.lock();
            result_ = got;
            state_ = State::Done;
            wake_.notify_all();
        }
    }

    DirectReader& reader_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    State state_ = State::Idle;
    std::uint64_t sector_ = 0;
    unsigned char* buffer_ = nullptr;
    std::optional<std::size_t> result_;
    std::jthread thread_;  // last: stopped and joined first
};

class Pass {
public:
    Pass(const CarvingJob& job, CarvingContext& context)
        : job_(job), context_(context), set_(*job.definitions), lookup_(set_) {
        for (const auto& record : set_.records) {
            std::vector<unsigned char> bytes;
            for (int i = 0; i < record.signatureLength && i < kMaxSignatureBytes; ++i)
                bytes.push_back(static_cast<unsigned char>(record.signature[static_cast<std::size_t>(i)]));
            signatures_.push_back(std::move(bytes));
        }
    }

    CarvingOutcome run() {
        ProgressSink& progress = context_.progress;
        progress.totalText(Format("sectors scanned of total %llu", static_cast<unsigned long long>(job_.lastSector)));
        progress.counterText(Format("%llu", static_cast<unsigned long long>(job_.firstSector)));
        progress.statusText(PassStatusText(job_.mode, job_.pass));
        pending_.clear();
        heldBytes_ = 0;
        pendingFlag_ = false;
        if (job_.mode != CarvingMode::Photo && set_.records.empty()) return outcome_;
        prepareProgress();
        if (job_.mode == CarvingMode::Photo && context_.photoTypes) context_.photoTypes->preparePass();
        pictureCounter_ = 0;
        inMemory_ = job_.mode == CarvingMode::Photo && context_.thumbnails != nullptr;
        if (job_.everyByte) prepareAnchors();
        stepSectors_ = kSectorsPerBlock - overlapSectors();
        continueNumbering();
        (void)reader_.open(context_.devices, job_.devicePath);  // a failure shows at the first block
        const auto entry = context_.devices.find(job_.devicePath);
        readAhead_ = job_.readAhead == ReadAhead::Always ||
                     (job_.readAhead == ReadAhead::Auto && entry && entry->kind == DeviceKind::BlockDevice);
        for (auto& buffer : ring_) buffer.assign(kBlockBytes, 0);

        std::uint64_t current = job_.firstSector;
        while (current <= job_.lastSector) {
            if (stopRequested()) return stopping(0, 0);
            std::size_t length = 0;
            switch (readBlock(current, length)) {
                case Read::Cancelled: return stopping(0, 0);
                case Read::Skip: break;
                case Read::EndOfDevice: return ending();
                case Read::Scan: {
                    ++outcome_.blocksRead;
                    progress.counterText(Format("%llu", static_cast<unsigned long long>(current)));
                    std::size_t stoppedAt = 0;
                    const std::size_t owned = ownedBytes(current, length);
                    if (!scanBlock(current, length, owned, stoppedAt)) return stopping(stoppedAt, owned);
                    if (!blockEnd(owned) || !confirmFinished()) return failed();
                    stepProgress(current);
                    break;
                }
            }
            leaveBlock();
            if (current > std::numeric_limits<std::uint64_t>::max() - stepSectors_) break;
            current += stepSectors_;
        }
        return ending();
    }

private:
    enum class Read { Scan, Skip, Cancelled, EndOfDevice };

    bool stopRequested() const { return context_.stop.stop_requested() || outcome_.stopped; }

    // The media prompt; true for Retry and Continue.
    bool askRetry() {
        if (retryApplied_) return true;
        const PromptAnswer answer = context_.prompt.choose("Message", kMediaPromptText,
                                                           {kMediaPromptCancel, kMediaPromptRetry}, kMediaPromptApply);
        if (answer.button != 1) return false;
        if (answer.applyToAll) retryApplied_ = true;
        return true;
    }

    // Reads the block at `sector` into the buffer, with the media prompt on failure.
    Read readBlock(std::uint64_t sector, std::size_t& length) {
        std::optional<std::size_t> got;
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
    unsigned char* acquireSlot(std::size_t& slot, std::size_t busy) {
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
    void leaveBlock() {
        releasedAt_[blockSlot_] = queue_.submitted();
        leftAt_[blockSlot_] = ++blocksLeft_;
        queue_.flush();
    }

    // Opens the device again and reads once more; a block that still cannot be
    // read is scanned as zeros.
    Read retryRead(std::uint64_t sector, std::size_t& length) {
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

    // A byte-by-byte search reads its blocks overlapping by this many
    // sectors: a signature that starts near a block's end is found whole,
    // with the bytes of the next block behind it.
    std::uint64_t overlapSectors() const {
        if (!job_.everyByte) return 0;
        std::size_t reach = 0;  // from a file's start to the end of its signature
        for (const auto& anchor : anchors_)
            for (const auto& use : anchor.uses) reach = std::max(reach, use.offset - 1 + signatures_[use.record].size());
        const std::uint64_t sectors = reach > 1 ? (reach - 1 + kSectorSize - 1) / kSectorSize : 0;
        return std::min<std::uint64_t>(sectors, kSectorsPerBlock / 2);
    }

    // The bytes of a block that belong to it: without the overlap that the
    // next block reads again.
    std::size_t ownedBytes(std::uint64_t blockSector, std::size_t length) const {
        const std::size_t step = static_cast<std::size_t>(stepSectors_) * kSectorSize;
        const bool lastBlock = job_.lastSector < stepSectors_ || blockSector > job_.lastSector - stepSectors_;
        return lastBlock ? length : std::min(length, step);
    }

    // Scans the sectors of one block (every byte of it in a byte-by-byte
    // search): files that start in its first `owned` bytes. False when a stop
    // was seen; `stoppedAt` is then the block offset of the sector being
    // scanned.
    bool scanBlock(std::uint64_t blockSector, std::size_t length, std::size_t owned, std::size_t& stoppedAt) {
        const unsigned char* block = block_;
        length_ = owned;
        if (job_.everyByte) return scanEveryByte(blockSector, length, stoppedAt);
        const std::size_t step = kSectorSize;
        for (std::size_t o = 0; o < length; o += step) {
            if (o % kSectorSize == 0) {
                stoppedAt = o;
                if (stopRequested()) return false;
            }
            int hitCount = 0;
            for (std::size_t k = 0; k < lookup_.offsets.size(); ++k) {
                const std::int32_t w = lookup_.offsets[k];
                if (w < 1) continue;
                const std::size_t p = o + static_cast<std::size_t>(w) - 1;
                if (p >= length || !lookup_.any[k][block[p]]) continue;
                const auto& bucket = lookup_.buckets[k][block[p]];
                for (const std::uint32_t r : bucket) {
                    const auto& signature = signatures_[r];
                    if (p + signature.size() > length) continue;
                    if (std::memcmp(block + p, signature.data(), signature.size()) != 0) continue;
                    if (!hit(set_.records[r], blockSector, o, hitCount)) return false;
                }
            }
        }
        return true;
    }

    // Byte by byte: each record is looked for by the rarest-looking byte of
    // its signature (memchr), then compared whole; the hits are handled in
    // the order of their files' starts.
    bool scanEveryByte(std::uint64_t blockSector, std::size_t length, std::size_t& stoppedAt) {
        std::vector<EveryByteHit>& found = everyByteHits_;
        found.clear();
        const unsigned char* block = block_;
        for (const auto& anchor : anchors_) {
            for (std::size_t at = 0; at < length;) {
                const void* next = std::memchr(block + at, anchor.byte, length - at);
                if (!next) break;
                const auto p = static_cast<std::size_t>(static_cast<const unsigned char*>(next) - block);
                at = p + 1;
                for (const auto& use : anchor.uses) {
                    const auto& signature = signatures_[use.record];
                    if (p < use.index + use.offset - 1) continue;
                    const std::size_t start = p - use.index - (use.offset - 1);
                    if (start >= length_) continue;  // the next block's
                    const std::size_t sig = start + use.offset - 1;
                    if (sig + signature.size() > length) continue;
                    if (std::memcmp(block + sig, signature.data(), signature.size()) != 0) continue;
                    found.push_back({start, use.offsetIndex, use.record});
                }
            }
        }
        std::sort(found.begin(), found.end(), [](const EveryByteHit& a, const EveryByteHit& b) {
            if (a.start != b.start) return a.start < b.start;
            if (a.offsetIndex != b.offsetIndex) return a.offsetIndex < b.offsetIndex;
            return a.record < b.record;
        });
        std::size_t current = SIZE_MAX;
        int hitCount = 0;
        for (const auto& f : found) {
            stoppedAt = f.start / kSectorSize * kSectorSize;
            if (stopRequested()) return false;
            if (f.start != current) {
                current = f.start;
                hitCount = 0;
            }
            if (!hit(set_.records[f.record], blockSector, f.start, hitCount)) return false;
        }
        stoppedAt = length_ > 0 ? (length_ - 1) / kSectorSize * kSectorSize : 0;
        return !stopRequested();
    }

    // Per distinct anchor byte, the records that look for it and where.
    void prepareAnchors() {
        anchors_.clear();
        for (std::size_t k = 0; k < lookup_.offsets.size(); ++k) {
            if (lookup_.offsets[k] < 1) continue;
            for (int b = 0; b < 256; ++b)
                for (const std::uint32_t r : lookup_.buckets[k][static_cast<std::size_t>(b)]) {
                    const auto& signature = signatures_[r];
                    // The first byte that is neither 00 nor FF (common in any data), else the first.
                    std::size_t index = 0;
                    for (std::size_t i = 0; i < signature.size(); ++i)
                        if (signature[i] != 0x00 && signature[i] != 0xFF) {
                            index = i;
                            break;
                        }
                    const unsigned char byte = signature[index];
                    auto it = std::find_if(anchors_.begin(), anchors_.end(), [&](const Anchor& a) { return a.byte == byte; });
                    if (it == anchors_.end()) {
                        anchors_.push_back({byte, {}});
                        it = anchors_.end() - 1;
                    }
                    it->uses.push_back({r, k, index, static_cast<std::size_t>(lookup_.offsets[k])});
                }
        }
    }

    // A signature whose file starts at block offset `o`.
    bool hit(const CarvingDefinition& record, std::uint64_t blockSector, std::size_t o, int& hitCount) {
        const std::uint64_t startByte = blockSector * kSectorSize + o;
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
    static std::uint64_t filePosition(const PendingFile& file, std::size_t o) {
        return file.size + (o > file.startOffset ? o - file.startOffset : 0);
    }

    // Lets the walker of a file see its bytes up to block offset `o`.
    void feedTo(PendingFile& file, std::size_t o) {
        if (!file.walker || file.walker->state() != WalkState::Running) return;
        const std::uint64_t target = filePosition(file, o);
        const std::uint64_t fed = file.walker->fed();
        if (target <= fed || fed < file.size) return;
        const std::size_t from = file.startOffset + static_cast<std::size_t>(fed - file.size);
        file.walker->feed(block_ + from, static_cast<std::size_t>(target - fed));
    }

    // Ends a walked file where its format says, the file cut at `cut` (a file
    // position) if its walk is still running.
    bool finishWalked(PendingFile& file, std::uint64_t cut) {
        const auto end = file.walker->endAt(cut);
        if (end.rejected) {
            ++outcome_.rejected;
            drop(file);
            return true;
        }
        file.damaged = end.damaged;
        if (end.bytes > file.size) {
            const std::size_t available = length_ > file.startOffset ? length_ - file.startOffset : 0;
            const auto bytes = static_cast<std::size_t>(std::min<std::uint64_t>(end.bytes - file.size, available));
            if (!give(file, block_ + file.startOffset, bytes, true)) return false;
        } else if (end.bytes < file.size && !cutBack(file, end.bytes)) {
            return false;
        }
        return finish(file);
    }

    // Bytes given past the file's end go again.
    bool cutBack(PendingFile& file, std::uint64_t bytes) {
        file.size = bytes;
        if (held(file)) {
            heldBytes_ -= file.content.size() - static_cast<std::size_t>(bytes);
            file.content.resize(static_cast<std::size_t>(bytes));
            return true;
        }
        if (file.writer.queue) {
            queue_.truncate(*file.writer.file, bytes);
        } else if (auto status = file.writer.file->truncate(bytes); !status) {
            return fail(status.error());
        }
        return true;
    }

    // A file that turned out to be none (or too small): nothing of it is kept.
    void drop(PendingFile& file) {
        if (held(file))
            release(file);
        else
            file.writer.discard();
    }

    // A picture is held in memory while pending, unless it went to disk.
    bool held(const PendingFile& file) const { return inMemory_ && !file.spilled; }

    void release(PendingFile& file) {
        heldBytes_ -= std::min(heldBytes_, file.content.size());
        keepSpareBuffer(std::move(file.content));
    }

    // Past the memory cap a held picture goes to disk, where it is finished
    // like a picture nobody shows (without its thumbnail).
    bool spill(PendingFile& file) {
        const std::string folder = context_.photoTypes ? context_.photoTypes->folderOf(file.extension)
                                                       : (file.extension.empty() ? std::string() : file.extension.substr(1));
        for (int attempt = 0;; ++attempt) {
            file.path = CarvedFilePath(job_.destination, job_.mode, job_.pass, folder, file.name);
            auto status = create(file);
            if (status) break;
            if (status.error().code != ErrorCode::Exists || attempt >= kNameAttempts) return fail(status.error());
            file.name = MakeNumberedName(job_.pass == CarvingPass::General ? "GNDR" : "THDR", file.extension, "",
                                         ++pictureCounter_);
        }
        // Written here: nothing of the file was queued yet.
        if (auto status = file.writer.file->append(file.content.data(), file.content.size()); !status)
            return fail(status.error());
        release(file);
        file.spilled = true;
        ++outcome_.spilled;
        return true;
    }

    bool open(const CarvingDefinition& record, std::uint64_t startByte, std::size_t o, int matchIndex,
              std::unique_ptr<FormatWalker> walker) {
        // However many records of the definition files start a file at one
        // place, only so many files are written at once (each holds an open
        // file): the rest of the matches are passed over.
        if (pending_.size() >= kMaxFilesAtOnce) return true;
        PendingFile file;
        file.extension = record.extension;
        file.maxSize = record.maxSize;
        // Checked when the definitions were loaded; capped again for sets built otherwise.
        file.maxBytes = std::min<std::uint64_t>(ParseUint64(record.maxSize), kMaxCarvedFileBytes);
        file.matchIndex = matchIndex;
        file.startOffset = o;
        file.firstSector = startByte / kSectorSize;
        file.startByte = startByte;
        file.walker = std::move(walker);
        const std::string bare = ToUpper(file.extension.empty() ? std::string() : file.extension.substr(1));
        if (job_.mode == CarvingMode::Photo) {
            const char* prefix = job_.pass == CarvingPass::General ? "GNDR" : "THDR";
            if (inMemory_) {
                file.name = MakeNumberedName(prefix, file.extension, "", ++pictureCounter_);
                file.content = takeSpareBuffer(file.maxBytes);
            } else {
                // Nobody shows the picture: it goes to disk as it is read.
                const std::string type = file.extension.empty() ? std::string() : file.extension.substr(1);
                const std::string folder =
                    context_.photoTypes ? context_.photoTypes->folderOf(file.extension) : type;
                for (int attempt = 0;; ++attempt) {
                    file.name = MakeNumberedName(prefix, file.extension, "", ++pictureCounter_);
                    file.path = CarvedFilePath(job_.destination, job_.mode, job_.pass, folder, file.name);
                    auto status = create(file);
                    if (status) break;
                    if (status.error().code != ErrorCode::Exists || attempt >= kNameAttempts)
                        return fail(status.error());
                }
            }
        } else {
            if (context_.results && context_.results->types.find(bare) < 0) {
                context_.results->types.addRow(bare);
                continueNumbering(context_.results->types.rows.back());
            }
            const std::string folder = context_.results ? context_.results->types.folderOf(bare) : ToUpper(bare);
            // A name already taken in the folder (an earlier run) is skipped.
            for (int attempt = 0;; ++attempt) {
                const std::uint64_t number =
                    context_.results ? context_.results->types.nextNumber(bare) : ++pictureCounter_;
                file.name = MakeNumberedName(bare, bare, "", number);
                file.path = CarvedFilePath(job_.destination, job_.mode, job_.pass, folder, file.name);
                auto status = create(file);
                if (status) break;
                if (status.error().code != ErrorCode::Exists || attempt >= kNameAttempts) return fail(status.error());
            }
        }
        pending_.push_back(std::move(file));
        return true;
    }

    // Adds bytes to a pending file: to its picture, or to its file on disk.
    // `last`: the file is finished right after (its bytes go out at once).
    bool give(PendingFile& file, const unsigned char* data, std::size_t bytes, bool last = false) {
        file.size += bytes;
        if (held(file) && heldBytes_ + bytes > job_.pendingMemoryBytes && !spill(file)) return false;
        if (held(file)) {
            file.content.insert(file.content.end(), data, data + bytes);
            heldBytes_ += bytes;
            return true;
        }
        if (file.writer.queue) {
            queue_.append(*file.writer.file, data, bytes, last);
        } else if (auto status = file.writer.file->append(data, bytes, last); !status) {
            return fail(status.error());
        }
        return true;
    }

    bool blockEnd(std::size_t length) {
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

    bool finish(PendingFile& file) {
        if (file.size < job_.minSize) {
            ++outcome_.tooSmall;
            drop(file);
            return true;
        }
        if (file.damaged) ++outcome_.damaged;
        FinishedFile done;
        done.stopping = stopRequested();
        done.extension = file.extension;
        CarvedFile& carved = done.carved;
        carved.damaged = file.damaged;
        carved.type = file.extension.empty() ? std::string() : file.extension.substr(1);
        if (job_.mode != CarvingMode::Photo) carved.type = ToUpper(carved.type);
        carved.name = file.name;
        carved.pass = job_.pass;
        carved.firstSector = file.firstSector;
        carved.firstByte = file.startByte;
        carved.bytes = file.size;
        if (!held(file)) {
            carved.path = file.path;
            if (file.writer.queue) {
                // Reported once the writer thread has closed it.
                queue_.close(std::move(file.writer.file));
                done.queued = true;
            } else if (auto status = file.writer.file->close(); !status) {
                return fail(status.error());
            }
            // After the files finished before it.
            finished_.push_back(std::move(done));
            return confirmFinished();
        }
        const std::string folder = context_.photoTypes ? context_.photoTypes->folderOf(file.extension) : carved.type;
        for (int attempt = 0;; ++attempt) {
            carved.path = CarvedFilePath(job_.destination, job_.mode, job_.pass, folder, file.name);
            auto status = WriteWholeFile(carved.path, file.content.data(), file.content.size(), job_.destination);
            if (status) break;
            if (status.error().code != ErrorCode::Exists || attempt >= kNameAttempts) return fail(status.error());
            file.name = MakeNumberedName(job_.pass == CarvingPass::General ? "GNDR" : "THDR", file.extension, "",
                                         ++pictureCounter_);
            carved.name = file.name;
        }
        // Files finished before it (spilled to disk) are reported first.
        if (!finished_.empty() && !confirmFinished(true)) return false;
        nameByDate(carved);
        file.name = carved.name;
        report(done);
        if (!done.stopping && context_.thumbnails) context_.thumbnails->addThumbnail(file.content, file.name, carved.path);
        release(file);
        announce(done);
        return true;
    }

    // A picture or video on disk named after the date it was taken, where
    // its metadata holds one.
    void nameByDate(CarvedFile& carved) {
        if (!job_.nameByDate || carved.path.empty()) return;
        const FileKind kind = FileKindOf(carved.name);
        if (kind != FileKind::Picture && kind != FileKind::Video) return;
        const auto renamed = RenameByCaptureDate(carved.path);
        if (!renamed) return;
        carved.path = *renamed;
        carved.name = fs::path(*renamed).filename().string();
    }

    // A finished file in the tables of its pass.
    void report(FinishedFile& done) {
        CarvedFile& carved = done.carved;
        if (job_.mode == CarvingMode::Photo) {
            if (context_.photoTypes) context_.photoTypes->countFinished(done.extension);
            carved.listed = !done.stopping;
        } else if (context_.results) {
            if (job_.pass == CarvingPass::General) ++context_.results->generalCounter;
            carved.listed = context_.results->finishCarvedFile(carved.type, carved.name, carved.path, job_.pass,
                                                               done.stopping);
        }
    }

    void announce(const FinishedFile& done) {
        ++outcome_.filesFinished;
        if (context_.observer) context_.observer->fileCarved(done.carved);
    }

    // Reports the files the writer thread has closed since the last call, in
    // the order they were finished (`wait`: all of them, once it is done).
    // False after a failure to save, which stops the pass.
    bool confirmFinished(bool wait = false) {
        if (wait) queue_.drain();
        for (const bool closed : queue_.takeClosed()) closedByQueue_.push_back(closed);
        while (!finished_.empty()) {
            FinishedFile& done = finished_.front();
            if (done.queued) {
                if (closedByQueue_.empty()) break;
                // A file the writer thread could not save stopped the pass there.
                if (!closedByQueue_.front()) saveFailed_ = true;
                closedByQueue_.pop_front();
            } else if (saveFailed_) {
                // Written by the pass after that point: it goes as well.
                ::unlink(done.carved.path.c_str());
            }
            if (!saveFailed_) {
                nameByDate(done.carved);
                report(done);
                announce(done);
            }
            finished_.pop_front();
        }
        if (const auto failure = queue_.failure()) return fail(*failure);
        return true;
    }

    // A new file on disk for a pending file, at its path. The writer thread
    // writes it, unless it is far behind (it does not get the processor it
    // needs): the pass then writes the file itself, as if it were alone.
    Status create(PendingFile& file) {
        const std::uint64_t done = queue_.completed();
        std::size_t held = 0;  // blocks the writer thread still needs
        for (const std::uint64_t mark : releasedAt_) held += mark > done ? 1 : 0;
        file.writer.queue = held < kInlineWhenBehind ? &queue_ : nullptr;
        if (!file.writer.file) file.writer.file = std::make_unique<CarvedFileWriter>();
        return file.writer.file->create(file.path, job_.destination);
    }

    // Numbers go on after the highest already in the output folders, so that a
    // second run into the same destination keeps the files of the first.
    void continueNumbering() {
        if (job_.mode == CarvingMode::Photo) {
            const std::string prefix = job_.pass == CarvingPass::General ? "GNDR" : "THDR";
            const fs::path passFolder = fs::path(CarvedFilePath(job_.destination, job_.mode, job_.pass, "x", "x"))
                                            .parent_path()
                                            .parent_path();
            std::error_code error;
            fs::directory_iterator it(passFolder, error), end;
            for (; !error && it != end; it.increment(error))
                if (it->is_directory(error))
                    pictureCounter_ = std::max(pictureCounter_, HighestNumberedName(it->path().string(), prefix, ""));
            return;
        }
        if (!context_.results) {
            pictureCounter_ = 0;
            return;
        }
        for (auto& row : context_.results->types.rows) continueNumbering(row);
    }

    void continueNumbering(FileTypesTable::Row& row) {
        const std::string& type = row[kTypeColumn];
        std::uint64_t highest = ParseUint64(row[kLastNumberColumn]);
        for (const CarvingPass pass : {CarvingPass::General, CarvingPass::Thorough}) {
            const std::string folder =
                fs::path(CarvedFilePath(job_.destination, job_.mode, pass, row[kFolderColumn], "x")).parent_path();
            highest = std::max(highest, HighestNumberedName(folder, type, type));
        }
        row[kLastNumberColumn] = std::to_string(highest);
    }

    // Picture buffers are reused: a fresh buffer per picture would be faulted
    // in page by page and copied on every growth.
    std::vector<unsigned char> takeSpareBuffer(std::uint64_t maxBytes) {
        std::vector<unsigned char> buffer;
        // Most pictures fit a few MiB: room for them up front spares the copies
        // of a growing buffer.
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(maxBytes + kBlockBytes, kFirstPictureBytes));
        if (!spare_.empty()) {
            buffer = std::move(spare_.back());
            spare_.pop_back();
            spareBytes_ -= buffer.capacity();
            buffer.clear();
        }
        buffer.reserve(std::max(wanted, kBlockBytes));
        return buffer;
    }

    void keepSpareBuffer(std::vector<unsigned char> buffer) {
        if (spareBytes_ + buffer.capacity() > kSpareBufferBytes) return;  // freed here
        spareBytes_ += buffer.capacity();
        spare_.push_back(std::move(buffer));
    }

    bool fail(const Error& error) {
        if (!outcome_.failure) {
            outcome_.failure = error;
            context_.prompt.message(error.message);
        }
        outcome_.stopped = true;
        return false;
    }

    // A save failure: the pending files are dropped, the pass ends stopped.
    CarvingOutcome failed() {
        prefetcher_.drain();
        inFlight_ = false;
        pending_.clear();
        heldBytes_ = 0;
        pendingFlag_ = false;
        reader_.close();
        // The files closed before the failure stay and are reported.
        (void)confirmFinished(true);
        outcome_.stopped = true;
        return outcome_;
    }

    CarvingOutcome ending() {
        prefetcher_.drain();
        inFlight_ = false;
        while (!pending_.empty()) {
            PendingFile& file = pending_.front();
            if (file.walker ? !finishWalked(file, file.size) : !finish(file)) return failed();
            pending_.pop_front();
        }
        pendingFlag_ = false;
        reader_.close();
        if (!confirmFinished(true)) return failed();
        return outcome_;
    }

    // Stop or Cancel Searching. Files still pending are
    // finished and saved with the bytes read so far, up to the end of the
    // sector being scanned.
    CarvingOutcome stopping(std::size_t stoppedAt, std::size_t length) {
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
        pendingFlag_ = false;
        if (!confirmFinished(true)) return failed();
        return outcome_;
    }

    void prepareProgress() {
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

    void stepProgress(std::uint64_t current) {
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

    const CarvingJob& job_;
    CarvingContext& context_;
    const DefinitionSet& set_;
    SignatureLookup lookup_;
    std::vector<std::vector<unsigned char>> signatures_;
    DirectReader reader_;
    // Blocks are read into a ring: the writer thread writes from a block while
    // the pass scans the next ones.
    static constexpr std::size_t kRingBlocks = 16;
    std::array<std::vector<unsigned char>, kRingBlocks> ring_;
    static constexpr std::size_t kNoSlot = SIZE_MAX;
    // The writer thread this many blocks behind: new files are written by the pass.
    static constexpr std::size_t kInlineWhenBehind = kRingBlocks / 2;
    std::array<std::uint64_t, kRingBlocks> releasedAt_{};  // writer commands to wait for before reuse
    std::array<std::uint64_t, kRingBlocks> leftAt_{};      // when the pass left the block in it
    std::uint64_t blocksLeft_ = 0;
    std::size_t blockSlot_ = 0;       // the slot of the block being scanned
    std::size_t inFlightSlot_ = 0;    // the slot of the block being read ahead
    unsigned char* block_ = nullptr;  // the block being scanned
    bool readAhead_ = false;
    bool inFlight_ = false;
    std::uint64_t inFlightSector_ = 0;
    BlockPrefetcher prefetcher_{reader_};  // after the reader and the ring: goes first
    CarvedFileQueue queue_;                // after the ring, before the pending files
    std::list<PendingFile> pending_;
    std::deque<FinishedFile> finished_;    // not reported yet: some wait for their close
    std::deque<bool> closedByQueue_;       // outcomes of the queued closes not matched yet
    bool saveFailed_ = false;              // a queued file could not be saved
    static constexpr int kNameAttempts = 100000;
    static constexpr std::size_t kProbeBytes = 4096;  // seen of a header before it opens a file
    static constexpr std::size_t kPeekBytes = 64;     // read on at an element boundary
    // Files inside files stay pending beside their container up to this many
    // (crafted nesting must not hold open files and memory without bound).
    static constexpr std::size_t kMaxPendingFiles = 64;
    // Pending files of any kind, each with its file open.
    static constexpr std::size_t kMaxFilesAtOnce = 256;
    std::size_t length_ = 0;                          // bytes of the current block its files are given
    std::uint64_t stepSectors_ = kSectorsPerBlock;    // from one block to the next
    bool inMemory_ = false;                           // Photo with thumbnails: pictures held until finished
    struct AnchorUse {
        std::uint32_t record;
        std::size_t offsetIndex;
        std::size_t index;   // of the anchor byte in the signature
        std::size_t offset;  // the record's 1-based offset
    };
    struct Anchor {
        unsigned char byte;
        std::vector<AnchorUse> uses;
    };
    std::vector<Anchor> anchors_;
    struct EveryByteHit {
        std::size_t start;
        std::size_t offsetIndex;
        std::uint32_t record;
    };
    std::vector<EveryByteHit> everyByteHits_;
    static constexpr std::size_t kSpareBufferBytes = 32u << 20;
    static constexpr std::size_t kFirstPictureBytes = 8u << 20;
    std::vector<std::vector<unsigned char>> spare_;
    std::size_t heldBytes_ = 0;  // bytes of the pictures held in memory
    std::size_t spareBytes_ = 0;
    bool pendingFlag_ = false;
    bool retryApplied_ = false;
    std::uint64_t pictureCounter_ = 0;
    std::uint64_t span_ = 0;
    std::uint64_t position_ = 0;
    bool rangeMode_ = true;
    int lastPercent_ = 0;
    CarvingOutcome outcome_;
};

}  // namespace

CarvingOutcome CarvingScan(const CarvingJob& job, CarvingContext& context) {
    static const DefinitionSet kEmpty;
    CarvingJob checked = job;
    if (!checked.definitions) checked.definitions = &kEmpty;
    return Pass(checked, context).run();
}

}  // namespace vantorell
