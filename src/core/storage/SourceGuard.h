#pragma once
// Keeps every write off the medium under recovery. A destination is refused
// when its file system is backed by a source, however it was mounted: the
// source's block device or another partition of its disk, a loop device over
// an attached image (or over the source device), or a FUSE mount (exfat-fuse,
// ntfs-3g, ...) whose mount source is one of those. The same check serves the
// windows, the command line and every file the extractors create.
#include <filesystem>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vantorell {

class DeviceMap;

class SourceGuard {
public:
    SourceGuard() = default;
    // The map's image files, and the disks of the named devices
    // ("\\.\PhysicalDrive1", "\\.\E:"; empty names are passed over).
    explicit SourceGuard(const DeviceMap& map, std::initializer_list<std::string> devicesUnderRecovery = {});
    // A copy guards the same media and learns its mounts afresh.
    SourceGuard(const SourceGuard& other)
        : sources_(other.sources_), mountInfo_(other.mountInfo_) {}
    SourceGuard& operator=(const SourceGuard& other) {
        if (this == &other) return *this;
        sources_ = other.sources_;
        mountInfo_ = other.mountInfo_;
        std::lock_guard lock(cacheMutex_);
        behindDevice_.clear();
        return *this;
    }
    void addSource(const std::string& linuxPath);
    // Where the mount table is read from (tests point it at a fixture);
    // "/proc/self/mountinfo" by default. What was learnt of the mounts is
    // forgotten.
    void setMountInfo(std::filesystem::path mountInfo);

    // True when writing a file at `path` (existing or not) would write onto a
    // source: the file is a source, or its folder lies on a source.
    [[nodiscard]] bool refuses(const std::string& path) const;
    // Empty when `folder` may receive saved files; otherwise the message for
    // the person: which medium, and through which mount.
    [[nodiscard]] std::string refusal(const std::string& folder) const;

    // What backs the file system holding `path`: the chain of devices and
    // files from its mount down to the medium, for messages and tests.
    struct Backing {
        std::string mountPoint;     // "/media/card", or "" when not found
        std::string mountSource;    // "/dev/loop0", "/dev/sdb1", an image path
        std::string fileSystemType;  // "fuseblk", "vfat", ...
    };
    [[nodiscard]] Backing backingOf(const std::string& path) const;

private:
    struct Identity {
        std::string path;  // as attached, for messages
        unsigned long long device = 0;
        unsigned long long inode = 0;
        bool blockDevice = false;
        unsigned long long rdev = 0;
        std::string disk;  // the whole disk's sysfs path of a block device
    };
    // The source that file system device `device` (a st_dev) is backed by.
    [[nodiscard]] const Identity* sourceBehindDevice(unsigned long long device, int depth) const;
    [[nodiscard]] const Identity* sourceBehindFile(unsigned long long device, unsigned long long inode,
                                                   int depth) const;
    [[nodiscard]] const Identity* sourceOf(const std::string& path) const;

    std::vector<Identity> sources_;
    // What backs each file system already asked about: every file a save
    // writes asks again for the same folder's file system.
    mutable std::mutex cacheMutex_;
    mutable std::map<unsigned long long, const Identity*> behindDevice_;
    std::filesystem::path mountInfo_ = "/proc/self/mountinfo";
};

}  // namespace vantorell
