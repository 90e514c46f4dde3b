#pragma once
// The file an extractor writes. It is opened only after checking that it is
// not the medium under recovery (the device or image being read, or a file on
// a mounted source device), and only regular files are written. Writes are
// gathered in a bounded buffer.
#include <cstdint>
#include <string>
#include <vector>

#include "common/Result.h"
#include "storage/SourceGuard.h"

namespace vantorell {

// The message of a full or inaccessible destination.
constexpr const char* kNoSpaceMessage =
    "Unable to continue saving recovered data.\n\nEither Destination Drive is inaccessible or there is no free "
    "space available in drive to save recovered data.";

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Creates or truncates path. Below `root` (the destination folder) no
    // symbolic link is followed: a link at the file's name or at a folder on
    // the way is refused, never written through (an empty root: the file's
    // own folder). An existing file that has other hard links is refused as
    // well. Errors: Invalid (a source, a link, or not a lone regular file),
    // NoSpace (ENOSPC, EDQUOT, EROFS), Io (any other cause).
    [[nodiscard]] Status open(const std::string& path, const SourceGuard& guard, const std::string& root = {});
    // Appends bytes; errors as for open.
    [[nodiscard]] Status write(const void* data, std::size_t bytes);
    // Flushes and closes; errors as for write.
    [[nodiscard]] Status close();
    [[nodiscard]] std::uint64_t written() const { return written_; }
    [[nodiscard]] bool isOpen() const { return fd_ >= 0; }

private:
    [[nodiscard]] Status flush();

    int fd_ = -1;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t written_ = 0;
};

}  // namespace vantorell
