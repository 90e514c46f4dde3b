#pragma once
// What the engines read sectors from: a device or image file, a stretch of
// one, an image in memory (tests, fuzzing), or a source that fails on purpose
// (tests). Every read is of whole 512-byte sectors and never leaves in the
// buffer what it held before.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/Result.h"

namespace vantorell {

constexpr std::uint32_t kSectorSize = 512;

// A run of sectors: first and last are both in it.
struct SectorRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;

    // The `count` sectors from `first` (count at least 1).
    static SectorRange OfCount(std::uint64_t first, std::uint64_t count) { return {first, first + count - 1}; }
    // The sectors from `first` up to `end`, which is not in it (end above first).
    static SectorRange UpTo(std::uint64_t first, std::uint64_t end) { return {first, end - 1}; }

    [[nodiscard]] std::uint64_t count() const { return last - first + 1; }
    // The first sector after the range.
    [[nodiscard]] std::uint64_t end() const { return last + 1; }
    [[nodiscard]] bool contains(std::uint64_t sector) const { return sector >= first && sector <= last; }
    [[nodiscard]] bool overlaps(std::uint64_t from, std::uint64_t count) const {
        return count > 0 && from <= last && from + count - 1 >= first;
    }
    bool operator==(const SectorRange&) const = default;
};

class SectorSource {
public:
    virtual ~SectorSource() = default;

    // Reads buffer.size() / 512 whole sectors from firstSector. Gives how many
    // were read: fewer than asked only at the end of the source (none from
    // the end on). Fails when the source cannot give them all (an unreadable
    // sector, a vanished device); a caller that wants to lose only the
    // unreadable sectors reads again in smaller pieces. Whatever the outcome,
    // every byte of the buffer after the sectors read is zero.
    virtual Result<std::size_t> read(std::uint64_t firstSector, std::span<std::uint8_t> buffer) = 0;
    // Size in sectors.
    [[nodiscard]] virtual std::uint64_t sectorCount() const = 0;
    // True once the medium is gone: a device that answered "no such device"
    // (ENODEV, ENXIO, ENOMEDIUM), an image file removed or a device node
    // that no longer names the device that was opened.
    [[nodiscard]] virtual bool vanished() const { return false; }
};

// An image file or a block device, opened once, O_RDONLY | O_CLOEXEC.
class FileSectorSource final : public SectorSource {
public:
    static Result<std::unique_ptr<FileSectorSource>> Open(const std::string& path);
    // Takes over a descriptor opened elsewhere for reading (a device opened
    // for us by udisks2); `path` names it in messages.
    static std::unique_ptr<FileSectorSource> Adopt(int fd, const std::string& path);
    ~FileSectorSource() override;
    FileSectorSource(const FileSectorSource&) = delete;
    FileSectorSource& operator=(const FileSectorSource&) = delete;

    Result<std::size_t> read(std::uint64_t firstSector, std::span<std::uint8_t> buffer) override;
    [[nodiscard]] std::uint64_t sectorCount() const override { return sectorCount_; }
    [[nodiscard]] bool vanished() const override;
    [[nodiscard]] const std::string& path() const { return path_; }
    // The open descriptor, for a library that reads through one (blkid);
    // it stays this source's to close.
    [[nodiscard]] int descriptor() const { return fd_; }

private:
    FileSectorSource(int fd, std::string path, std::uint64_t sectorCount)
        : fd_(fd), path_(std::move(path)), sectorCount_(sectorCount) {}
    int fd_ = -1;
    std::string path_;
    std::uint64_t sectorCount_ = 0;
    std::atomic<bool> gone_{false};
};

// An image held in memory; a last partial sector is left out.
class MemorySectorSource final : public SectorSource {
public:
    explicit MemorySectorSource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    Result<std::size_t> read(std::uint64_t firstSector, std::span<std::uint8_t> buffer) override;
    [[nodiscard]] std::uint64_t sectorCount() const override { return bytes_.size() / kSectorSize; }
    [[nodiscard]] std::vector<std::uint8_t>& bytes() { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

// A stretch of another source (a partition of a disk seen as a drive): its
// sector 0 is `first` of the other, and it ends where the stretch or the
// other source ends.
class SliceSectorSource final : public SectorSource {
public:
    // count 0: up to the end of the other source.
    SliceSectorSource(std::shared_ptr<SectorSource> inner, std::uint64_t first, std::uint64_t count);

    Result<std::size_t> read(std::uint64_t firstSector, std::span<std::uint8_t> buffer) override;
    [[nodiscard]] std::uint64_t sectorCount() const override { return count_; }
    [[nodiscard]] bool vanished() const override { return inner_->vanished(); }

private:
    std::shared_ptr<SectorSource> inner_;
    std::uint64_t first_ = 0;
    std::uint64_t count_ = 0;
};

// A damaged or vanishing medium, for tests: a read touching an unreadable
// sector fails, and once `vanishAfterReads` reads have been made every read
// fails, as when a card is pulled out.
class FaultySectorSource final : public SectorSource {
public:
    FaultySectorSource(std::shared_ptr<SectorSource> inner, std::vector<SectorRange> unreadable,
                       std::optional<std::uint64_t> vanishAfterReads = std::nullopt);
    FaultySectorSource(std::shared_ptr<SectorSource> inner, std::function<bool(std::uint64_t)> unreadable);

    Result<std::size_t> read(std::uint64_t firstSector, std::span<std::uint8_t> buffer) override;
    [[nodiscard]] std::uint64_t sectorCount() const override { return inner_->sectorCount(); }
    [[nodiscard]] bool vanished() const override {
        return (vanishAfterReads_ && reads_ > *vanishAfterReads_) || inner_->vanished();
    }
    [[nodiscard]] std::uint64_t reads() const { return reads_; }

private:
    std::shared_ptr<SectorSource> inner_;
    std::vector<SectorRange> ranges_;
    std::function<bool(std::uint64_t)> unreadable_;
    std::optional<std::uint64_t> vanishAfterReads_;
    std::atomic<std::uint64_t> reads_{0};
};

// Size in bytes of an open file descriptor: a block device's size, or the
// length of a regular file.
std::uint64_t FileDescriptorSize(int fd);

// True when (startSector + sector) * 512 is a valid file position.
bool SectorOffsetFits(std::uint64_t startSector, std::uint64_t sector);

}  // namespace vantorell
