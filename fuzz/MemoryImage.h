#pragma once
// An image held in memory (an anonymous memory file), attached to a device map
// like an image file: the engines read it through their usual read-only
// opens, so a fuzz input or a test's bytes become a disk or a volume without
// touching the file system.
#include <cstdint>
#include <span>
#include <string>

namespace vantorell {

class DeviceMap;

class MemoryImage {
public:
    MemoryImage();
    ~MemoryImage();
    MemoryImage(const MemoryImage&) = delete;
    MemoryImage& operator=(const MemoryImage&) = delete;

    // Replaces the contents: the bytes, then zeros up to a whole number of
    // sectors (and at least `minimumBytes`).
    void assign(std::span<const std::uint8_t> bytes, std::uint64_t minimumBytes = 0);
    // A path that opens the image ("/proc/self/fd/N").
    [[nodiscard]] const std::string& path() const { return path_; }
    [[nodiscard]] std::uint64_t sectorCount() const { return bytes_ / 512; }
    // Attaches the image under the system's name `systemPath`.
    void attach(DeviceMap& map, const std::string& systemPath) const;

private:
    int fd_ = -1;
    std::string path_;
    std::uint64_t bytes_ = 0;
};

}  // namespace vantorell
