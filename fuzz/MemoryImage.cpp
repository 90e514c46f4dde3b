/*
 * Backs an image with an anonymous memory file whose /proc/self/fd path the device map opens like
 * any image file. assign rewrites the contents and sizes the file to whole 512-byte sectors, and
 * attach registers that path under a system name.
 */
#include "MemoryImage.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "storage/DeviceMap.h"

namespace vantorell {

MemoryImage::MemoryImage() : fd_(::memfd_create("vantorell-image", MFD_CLOEXEC)) {
    if (fd_ < 0) {
        std::perror("memfd_create");
        std::abort();
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
}

MemoryImage::~MemoryImage() { ::close(fd_); }

void MemoryImage::assign(std::span<const std::uint8_t> bytes, std::uint64_t minimumBytes) {
    std::uint64_t total = std::max<std::uint64_t>(bytes.size(), minimumBytes);
    // Rounds up to whole sectors: 1000 bytes with no minimum give 1024, two sectors, the last 24
    // bytes zero.
    total = (total + 511) / 512 * 512;
    // Truncating to 0 first drops the old contents: the tail reads as zeros.
    if (::ftruncate(fd_, 0) != 0 || ::ftruncate(fd_, static_cast<off_t>(total)) != 0) std::abort();
    std::size_t done = 0;
    // pwrite may write fewer bytes than asked, so the loop resumes at the offset reached; a zero
    // or failed write aborts.
    while (done < bytes.size()) {
        const ssize_t put = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (put <= 0) std::abort();
        done += static_cast<std::size_t>(put);
    }
    bytes_ = total;
}

void MemoryImage::attach(DeviceMap& map, const std::string& systemPath) const {
    map.add({systemPath, path_, DeviceKind::ImageFile, 0, 0, {}});
}

}  // namespace vantorell
