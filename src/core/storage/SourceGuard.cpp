/*
 * Decides whether a destination path would write onto a medium under recovery by turning the path
 * into a file system device number and tracing what backs it. Each source is kept as an Identity
 * taken from stat in addSource: its own device and inode, and for a block device its device number
 * and whole-disk sysfs path. sourceOf matches the path directly, then resolves the file system of
 * its nearest existing folder through sourceBehindDevice. That follows loop devices to their
 * backing files and mount-table sources to their devices, recursing through sourceBehindFile with
 * a depth limit. Answers are cached per file system device, and adding a source or changing the
 * mount table clears the cache.
 */
#include "storage/SourceGuard.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "storage/DeviceMap.h"
#include "storage/BlockDevices.h"

namespace vantorell {
namespace {

// Loops of loops and FUSE over loops are followed this deep.
constexpr int kMaxBackingDepth = 6;

// Examples: "a/b" gives "a", "/a" gives "/", "a" gives ".".
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The nearest folder of `path` that exists (the destination may not be
// created yet): its file system is the one that would be written.
bool StatNearestFolder(std::string folder, struct stat& info) {
    // Each pass strips one path component. The walk stops at the first existing directory, fails
    // at "/" or ".", and the bound keeps it finite.
    for (int guard = 0; guard < 4096; ++guard) {
        if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return true;
        if (folder == "/" || folder == "." || folder.empty()) return false;
        folder = FolderOf(folder);
    }
    return false;
}

// mountinfo escapes blanks, tabs, newlines and backslashes as \ooo.
std::string Unescape(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // Only a backslash followed by three octal digits is decoded, so my\040card becomes "my
        // card"; any other backslash is kept as it is.
        const bool octal = field[i] == '\\' && i + 3 < field.size() &&
                           std::all_of(field.begin() + static_cast<long>(i) + 1, field.begin() + static_cast<long>(i) + 4,
                                       [](char c) { return c >= '0' && c <= '7'; });
        if (octal) {
            out.push_back(static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8)));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

struct MountEntry {
    unsigned long long device = 0;
    std::string mountPoint;
    std::string type;
    std::string source;
};

// Each line holds id, parent, major:minor, root and mount point, then optional fields ended by
// "-", then the file system type and source. Lines missing any of these are skipped, and an
// unreadable file gives an empty list.
std::vector<MountEntry> ReadMountInfo(const std::filesystem::path& file) {
    std::vector<MountEntry> mounts;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, numbers, root, point;
        if (!(fields >> id >> parent >> numbers >> root >> point)) continue;
        std::string word;
        while (fields >> word && word != "-") {
        }
        MountEntry entry;
        if (!(fields >> entry.type >> entry.source)) continue;
        const std::size_t colon = numbers.find(':');
        if (colon == std::string::npos) continue;
        try {
            // stoul throws on a non-number, and only that line is skipped.
            entry.device = makedev(std::stoul(numbers.substr(0, colon)), std::stoul(numbers.substr(colon + 1)));
        } catch (...) {
            continue;
        }
        entry.mountPoint = Unescape(point);
        entry.source = Unescape(entry.source);
        mounts.push_back(std::move(entry));
    }
    return mounts;
}

// The mount of file system `device` that holds `path` (the longest mount
// point that is a prefix of it), or the last mount of the device.
const MountEntry* MountOf(const std::vector<MountEntry>& mounts, unsigned long long device, const std::string& path) {
    const MountEntry* best = nullptr;
    for (const MountEntry& mount : mounts) {
        if (mount.device != device) continue;
        // The prefix must end on a component boundary: "/media/card" holds "/media/card/x" but not
        // "/media/cards".
        const bool holds = path.rfind(mount.mountPoint, 0) == 0 &&
                           (path.size() == mount.mountPoint.size() || mount.mountPoint == "/" ||
                            path[mount.mountPoint.size()] == '/');
        // The first mount of the device is kept until one that holds the path, with a mount point
        // at least as long, replaces it.
        if (!best || (holds && mount.mountPoint.size() >= best->mountPoint.size())) best = &mount;
    }
    return best;
}

std::string AbsoluteOf(const std::string& path) {
    std::error_code error;
    // weakly_canonical resolves symlinks in the existing part of the path. On error a plain
    // absolute path is tried, then the path as given.
    auto absolute = std::filesystem::weakly_canonical(path, error);
    if (error) absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.lexically_normal().string();
}

}  // namespace

SourceGuard::SourceGuard(const DeviceMap& map, std::initializer_list<std::string> devicesUnderRecovery) {
    for (const auto& entry : map.entries()) {
        // An entry with no system path never matches a name, so it is guarded only when it is an
        // image file.
        const bool underRecovery = !entry.systemPath.empty() &&
                                   std::find(devicesUnderRecovery.begin(), devicesUnderRecovery.end(),
                                             entry.systemPath) != devicesUnderRecovery.end();
        if (entry.kind == DeviceKind::ImageFile || underRecovery) addSource(entry.linuxPath);
    }
}

void SourceGuard::setMountInfo(std::filesystem::path mountInfo) {
    mountInfo_ = std::move(mountInfo);
    behindDevice_.clear();
}

void SourceGuard::addSource(const std::string& linuxPath) {
    struct stat info {};
    // A path that cannot be stat'ed is not guarded.
    if (::stat(linuxPath.c_str(), &info) != 0) return;
    Identity identity{linuxPath,
                      static_cast<unsigned long long>(info.st_dev),
                      static_cast<unsigned long long>(info.st_ino),
                      S_ISBLK(info.st_mode),
                      static_cast<unsigned long long>(info.st_rdev),
                      {}};
    // Keeping the whole disk lets a destination on any other partition of the same disk be
    // matched.
    if (identity.blockDevice) identity.disk = WholeDiskSysPath(identity.rdev);
    sources_.push_back(std::move(identity));
    // Cached answers, nulls included, were worked out without this source.
    behindDevice_.clear();
}

const SourceGuard::Identity* SourceGuard::sourceBehindFile(unsigned long long device, unsigned long long inode,
                                                           int depth) const {
    // Block device sources are matched by device number in sourceBehindDevice, not here.
    for (const Identity& source : sources_)
        if (!source.blockDevice && source.device == device && source.inode == inode) return &source;
    // A file that lies on a source is written when what it backs is written.
    return sourceBehindDevice(device, depth + 1);
}

const SourceGuard::Identity* SourceGuard::sourceBehindDevice(unsigned long long device, int depth) const {
    // The depth bound ends chains of loops and mounts that would otherwise recurse without end.
    if (depth > kMaxBackingDepth || sources_.empty()) return nullptr;
    const std::string disk = WholeDiskSysPath(device);
    for (const Identity& source : sources_) {
        if (!source.blockDevice) continue;
        // The same device number means the same block device; the same whole disk covers sibling
        // partitions.
        if (device == source.rdev) return &source;
        if (!source.disk.empty() && disk == source.disk) return &source;
    }
    if (!disk.empty()) {
        // A loop device (or a partition of one): what file backs it.
        if (const std::string file = LoopBackingFile(disk); !file.empty()) {
            const std::string node = "/dev/" + std::filesystem::path(disk).filename().string();
            // The kernel's record of the backing file's device and inode is tried first. When the
            // ioctl fails or that file matches no source, the backing path is stat'ed instead and
            // followed as a device or a file.
            const int fd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            if (fd >= 0) {
                loop_info64 status {};
                const bool known = ::ioctl(fd, LOOP_GET_STATUS64, &status) == 0;
                ::close(fd);
                if (known) {
                    if (const Identity* found = sourceBehindFile(status.lo_device, status.lo_inode, depth + 1))
                        return found;
                }
            }
            struct stat backing {};
            if (::stat(file.c_str(), &backing) == 0) {
                if (S_ISBLK(backing.st_mode)) return sourceBehindDevice(backing.st_rdev, depth + 1);
                return sourceBehindFile(backing.st_dev, backing.st_ino, depth + 1);
            }
            // A loop device whose backing path cannot be stat'ed ends the search without
            // consulting the mount table.
            return nullptr;
        }
    }
    // A FUSE mount (and any file system without a device of its own) says
    // in the mount table what it was mounted from.
    for (const MountEntry& mount : ReadMountInfo(mountInfo_)) {
        if (mount.device != device || mount.source.empty() || mount.source[0] != '/') continue;
        struct stat from {};
        if (::stat(mount.source.c_str(), &from) != 0) continue;
        if (S_ISBLK(from.st_mode)) {
            // A mount source that is the device being traced is skipped, so the search is not sent
            // back into that same device.
            if (static_cast<unsigned long long>(from.st_rdev) == device) continue;
            if (const Identity* found = sourceBehindDevice(from.st_rdev, depth + 1)) return found;
        } else if (S_ISREG(from.st_mode)) {
            if (const Identity* found = sourceBehindFile(from.st_dev, from.st_ino, depth + 1)) return found;
        }
    }
    return nullptr;
}

const SourceGuard::Identity* SourceGuard::sourceOf(const std::string& path) const {
    if (sources_.empty()) return nullptr;
    struct stat target {};
    // An existing path that is itself a source, such as the image file or device node, is refused
    // directly.
    const bool exists = ::stat(path.c_str(), &target) == 0;
    if (exists) {
        for (const Identity& source : sources_) {
            if (static_cast<unsigned long long>(target.st_dev) == source.device &&
                static_cast<unsigned long long>(target.st_ino) == source.inode)
                return &source;
        }
        if (S_ISBLK(target.st_mode)) {
            if (const Identity* found = sourceBehindDevice(target.st_rdev, 0)) return found;
        }
    }
    struct stat folder {};
    // A missing path is judged by its folder, and an existing directory by itself.
    const std::string folderPath = exists && S_ISDIR(target.st_mode) ? path : FolderOf(path);
    if (!StatNearestFolder(folderPath, folder)) return nullptr;
    const auto device = static_cast<unsigned long long>(folder.st_dev);
    // The lock is held during the lookup, so concurrent queries for unknown devices run one at a
    // time. A null answer is cached as well.
    std::lock_guard lock(cacheMutex_);
    if (const auto known = behindDevice_.find(device); known != behindDevice_.end()) return known->second;
    return behindDevice_[device] = sourceBehindDevice(device, 0);
}

bool SourceGuard::refuses(const std::string& path) const { return sourceOf(path) != nullptr; }

SourceGuard::Backing SourceGuard::backingOf(const std::string& path) const {
    Backing backing;
    struct stat folder {};
    // Starts from the path itself, so a directory is placed by its own mount. The mount table is
    // read on each call.
    if (!StatNearestFolder(path, folder)) return backing;
    const auto mounts = ReadMountInfo(mountInfo_);
    if (const MountEntry* mount = MountOf(mounts, folder.st_dev, AbsoluteOf(path))) {
        backing.mountPoint = mount->mountPoint;
        backing.mountSource = mount->source;
        backing.fileSystemType = mount->type;
    }
    return backing;
}

std::string SourceGuard::refusal(const std::string& folder) const {
    const Identity* source = sourceOf(folder);
    if (!source) return {};
    std::string where = source->path;
    const Backing backing = backingOf(folder);
    if (!backing.mountPoint.empty()) {
        where += ", mounted at " + backing.mountPoint;
        // Example: "/dev/sdb, mounted at /media/card through /dev/loop0 (vfat)". The "through"
        // part is left out when the mount source is the source's own path.
        if (!backing.mountSource.empty() && backing.mountSource != source->path)
            where += " through " + backing.mountSource;
        if (!backing.fileSystemType.empty()) where += " (" + backing.fileSystemType + ")";
    }
    return "The destination folder " + folder + " lies on the medium under recovery (" + where +
           "). Saving there may overwrite the lost data; please choose a folder on another drive.";
}

}  // namespace vantorell
