/*
 * Writes an extractor's output through one descriptor with a 256 KiB staging buffer. open refuses
 * the recovery source both before and after opening, and truncates only once fstat shows a regular
 * file with a single link; write copies into buffer_ and flushes each time it fills; close flushes
 * the rest and releases the descriptor, and the destructor calls it for a file left open. written_
 * counts bytes accepted into the buffer, so after a failed flush it can be ahead of what reached
 * the disk.
 */
#include "output/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/DestinationFiles.h"

namespace vantorell {
namespace {

constexpr std::size_t kWriteBufferBytes = 256 * 1024;

// ENOSPC, EDQUOT and EROFS become NoSpace and every other errno becomes Io; the strerror text
// follows the given prefix.
Error ErrnoError(int error, const std::string& what) {
    const bool full = error == ENOSPC || error == EDQUOT || error == EROFS;
    return MakeError(full ? ErrorCode::NoSpace : ErrorCode::Io, what + ": " + std::strerror(error));
}

}  // namespace

OutputFile::~OutputFile() {
    if (fd_ >= 0) (void)close();
}

Status OutputFile::open(const std::string& path, const SourceGuard& guard, const std::string& root) {
    // Opening again first closes the previous file, flushing its buffered bytes.
    if (fd_ >= 0) (void)close();
    written_ = 0;
    // Checked before anything is created, so a source path is never created or opened for writing.
    if (guard.refuses(path))
        return MakeError(ErrorCode::Invalid, path + " is the medium under recovery; nothing is written onto it.");
    // Not truncated yet: first make sure what was opened is a regular file
    // and not a source reached through a link. O_NONBLOCK keeps a FIFO from
    // blocking the open.
    OpenedFd opened = OpenFileUnder(root, path, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY);
    if (!opened.fd.valid()) {
        if (opened.error == ELOOP || opened.error == ENOTDIR)
            return MakeError(ErrorCode::Invalid,
                             path + " is reached through a symbolic link or a file in the way; nothing is written "
                                    "through it.");
        return ErrnoError(opened.error, "Cannot create " + path);
    }
    // From here the raw descriptor is owned by this function, and each failing path closes it
    // itself.
    const int fd = opened.fd.release();
    struct stat info {};
    // The guard is asked again after opening. A file with other hard links is refused because
    // truncating it would change the data seen under its other names.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink > 1 || guard.refuses(path)) {
        ::close(fd);
        return MakeError(ErrorCode::Invalid, path + " is not a lone regular file; nothing is written onto it.");
    }
    const int flags = ::fcntl(fd, F_GETFL);
    // Clears the O_NONBLOCK used only for the open; a failing F_GETFL leaves the flags as they
    // are.
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // Truncation comes only after every check, so a refused file keeps its contents.
    if (::ftruncate(fd, 0) != 0) {
        const int error = errno;
        ::close(fd);
        return ErrnoError(error, "Cannot truncate " + path);
    }
    fd_ = fd;
    buffer_.clear();
    buffer_.reserve(kWriteBufferBytes);
    return Ok();
}

Status OutputFile::write(const void* data, std::size_t bytes) {
    if (fd_ < 0) return MakeError(ErrorCode::Io, "The destination is not open.");
    const auto* in = static_cast<const std::uint8_t*>(data);
    while (bytes > 0) {
        // A write is split at the buffer's end: with 200 KiB buffered, a 100 KiB write takes 56
        // KiB, flushes, then buffers the remaining 44 KiB.
        const std::size_t room = kWriteBufferBytes - buffer_.size();
        const std::size_t take = bytes < room ? bytes : room;
        buffer_.insert(buffer_.end(), in, in + take);
        in += take;
        bytes -= take;
        written_ += take;
        if (buffer_.size() == kWriteBufferBytes) {
            if (auto status = flush(); !status) return status;
        }
    }
    return Ok();
}

Status OutputFile::flush() {
    std::size_t done = 0;
    while (done < buffer_.size()) {
        // Loops over short writes and retries on EINTR.
        const ssize_t put = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            // On error the unwritten bytes are discarded, yet they stay counted in written_.
            buffer_.clear();
            return ErrnoError(error, "Cannot write");
        }
        done += static_cast<std::size_t>(put);
    }
    buffer_.clear();
    return Ok();
}

Status OutputFile::close() {
    if (fd_ < 0) return Ok();
    Status status = flush();
    // A flush error takes precedence over a close error, and fd_ is reset even when close fails.
    if (::close(fd_) != 0 && status) status = ErrnoError(errno, "Cannot close");
    fd_ = -1;
    return status;
}

}  // namespace vantorell
