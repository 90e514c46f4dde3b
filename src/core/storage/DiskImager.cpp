#include "storage/DiskImager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <new>

#include "common/Text.h"
#include "storage/FormatSize.h"

namespace vantorell {

namespace {

using Clock = std::chrono::steady_clock;

// Below this many sectors a failed block of the second pass is read sector
// by sector rather than halved again.
constexpr std::uint64_t kSingleSectorBelow = 64;
// The copy buffer's alignment: a page, as direct writes want.
constexpr std::size_t kBufferAlignment = 4096;
// Empty pieces of this size are left as holes in the image.
constexpr std::size_t kSparsePiece = 65536;
// The image goes to its disk while the copy runs: the writing of each run is
// started as soon as it is written, and after every stride of this many bytes
// the copy waits for the stride before it to be on the disk. At most about two
// strides wait in memory, whatever the size of the medium.
constexpr std::uint64_t kWriteBackStride = 32ull << 20;
constexpr long kFatSuperMagic = 0x4d44;
constexpr std::uint64_t kFatLargestFile = 0xFFFFFFFFull;

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string LocalTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// The copy buffer of a block of `sectors`, in whole alignment units.
std::size_t BufferBytes(std::uint32_t sectors) {
    const std::size_t bytes = static_cast<std::size_t>(std::max<std::uint32_t>(sectors, 1)) * kSectorSize;
    return (bytes + kBufferAlignment - 1) / kBufferAlignment * kBufferAlignment;
}

bool AllZero(const std::uint8_t* data, std::size_t bytes) {
    return bytes == 0 || (data[0] == 0 && std::memcmp(data, data + 1, bytes - 1) == 0);
}

// True when the file holds no data in [offset, offset + bytes): a hole, or
// past its end. False where the file system cannot tell.
bool IsHole(int fd, std::uint64_t offset, std::uint64_t bytes) {
    const off_t data = ::lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
    if (data < 0) return errno == ENXIO;
    return static_cast<std::uint64_t>(data) >= offset + bytes;
}

Error WriteError(int error) {
    const bool full = error == ENOSPC || error == EDQUOT || error == EFBIG;
    return MakeError(full ? ErrorCode::NoSpace : ErrorCode::Io,
                     std::string(full ? "The destination is full" : "Cannot write the image") + ": " +
                         std::strerror(error));
}

// Writes the image on a thread of its own, so that the source is read while
// the block before is written: two buffers take turns, one filled by a read
// while the other is written out. The image is written straight to its disk
// where the file system can (O_DIRECT): no copy into the page cache and no
// dirty pages to write back afterwards, which is most of the work of a copy
// from a fast source. Where it cannot, the page cache is used, its pages sent
// to the disk as they are written.
class ImageWriter {
public:
    ImageWriter(int fd, std::uint32_t blockSectors, bool sparse) : fd_(fd), sparse_(sparse) {
        for (auto& buffer : buffers_) {
            buffer.reset(static_cast<std::uint8_t*>(std::aligned_alloc(kBufferAlignment, BufferBytes(blockSectors))));
            if (!buffer) throw std::bad_alloc();
        }
        const int flags = ::fcntl(fd_, F_GETFL);
        direct_ = flags >= 0 && ::fcntl(fd_, F_SETFL, flags | O_DIRECT) == 0;
        thread_ = std::thread([this] { loop(); });
    }
    ~ImageWriter() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    ImageWriter(const ImageWriter&) = delete;
    ImageWriter& operator=(const ImageWriter&) = delete;

    // The buffer for the next read, once the write that used it last is
    // done; null after a write failed (finish() tells why).
    std::uint8_t* nextBuffer() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !busy_[next_] || failed_; });
        return failed_ ? nullptr : buffers_[next_].get();
    }
    // Writes the `sectors` read into the buffer of nextBuffer() at `first`;
    // the next read goes to the other buffer.
    void write(std::uint64_t first, std::size_t sectors) {
        {
            std::lock_guard lock(mutex_);
            busy_[next_] = true;
            jobs_.push_back({next_, first, sectors});
        }
        changed_.notify_all();
        next_ ^= 1;
    }
    // Waits for every write given. Fails with the first write that failed;
    // `unwritten` then receives the blocks not written (first, sectors).
    Status finish(std::vector<std::pair<std::uint64_t, std::uint64_t>>* unwritten = nullptr) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return jobs_.empty(); });
        if (!failed_) return Ok();
        if (unwritten) {
            unwritten->insert(unwritten->end(), unwritten_.begin(), unwritten_.end());
            unwritten_.clear();
        }
        return *error_;
    }

private:
    struct Job {
        int buffer;
        std::uint64_t first;
        std::size_t sectors;
    };

    void loop() {
        for (;;) {
            Job job{};
            bool skip = false;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                job = jobs_.front();
                skip = failed_;
            }
            Status written = skip ? Status(Ok()) : writeBlock(buffers_[job.buffer].get(), job.first, job.sectors);
            {
                std::lock_guard lock(mutex_);
                if (!written && !failed_) {
                    failed_ = true;
                    error_ = written.error();
                }
                if (failed_) unwritten_.emplace_back(job.first, job.sectors);
                jobs_.pop_front();
                busy_[job.buffer] = false;
            }
            changed_.notify_all();
        }
    }

    Status writeBlock(const std::uint8_t* block, std::uint64_t first, std::size_t sectors) {
        const std::size_t bytes = sectors * kSectorSize;
        const std::uint64_t offset = first * kSectorSize;
        if (!sparse_) return writeAt(offset, block, bytes);
        // Zeros need not be written where the image holds nothing yet: the
        // block goes out in pieces, the empty ones left as holes.
        for (std::size_t at = 0; at < bytes;) {
            const std::size_t piece = std::min(kSparsePiece - (offset + at) % kSparsePiece, bytes - at);
            const std::uint8_t* data = block + at;
            std::size_t run = piece;
            if (AllZero(data, piece) && IsHole(fd_, offset + at, piece)) {
                at += piece;
                continue;
            }
            // Join the non-empty pieces that follow into one write.
            while (at + run < bytes) {
                const std::size_t next = std::min(kSparsePiece, bytes - at - run);
                if (AllZero(data + run, next)) break;
                run += next;
            }
            if (auto written = writeAt(offset + at, data, run); !written) return written;
            at += run;
        }
        return Ok();
    }

    Status writeAt(std::uint64_t offset, const std::uint8_t* data, std::size_t bytes) {
        std::size_t done = 0;
        while (done < bytes) {
            const ssize_t put = ::pwrite(fd_, data + done, bytes - done, static_cast<off_t>(offset + done));
            if (put < 0) {
                if (errno == EINTR) continue;
                if (errno == EINVAL && direct_) {
                    // A piece the disk does not take directly (its sectors
                    // are larger than 512 bytes): this write and the rest go
                    // through the page cache.
                    direct_ = false;
                    const int flags = ::fcntl(fd_, F_GETFL);
                    if (flags >= 0 && ::fcntl(fd_, F_SETFL, flags & ~O_DIRECT) == 0) continue;
                    errno = EINVAL;
                }
                return WriteError(errno);
            }
            done += static_cast<std::size_t>(put);
        }
        writeBack(offset, bytes);
        return Ok();
    }

    // Through the page cache: starts the writing of [offset, offset + bytes)
    // to the disk, and after every stride waits for the stride before, so
    // that at most about two strides wait in memory.
    void writeBack(std::uint64_t offset, std::size_t bytes) {
        if (direct_ || !writeBack_ || bytes == 0) return;
        if (::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(bytes), SYNC_FILE_RANGE_WRITE) != 0) {
            writeBack_ = false;  // a file system that cannot: the sync at the map does it all
            return;
        }
        stride_.from = std::min(stride_.from, offset);
        stride_.to = std::max(stride_.to, offset + bytes);
        stride_.bytes += bytes;
        if (stride_.bytes < kWriteBackStride) return;
        if (previous_.to > previous_.from)
            (void)::sync_file_range(fd_, static_cast<off_t>(previous_.from),
                                    static_cast<off_t>(previous_.to - previous_.from),
                                    SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
        previous_ = stride_;
        stride_ = {};
    }

    struct FreeBuffer {
        void operator()(std::uint8_t* data) const { std::free(data); }
    };
    struct Span {
        std::uint64_t from = UINT64_MAX;
        std::uint64_t to = 0;
        std::uint64_t bytes = 0;
    };

    const int fd_;
    const bool sparse_;
    // The writing thread's own.
    bool direct_ = false;
    bool writeBack_ = true;
    Span stride_;    // written since the last wait
    Span previous_;  // the stride before, waited for at the end of this one
    // The reading thread's own.
    int next_ = 0;
    // Shared, under mutex_.
    std::unique_ptr<std::uint8_t[], FreeBuffer> buffers_[2];  // aligned for O_DIRECT
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> jobs_;
    bool busy_[2] = {false, false};
    bool quit_ = false;
    bool failed_ = false;
    std::optional<Error> error_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> unwritten_;
    std::thread thread_;  // last: started once the rest is there
};

class Imager {
public:
    Imager(SectorSource& source, int fd, RescueMap& map, const std::string& mapPath, const ImagingOptions& options,
           std::stop_token stop, ImagingProgress* progress)
        : source_(source), fd_(fd), map_(map), mapPath_(mapPath), options_(options), stop_(std::move(stop)),
          progress_(progress), writer_(fd, options.blockSectors, options.sparse) {
        block_ = std::max<std::uint32_t>(options.blockSectors, 1);
        maxSkip_ = options.maxSkipSectors;
        if (maxSkip_ == 0) maxSkip_ = std::clamp<std::uint64_t>(map.sectorCount() / 1000, 2048, 2097152);
        mapComments_ = options.mapComments;
        mapComments_.push_back("Start time:   " + LocalTime());
    }

    Result<ImagingEnd> run() {
        const bool splitting = map_.position.status == '/' || map_.position.status == '-' ||
                               map_.position.status == '*';
        if (!splitting && map_.count(RescueStatus::NonTried) > 0) {
            pass_ = 1;
            map_.position.status = '?';
            map_.position.pass = 1;
            const std::uint64_t start = std::min(map_.position.byte / kSectorSize, map_.sectorCount());
            // Forward from where the last run was, skipping past failures;
            // then whatever was skipped, without skipping.
            if (auto end = copyPass(start, true); !end || *end != ImagingEnd::Finished) return end;
            if (auto end = copyPass(0, false); !end || *end != ImagingEnd::Finished) return end;
        }
        pass_ = 2;
        map_.position = {0, '/', 1};
        report(true);
        for (std::uint64_t pos = 0;;) {
            const RescueBlock failed = map_.nextFailed(pos);
            if (failed.count == 0) break;
            if (auto end = splitRange(failed.first, failed.count); !end || *end != ImagingEnd::Finished) return end;
            pos = failed.end();
        }
        // Whatever a resumed ddrescue map still leaves untried is read too.
        if (map_.count(RescueStatus::NonTried) > 0) {
            if (auto end = copyPass(0, false); !end || *end != ImagingEnd::Finished) return end;
        }
        map_.position = {map_.sectorCount() * kSectorSize, '+', 1};
        return ImagingEnd::Finished;
    }

    // Saves the image's data, then the map that describes it. After a
    // write that failed, the blocks not written go back to the map as never
    // tried, and the map is saved all the same.
    Status saveMap(bool finished) {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> unwritten;
        if (auto written = writer_.finish(&unwritten); !written) {
            for (const auto& [first, count] : unwritten) map_.set(first, count, RescueStatus::NonTried);
            (void)map_.save(mapPath_, mapComments_);
            lastMapSave_ = Clock::now();
            return written;
        }
        if (::fdatasync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
            const int error = errno;
            return WriteError(error);
        }
        auto comments = mapComments_;
        comments.push_back("Current time: " + LocalTime());
        if (finished) comments.push_back("Finished");
        auto saved = map_.save(mapPath_, comments);
        lastMapSave_ = Clock::now();
        return saved;
    }

    ImagingStatus status() const {
        ImagingStatus s;
        s.pass = pass_;
        s.totalBytes = map_.sectorCount() * kSectorSize;
        s.positionBytes = map_.position.byte;
        s.rescuedBytes = map_.count(RescueStatus::Finished) * kSectorSize;
        s.unreadableBytes = map_.count(RescueStatus::BadSector) * kSectorSize;
        s.failedBytes = (map_.count(RescueStatus::NonTrimmed) + map_.count(RescueStatus::NonScraped)) * kSectorSize;
        s.pendingBytes = map_.pendingCount() * kSectorSize;
        s.secondsElapsed = std::chrono::duration<double>(Clock::now() - start_).count();
        if (s.secondsElapsed > 0) s.bytesPerSecond = static_cast<double>(copiedThisRun_) / s.secondsElapsed;
        if (s.pendingBytes == 0) s.secondsLeft = 0.0;
        else if (s.bytesPerSecond > 0) s.secondsLeft = static_cast<double>(s.pendingBytes) / s.bytesPerSecond;
        s.finished = s.pendingBytes == 0;
        return s;
    }

    void report(bool force) {
        const auto now = Clock::now();
        if (progress_ && (force || now - lastStatus_ >= options_.statusInterval)) {
            lastStatus_ = now;
            progress_->imagingStatus(status());
        }
    }

private:
    // Between reads: the figures, the map now and then, the stop.
    Result<bool> tick() {
        report(false);
        if (Clock::now() - lastMapSave_ >= options_.mapInterval)
            if (auto saved = saveMap(false); !saved) return saved.error();
        return !stop_.stop_requested();
    }

    // Whether a sector that was read before still reads: when it does not,
    // the device has gone (pulled out, switched off).
    bool deviceAnswers() {
        if (!knownGood_) return true;
        std::uint8_t sector[kSectorSize];
        for (int attempt = 0; attempt < 2; ++attempt)
            if (auto got = source_.read(*knownGood_, std::span(sector, kSectorSize)); got && *got == 1) return true;
        return false;
    }

    // Reads count sectors from first into the image and the map. Gives how
    // many were copied (count, or fewer when the read failed).
    Result<std::uint64_t> copy(std::uint64_t first, std::uint64_t count, RescueStatus onFailure) {
        map_.position.byte = first * kSectorSize;
        std::uint8_t* buffer = writer_.nextBuffer();
        if (!buffer) return writer_.finish().error();
        auto span = std::span(buffer, static_cast<std::size_t>(count) * kSectorSize);
        auto got = source_.read(first, span);
        const std::uint64_t read = got ? std::min<std::uint64_t>(*got, count) : 0;
        if (read > 0) {
            // Counted as copied now; a write that fails gives them back to
            // the map (saveMap) before it is saved.
            writer_.write(first, static_cast<std::size_t>(read));
            map_.set(first, read, RescueStatus::Finished);
            copiedThisRun_ += read * kSectorSize;
            knownGood_ = first;
        }
        if (read < count) {
            map_.set(first + read, count - read, onFailure);
            if (!deviceAnswers()) gone_ = true;
        }
        return read;
    }

    Result<ImagingEnd> copyPass(std::uint64_t from, bool skipping) {
        std::uint64_t skip = 0;
        std::uint64_t pos = from;
        for (;;) {
            auto go = tick();
            if (!go) return go.error();
            if (!*go) return ImagingEnd::Stopped;
            const RescueBlock untried = map_.nextWith(pos, RescueStatus::NonTried);
            if (untried.count == 0) return ImagingEnd::Finished;
            // Reads end on block boundaries, so a device sees aligned reads
            // again after a skip.
            const std::uint64_t count = std::min<std::uint64_t>(untried.count, block_ - untried.first % block_);
            auto copied = copy(untried.first, count, RescueStatus::NonTrimmed);
            if (!copied) return copied.error();
            if (gone_) return ImagingEnd::DeviceGone;
            pos = untried.first + count;
            if (*copied == count) {
                skip = 0;
            } else if (skipping) {
                // Past a failure the medium is often bad for a while: go on
                // further after each failure in a row, and come back later.
                skip = skip == 0 ? options_.firstSkipSectors : std::min(skip * 2, maxSkip_);
                pos += skip;
            }
        }
    }

    // Reads a failed stretch again: in halves, then sector by sector.
    Result<ImagingEnd> splitRange(std::uint64_t first, std::uint64_t count) {
        if (count > block_) {
            for (std::uint64_t at = first; at < first + count; at += block_)
                if (auto end = splitRange(at, std::min<std::uint64_t>(block_, first + count - at));
                    !end || *end != ImagingEnd::Finished)
                    return end;
            return ImagingEnd::Finished;
        }
        if (count < kSingleSectorBelow && count > 1) {
            for (std::uint64_t at = first; at < first + count; ++at)
                if (auto end = splitRange(at, 1); !end || *end != ImagingEnd::Finished) return end;
            return ImagingEnd::Finished;
        }
        auto go = tick();
        if (!go) return go.error();
        if (!*go) return ImagingEnd::Stopped;
        auto copied = copy(first, count, count == 1 ? RescueStatus::BadSector : RescueStatus::NonTrimmed);
        if (!copied) return copied.error();
        if (gone_) {
            // What failed because the device went is not known to be bad.
            if (count == 1) map_.set(first, 1, RescueStatus::NonTrimmed);
            return ImagingEnd::DeviceGone;
        }
        if (*copied == count || count == 1) return ImagingEnd::Finished;
        const std::uint64_t rest = count - *copied;
        const std::uint64_t from = first + *copied;
        const std::uint64_t half = rest / 2;
        if (half == 0) return splitRange(from, rest);
        if (auto end = splitRange(from, half); !end || *end != ImagingEnd::Finished) return end;
        return splitRange(from + half, rest - half);
    }

    SectorSource& source_;
    int fd_;
    RescueMap& map_;
    const std::string& mapPath_;
    const ImagingOptions& options_;
    std::stop_token stop_;
    ImagingProgress* progress_;
    ImageWriter writer_;

    std::uint64_t block_ = 1;
    std::uint64_t maxSkip_ = 0;
    std::vector<std::string> mapComments_;
    int pass_ = 1;
    std::optional<std::uint64_t> knownGood_;
    bool gone_ = false;
    std::uint64_t copiedThisRun_ = 0;
    Clock::time_point start_ = Clock::now();
    Clock::time_point lastMapSave_ = Clock::now();
    Clock::time_point lastStatus_{};
};

Result<int> OpenImage(const std::string& path, std::uint64_t bytes, bool fresh) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP) return MakeError(ErrorCode::Invalid, path + " is a symbolic link; the image is not written "
                                                                        "through it.");
        return MakeError(error == ENOSPC || error == EDQUOT ? ErrorCode::NoSpace : ErrorCode::Io,
                         "Cannot create the image " + path + ": " + std::strerror(error));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return MakeError(ErrorCode::Invalid, path + " is not a regular file; the image is not written onto it.");
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // A new image starts empty, so what is not read stays zero.
    const std::uint64_t size = fresh ? 0 : static_cast<std::uint64_t>(info.st_size);
    if ((fresh && ::ftruncate(fd, 0) != 0) || (size != bytes && ::ftruncate(fd, static_cast<off_t>(bytes)) != 0)) {
        const int error = errno;
        ::close(fd);
        const bool full = error == ENOSPC || error == EDQUOT || error == EFBIG;
        return MakeError(full ? ErrorCode::NoSpace : ErrorCode::Io,
                         "Cannot size the image " + path + ": " + std::strerror(error));
    }
    return fd;
}

}  // namespace

Result<ImagingOutcome> ImageDisk(SectorSource& source, const std::string& imagePath, const std::string& mapPath,
                                 const ImagingOptions& options, std::stop_token stop, ImagingProgress* progress) {
    const std::uint64_t sectors = source.sectorCount();
    struct stat mapInfo {};
    const bool resuming = ::stat(mapPath.c_str(), &mapInfo) == 0;
    RescueMap map(sectors);
    if (resuming) {
        auto loaded = RescueMap::Load(mapPath);
        if (!loaded) return loaded.error();
        if (loaded->sectorCount() != sectors)
            return MakeError(ErrorCode::Invalid,
                             "The map " + mapPath + " is of a source of " + std::to_string(loaded->sectorCount()) +
                                 " sectors, not of this one (" + std::to_string(sectors) +
                                 " sectors). Give another map to start a new image.");
        map = std::move(*loaded);
    }
    auto fd = OpenImage(imagePath, sectors * kSectorSize, !resuming);
    if (!fd) return fd.error();
    Imager imager(source, *fd, map, mapPath, options, std::move(stop), progress);
    auto end = imager.run();
    const bool finished = end && *end == ImagingEnd::Finished;
    // The map is saved whatever happened, so what was copied stays copied.
    auto saved = imager.saveMap(finished);
    if (::close(*fd) != 0 && end && saved) saved = MakeError(ErrorCode::Io, "Cannot write the image " + imagePath +
                                                                               ": " + std::strerror(errno));
    imager.report(true);
    if (!end) return MakeError(end.error().code, end.error().message + " (" + imagePath +
                                                 "). The map keeps what was copied; run the same command again "
                                                 "to go on.");
    if (!saved) return saved.error();
    ImagingOutcome outcome;
    outcome.end = *end;
    outcome.status = imager.status();
    outcome.unreadable = map.unfinished(true);
    for (const auto& block : map.blocks())
        if (block.status != RescueStatus::Finished && block.status != RescueStatus::BadSector)
            outcome.notRead.add(block.first, block.count);
    return outcome;
}

std::uint64_t ImageBytesNeeded(const RescueMap& map, const std::string& sourcePath,
                               std::uint64_t sourceStartSector) {
    int fd = -1;
    struct stat info {};
    if (!sourcePath.empty() && ::stat(sourcePath.c_str(), &info) == 0 && S_ISREG(info.st_mode))
        fd = ::open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC);
    std::uint64_t needed = 0;
    for (const auto& block : map.blocks()) {
        if (block.status == RescueStatus::Finished || block.status == RescueStatus::BadSector) continue;
        const std::uint64_t from = (sourceStartSector + block.first) * kSectorSize;
        const std::uint64_t to = from + block.count * kSectorSize;
        if (fd < 0) {
            needed += to - from;
            continue;
        }
        // Only the data of a sparse source file lands in the image.
        for (std::uint64_t at = from; at < to;) {
            const off_t data = ::lseek(fd, static_cast<off_t>(at), SEEK_DATA);
            if (data < 0) {
                if (errno != ENXIO) needed += to - at;
                break;
            }
            if (static_cast<std::uint64_t>(data) >= to) break;
            off_t hole = ::lseek(fd, data, SEEK_HOLE);
            if (hole < 0) hole = static_cast<off_t>(to);
            const std::uint64_t stop = std::min<std::uint64_t>(static_cast<std::uint64_t>(hole), to);
            needed += stop - static_cast<std::uint64_t>(data);
            at = stop;
        }
    }
    if (fd >= 0) ::close(fd);
    return needed;
}

std::optional<std::string> ImageSpaceProblem(const std::string& imagePath, std::uint64_t imageBytes,
                                             std::uint64_t neededBytes) {
    const std::string folder = FolderOf(imagePath);
    struct statvfs space {};
    if (::statvfs(folder.c_str(), &space) != 0)
        return "Cannot use the folder " + folder + " for the image: " + std::strerror(errno) + ".";
    struct statfs kind {};
    if (::statfs(folder.c_str(), &kind) == 0 && kind.f_type == kFatSuperMagic && imageBytes > kFatLargestFile)
        return "The image needs " + Trim(FormatSize(imageBytes)) + ", but " + folder +
               " is on a FAT file system, whose files end at 4 GB. Choose a folder on another file system.";
    const std::uint64_t free = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
    // Room for the map beside the image, too.
    const std::uint64_t wanted = neededBytes + (1u << 20);
    if (wanted > free)
        return "Not enough free space in " + folder + " for the image: it needs " + Trim(FormatSize(neededBytes)) +
               ", and " + Trim(FormatSize(free)) + " are free. Choose another folder or free some space.";
    return std::nullopt;
}

std::string DefaultMapPath(const std::string& imagePath) { return imagePath + ".map"; }

std::function<bool(std::uint64_t)> NotCopiedSectors(std::shared_ptr<const RescueMap> map) {
    return [map = std::move(map)](std::uint64_t sector) {
        return sector < map->sectorCount() && map->statusOf(sector) != RescueStatus::Finished;
    };
}

}  // namespace vantorell
