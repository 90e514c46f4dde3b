#pragma once
// The file an extractor writes. It is opened only after checking that it is
// not the medium under recovery (the device or image being read, or a file on
// a mounted source device), and only regular files are written. Writes are
// gathered in a bounded buffer.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/Result.h"

namespace vantorell {

class DeviceMap;

// The message of a full or inaccessible destination.
constexpr const char* kNoSpaceMessage =
    "Unable to continue saving recovered data.\n\nEither Destination Drive is inaccessible or there is no free "
    "space available in drive to save recovered data.";

// The identities of the media being read, to refuse writing onto them: every
// attached image file, and the disks of the devices under recovery (a folder
// on any partition of such a disk is refused). Other disks of the computer,
// the one holding the user's home among them, stay writable.
class SourceGuard {
public:
    SourceGuard() = default;
    // The map's image files, and the disks of the named devices
    // ("\\.\PhysicalDrive1", "\\.\E:"; empty names are passed over).
    explicit SourceGuard(const DeviceMap& map, std::initializer_list<std::string> devicesUnderRecovery = {});
    void addSource(const std::string& linuxPath);
    // True when writing a file at `path` (existing or not) would write onto a
    // source: the file is a source, or its folder lies on a source's disk.
    [[nodiscard]] bool refuses(const std::string& path) const;

private:
    struct Identity {
        unsigned long long device = 0;
        unsigned long long inode = 0;
        bool blockDevice = false;
        unsigned long long rdev = 0;
        std::string disk;  // the whole disk's sysfs folder of a block device
    };
    std::vector<Identity> sources_;
};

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
