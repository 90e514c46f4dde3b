/*
 * Implements the sector sources: a file or block device read with pread, an in-memory image, a
 * slice that shifts sector numbers onto another source, and a test source that injects failures
 * before passing reads on. Every read first clamps the request to the source's size with
 * SectorsBefore, then zeros whatever it did not fill with ZeroAfter, so callers never see stale
 * buffer bytes. Positions are checked with SectorOffsetFits before they become byte offsets.
 * FileDescriptorSize gives the size that Open and Adopt divide into whole sectors.
 */
#include "storage/SectorSource.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace vantorell {

namespace {

// A trailing partial sector of the buffer is not counted: a 1000-byte buffer holds 1 sector.
std::size_t SectorsIn(std::span<std::uint8_t> buffer) { return buffer.size() / kSectorSize; }

// Zeros everything after the first `sectors` sectors of the buffer.
void ZeroAfter(std::span<std::uint8_t> buffer, std::size_t sectors) {
    // Clamped to the buffer size, so a sector count past the end of the buffer zeros nothing.
    const std::size_t from = std::min(buffer.size(), sectors * kSectorSize);
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(from), buffer.end(), std::uint8_t{0});
}

// How many of `wanted` sectors from `first` lie before `count`.
std::size_t SectorsBefore(std::uint64_t count, std::uint64_t first, std::size_t wanted) {
    // Example: count 100, first 98 and wanted 4 give 2; a first of 100 or more gives 0.
    if (first >= count) return 0;
    return static_cast<std::size_t>(std::min<std::uint64_t>(wanted, count - first));
}

// The message names the first and last sector, so count has to be at least 1 for the last to be at
// or above the first.
Error Unreadable(std::uint64_t first, std::size_t count, const std::string& why) {
    return MakeError(ErrorCode::Io, "Sectors " + std::to_string(first) + " to " + std::to_string(first + count - 1) +
                                        " cannot be read: " + why);
}

}  // namespace

// Returns 0 when fstat or the block-size ioctl fails, which gives a source of zero sectors rather
// than a failed open.
std::uint64_t FileDescriptorSize(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return 0;
    if (S_ISBLK(info.st_mode)) {
        std::uint64_t bytes = 0;
        if (::ioctl(fd, BLKGETSIZE64, &bytes) == 0) return bytes;
        return 0;
    }
    return info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

bool SectorOffsetFits(std::uint64_t startSector, std::uint64_t sector) {
    // The largest sector whose byte offset still fits a signed 64-bit file position. Comparing
    // against kLastSector - startSector keeps the sum from overflowing: with startSector 10,
    // sector kLastSector - 10 fits and kLastSector - 9 does not.
    constexpr std::uint64_t kLastSector = static_cast<std::uint64_t>(INT64_MAX) >> 9;
    return startSector <= kLastSector && sector <= kLastSector - startSector;
}

Result<std::unique_ptr<FileSectorSource>> FileSectorSource::Open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return MakeError(ErrorCode::Io, "Cannot open " + path + ": " + std::strerror(errno));
    // The division drops a partial last sector of the file.
    return std::unique_ptr<FileSectorSource>(new FileSectorSource(fd, path, FileDescriptorSize(fd) / kSectorSize));
}

std::unique_ptr<FileSectorSource> FileSectorSource::Adopt(int fd, const std::string& path) {
    return std::unique_ptr<FileSectorSource>(new FileSectorSource(fd, path, FileDescriptorSize(fd) / kSectorSize));
}

FileSectorSource::~FileSectorSource() {
    if (fd_ >= 0) ::close(fd_);
}

Result<std::size_t> FileSectorSource::read(std::uint64_t firstSector, std::span<std::uint8_t> buffer) {
    const std::size_t wanted = SectorsBefore(sectorCount_, firstSector, SectorsIn(buffer));
    // The buffer is zeroed only where no bytes of the file land (a read of
    // a whole block would otherwise fill it twice).
    if (wanted == 0 || !SectorOffsetFits(0, firstSector)) {
        ZeroAfter(buffer, 0);
        if (wanted == 0) return std::size_t{0};
        return Unreadable(firstSector, wanted, "beyond any file position");
    }
    const std::size_t bytes = wanted * kSectorSize;
    const std::uint64_t offset = firstSector * kSectorSize;
    std::size_t done = 0;
    while (done < bytes) {
        // pread may return fewer bytes than asked, so the loop goes on from where it stopped, and
        // EINTR retries the same piece.
        const ssize_t got = ::pread(fd_, buffer.data() + done, bytes - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            // These errors mean the device itself is gone, and vanished() reports it from then on.
            if (error == ENODEV || error == ENXIO || error == ENOMEDIUM) gone_ = true;
            ZeroAfter(buffer, 0);
            return Unreadable(firstSector, wanted, std::strerror(error));
        }
        if (got == 0) break;  // the file got shorter since it was opened
        done += static_cast<std::size_t>(got);
    }
    // Example: 2 sectors wanted, but the file shrank and only 700 bytes arrived. That counts as 1
    // sector, and ZeroAfter clears from byte 512, including the partial second sector.
    const std::size_t sectors = done / kSectorSize;
    ZeroAfter(buffer, sectors);
    return sectors;
}

bool FileSectorSource::vanished() const {
    if (gone_) return true;
    struct stat opened {};
    if (::fstat(fd_, &opened) != 0) return true;
    if (S_ISREG(opened.st_mode)) return opened.st_nlink == 0;  // the image file was removed
    if (!S_ISBLK(opened.st_mode)) return false;
    // A pulled card takes its device node with it (or the number goes to
    // another device).
    struct stat named {};
    return ::stat(path_.c_str(), &named) != 0 || !S_ISBLK(named.st_mode) || named.st_rdev != opened.st_rdev;
}

Result<std::size_t> MemorySectorSource::read(std::uint64_t firstSector, std::span<std::uint8_t> buffer) {
    const std::size_t sectors = SectorsBefore(sectorCount(), firstSector, SectorsIn(buffer));
    // sectors > 0 means firstSector lies inside the image, so the copy's offset is in range.
    if (sectors > 0)
        std::memcpy(buffer.data(), bytes_.data() + firstSector * kSectorSize, sectors * kSectorSize);
    ZeroAfter(buffer, sectors);
    return sectors;
}

SliceSectorSource::SliceSectorSource(std::shared_ptr<SectorSource> inner, std::uint64_t first, std::uint64_t count)
    : inner_(std::move(inner)), first_(first) {
    const std::uint64_t total = inner_->sectorCount();
    const std::uint64_t available = total > first ? total - first : 0;
    // Example: an inner source of 1000 sectors with first 900 and count 200 gives count_ 100;
    // first 1200 gives 0, an empty slice.
    count_ = count ? std::min(count, available) : available;
}

Result<std::size_t> SliceSectorSource::read(std::uint64_t firstSector, std::span<std::uint8_t> buffer) {
    const std::size_t sectors = SectorsBefore(count_, firstSector, SectorsIn(buffer));
    if (sectors == 0) {
        ZeroAfter(buffer, 0);
        return std::size_t{0};
    }
    if (!SectorOffsetFits(first_, firstSector)) {
        ZeroAfter(buffer, 0);
        return Unreadable(firstSector, sectors, "beyond any file position");
    }
    // Only the sectors inside the slice go to the inner source, so it never reads past the slice's
    // end; the rest of the buffer is zeroed after.
    auto got = inner_->read(first_ + firstSector, buffer.first(sectors * kSectorSize));
    ZeroAfter(buffer, got ? *got : 0);
    return got;
}

FaultySectorSource::FaultySectorSource(std::shared_ptr<SectorSource> inner, std::vector<SectorRange> unreadable,
                                       std::optional<std::uint64_t> vanishAfterReads)
    : inner_(std::move(inner)), ranges_(std::move(unreadable)), vanishAfterReads_(vanishAfterReads) {}

FaultySectorSource::FaultySectorSource(std::shared_ptr<SectorSource> inner,
                                       std::function<bool(std::uint64_t)> unreadable)
    : inner_(std::move(inner)), unreadable_(std::move(unreadable)) {}

Result<std::size_t> FaultySectorSource::read(std::uint64_t firstSector, std::span<std::uint8_t> buffer) {
    // Counted before any check, so failed reads count too.
    const std::uint64_t made = reads_++;
    const std::size_t sectors = SectorsBefore(sectorCount(), firstSector, SectorsIn(buffer));
    // Zeroed up front so every failing return leaves zeros; a read that passes lets the inner
    // source overwrite them.
    ZeroAfter(buffer, 0);
    // Example: vanishAfterReads 3 lets reads 0 to 2 through and fails from the fourth read on. The
    // count is at least 1 so the message's last sector is not below its first.
    if (vanishAfterReads_ && made >= *vanishAfterReads_)
        return Unreadable(firstSector, std::max<std::size_t>(sectors, 1), "the device is gone");
    // A request of zero sectors overlaps no range and tests no sector, so it passes to the inner
    // source.
    for (const auto& range : ranges_)
        if (range.overlaps(firstSector, sectors)) return Unreadable(firstSector, sectors, "damaged medium");
    if (unreadable_)
        for (std::size_t i = 0; i < sectors; ++i)
            if (unreadable_(firstSector + i)) return Unreadable(firstSector, sectors, "damaged medium");
    return inner_->read(firstSector, buffer);
}

}  // namespace vantorell
