#pragma once
// One carving pass over a sector range (see CarvingScan.h), for the files of
// the carving library only. Its parts live by concern:
//   ScanPass.cpp     the block loop: a signature opens a file, block ends
//                    give the files their bytes, the end, a stop
//   ScanReading.cpp  reading the blocks: the ring, the reader thread, the
//                    media prompt, split reads around bad sectors
//   ScanFiles.cpp    the carved files: names, memory or disk, finishing,
//                    reporting in order
// The General pass notes the blocks the Thorough pass has to read again
// (see ThoroughBlocks); the Thorough pass reads only those, and the blocks
// its files run through.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "carving/BlockPrefetcher.h"
#include "carving/CarvedFileQueue.h"
#include "carving/CarvingScan.h"
#include "carving/SignatureSearch.h"
#include "carving/formats/FormatWalker.h"
#include "storage/DirectReader.h"

namespace vantorell {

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

class ScanPass {
public:
    ScanPass(const CarvingJob& job, CarvingContext& context);

    CarvingOutcome run();

    // Asked by the signature search at every sector, told of every match.
    bool stopped() const { return stopRequested(); }
    bool hit(std::uint32_t record, std::size_t start, int& hitCount);

private:
    enum class Read { Scan, Skip, Cancelled, EndOfDevice };

    bool stopRequested() const { return context_.stop.stop_requested() || outcome_.stopped; }

    // --- the block loop (ScanPass.cpp)
    static std::uint64_t filePosition(const PendingFile& file, std::size_t o);
    void feedTo(PendingFile& file, std::size_t o);
    bool blockEnd(std::size_t length);
    CarvingOutcome failed();
    CarvingOutcome ending();
    CarvingOutcome stopping(std::size_t stoppedAt, std::size_t length);
    void prepareProgress();
    void stepProgress(std::uint64_t current);
    // Thorough pass: the block at `sector` is read (else only counted).
    bool mustRead(std::uint64_t sector) const;
    // General pass: notes the block for the Thorough pass when its search
    // finds something in it, or when it was not read cleanly.
    void noteThoroughBlock(std::uint64_t sector, std::size_t length, std::size_t owned);

    // --- reading (ScanReading.cpp)
    bool askRetry();
    Read readBlock(std::uint64_t sector, std::size_t& length);
    unsigned char* acquireSlot(std::size_t& slot, std::size_t busy);
    void leaveBlock();
    Read retryRead(std::uint64_t sector, std::size_t& length);
    std::size_t ownedBytes(std::uint64_t blockSector, std::size_t length) const;

    // --- the carved files (ScanFiles.cpp)
    bool open(const CarvingDefinition& record, std::uint64_t startByte, std::size_t o, int matchIndex,
              std::unique_ptr<FormatWalker> walker);
    bool finishWalked(PendingFile& file, std::uint64_t cut);
    bool cutBack(PendingFile& file, std::uint64_t bytes);
    void drop(PendingFile& file);
    bool held(const PendingFile& file) const { return inMemory_ && !file.spilled; }
    void release(PendingFile& file);
    bool spill(PendingFile& file);
    bool give(PendingFile& file, const unsigned char* data, std::size_t bytes, bool last = false);
    bool finish(PendingFile& file);
    void nameByDate(CarvedFile& carved);
    void report(FinishedFile& done);
    void announce(const FinishedFile& done);
    bool confirmFinished(bool wait = false);
    Status create(PendingFile& file);
    void continueNumbering();
    void continueNumbering(FileTypesTable::Row& row);
    std::vector<unsigned char> takeSpareBuffer(std::uint64_t maxBytes);
    void keepSpareBuffer(std::vector<unsigned char> buffer);
    bool fail(const Error& error);

    static constexpr std::size_t kBlockBytes = kCarvingBlockBytes;
    static constexpr std::uint64_t kSectorsPerBlock = kBlockBytes / kSectorSize;

    const CarvingJob& job_;
    CarvingContext& context_;
    const DefinitionSet& set_;
    SignatureSearch search_;
    std::optional<SignatureSearch> thoroughSearch_;  // General pass: the Thorough set's, on the same blocks
    ThoroughBlocks* notes_ = nullptr;                // General pass: where the Thorough pass must read
    const ThoroughBlocks* readOnly_ = nullptr;       // Thorough pass: the blocks it reads, beside its files'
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
    std::uint64_t blockSector_ = 0;   // its first sector
    bool readAhead_ = false;
    bool inFlight_ = false;
    bool readClean_ = false;          // the block was read whole at the first try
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
    static constexpr std::size_t kSpareBufferBytes = 32u << 20;
    static constexpr std::size_t kFirstPictureBytes = 8u << 20;
    std::vector<std::vector<unsigned char>> spare_;
    std::size_t heldBytes_ = 0;  // bytes of the pictures held in memory
    std::size_t spareBytes_ = 0;
    bool retryApplied_ = false;
    std::uint64_t pictureCounter_ = 0;
    std::uint64_t span_ = 0;
    std::uint64_t position_ = 0;
    bool rangeMode_ = true;
    int lastPercent_ = 0;
    CarvingOutcome outcome_;
};

}  // namespace vantorell
