#include "storage/DirectReader.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "storage/SectorReader.h"

namespace vantorell {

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

static std::uint64_t EntrySectorCount(const DeviceEntry& entry, int fd) {
    const std::uint64_t fileSectors = FileDescriptorSize(fd) / kSectorSize;
    const std::uint64_t available = fileSectors > entry.startSector ? fileSectors - entry.startSector : 0;
    return entry.sectorCount ? std::min(entry.sectorCount, available) : available;
}

std::uint64_t DeviceSectorCount(const DeviceMap& map, const std::string& systemPath) {
    const auto entry = map.find(systemPath);
    if (!entry) return 0;
    const int fd = ::open(entry->linuxPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    const std::uint64_t count = EntrySectorCount(*entry, fd);
    ::close(fd);
    return count;
}

DirectReader::DirectReader(DirectReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), entry_(std::move(other.entry_)), sectorCount_(other.sectorCount_) {}

DirectReader& DirectReader::operator=(DirectReader&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        entry_ = std::move(other.entry_);
        sectorCount_ = other.sectorCount_;
    }
    return *this;
}

DirectReader::~DirectReader() { close(); }

Status DirectReader::open(const DeviceMap& map, const std::string& systemPath) {
    close();
    auto entry = map.find(systemPath);
    if (!entry) return MakeError(ErrorCode::NotFound, systemPath + " is not an attached device.");
    const int fd = ::open(entry->linuxPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return MakeError(ErrorCode::Io, "Cannot open " + entry->linuxPath + ": " + std::strerror(errno));
    fd_ = fd;
    entry_ = std::move(*entry);
    sectorCount_ = EntrySectorCount(entry_, fd_);
    return Ok();
}

std::optional<std::size_t> DirectReader::read(std::uint64_t firstSector, void* buffer, std::size_t bytes) {
    if (fd_ < 0) return std::nullopt;
    if (entry_.unreadable) {
        const std::uint64_t sectors = (bytes + kSectorSize - 1) / kSectorSize;
        for (std::uint64_t i = 0; i < sectors; ++i)
            if (entry_.unreadable(firstSector + i)) return std::nullopt;
    }
    if (entry_.sectorCount) {
        const std::uint64_t left = firstSector < entry_.sectorCount ? entry_.sectorCount - firstSector : 0;
        bytes = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, left * kSectorSize));
    }
    if (!SectorOffsetFits(entry_.startSector, firstSector)) return std::nullopt;
    const std::uint64_t offset = (entry_.startSector + firstSector) << 9;
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < bytes) {
        const ssize_t got = ::pread(fd_, out + done, bytes - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

void DirectReader::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace vantorell
