/*
 * Keeps the table that maps Windows-style device paths (physical drive numbers and drive letters)
 * to Linux devices and image files, and opens the files behind them. The DeviceMap members shown
 * here take one mutex, directly or through find, so the map can be shared between threads. While
 * at least one Hold exists, files opened through openFile are cached and shared; when the last
 * Hold ends, they are released. BuildDeviceMap fills a map: probed disks and then disk images take
 * drive numbers counting from 0, and volume images take free drive letters.
 */
#include "storage/DeviceMap.h"

#include <algorithm>

#include "common/Text.h"

namespace vantorell {

namespace {
constexpr std::string_view kDiskPrefix = "\\\\.\\PhysicalDrive";
constexpr std::string_view kDevicePrefix = "\\\\.\\";
}  // namespace

std::string PhysicalDrivePath(int number) { return std::string(kDiskPrefix) + std::to_string(number); }

std::string LogicalDrivePath(char letter) {
    std::string path(kDevicePrefix);
    path.push_back(letter);
    path.push_back(':');
    return path;
}

int DiskNumberFromPath(std::string_view systemPath) {
    // The prefix match ignores case. A path that is only the prefix, with no digits after it,
    // gives -1.
    if (systemPath.size() <= kDiskPrefix.size() || !EqualsIgnoreCase(systemPath.substr(0, kDiskPrefix.size()), kDiskPrefix))
        return -1;
    int number = 0;
    for (char c : systemPath.substr(kDiskPrefix.size())) {
        // The value is checked before each digit is added: 1001 is accepted, but any further digit
        // after it gives -1, so the int cannot overflow.
        if (c < '0' || c > '9' || number > 1000) return -1;
        number = number * 10 + (c - '0');
    }
    return number;
}

char DriveLetterFromPath(std::string_view systemPath) {
    // Unlike the disk prefix, this prefix must match exactly, and the path must be the prefix, one
    // character and a colon.
    if (systemPath.size() != kDevicePrefix.size() + 2 || systemPath.substr(0, kDevicePrefix.size()) != kDevicePrefix ||
        systemPath.back() != ':')
        return 0;
    // The letter is uppercased, so a lowercase c gives 'C'; a character that is not a letter gives
    // 0.
    const char letter = static_cast<char>(ToUpper(systemPath.substr(kDevicePrefix.size(), 1))[0]);
    return (letter >= 'A' && letter <= 'Z') ? letter : 0;
}

void DeviceMap::add(DeviceEntry entry) {
    std::lock_guard lock(mutex_);
    // Paths are compared ignoring case, so adding an entry replaces one whose path differs only in
    // case instead of keeping both.
    auto same = [&](const DeviceEntry& e) { return EqualsIgnoreCase(e.systemPath, entry.systemPath); };
    auto it = std::find_if(entries_.begin(), entries_.end(), same);
    if (it != entries_.end())
        *it = std::move(entry);
    else
        entries_.push_back(std::move(entry));
}

void DeviceMap::remove(std::string_view systemPath) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const DeviceEntry& e) { return EqualsIgnoreCase(e.systemPath, systemPath); });
}

void DeviceMap::clearLogicalDrives() {
    std::lock_guard lock(mutex_);
    // Only entries in the drive-letter form are removed; physical drives stay.
    std::erase_if(entries_, [](const DeviceEntry& e) { return DriveLetterFromPath(e.systemPath) != 0; });
}

DeviceMap::Hold::Hold(const DeviceMap& map) : map_(map) {
    std::lock_guard lock(map_.mutex_);
    ++map_.holds_;
}

// When the last Hold ends, the held sources are moved out under the lock. They are released when
// `released` goes out of scope, after the lock is dropped.
DeviceMap::Hold::~Hold() {
    std::vector<std::pair<std::string, std::shared_ptr<SectorSource>>> released;
    {
        std::lock_guard lock(map_.mutex_);
        if (--map_.holds_ == 0) released.swap(map_.held_);
    }
}

// The open itself runs outside the lock, so a slow open does not block other users of the map.
Result<std::shared_ptr<SectorSource>> DeviceMap::openFile(const std::string& linuxPath) const {
    {
        std::lock_guard lock(mutex_);
        for (const auto& [path, source] : held_)
            if (path == linuxPath) return source;
    }
    auto file = FileSectorSource::Open(linuxPath);
    if (!file) return file.error();
    std::shared_ptr<SectorSource> source = std::move(*file);
    std::lock_guard lock(mutex_);
    // Without a live Hold, the source is returned but not kept, and each call opens the file
    // again.
    if (holds_ > 0) {
        for (const auto& [path, held] : held_)
            if (path == linuxPath) return held;  // another thread opened it meanwhile
        held_.emplace_back(linuxPath, source);
    }
    return source;
}

std::vector<std::string> DeviceMap::vanishedFiles() const {
    std::vector<std::string> gone;
    std::lock_guard lock(mutex_);
    for (const auto& [path, source] : held_)
        if (source->vanished()) gone.push_back(path);
    for (const DeviceEntry& entry : entries_)
        if (entry.source && entry.source->vanished()) gone.push_back(entry.linuxPath);
    return gone;
}

std::optional<DeviceEntry> DeviceMap::find(std::string_view systemPath) const {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_)
        if (EqualsIgnoreCase(e.systemPath, systemPath)) return e;
    return std::nullopt;
}

std::vector<DeviceEntry> DeviceMap::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

// Gives the lowest number below kMaxPhysicalDrives that has no entry, or -1 when all are used.
int DeviceMap::nextFreeDiskNumber() const {
    for (int n = 0; n < kMaxPhysicalDrives; ++n)
        if (!find(PhysicalDrivePath(n))) return n;
    return -1;
}

// Letters are tried from D on; the result is 0 when D through Z are all taken.
char DeviceMap::nextFreeDriveLetter() const {
    for (char letter = 'D'; letter <= 'Z'; ++letter)
        if (!find(LogicalDrivePath(letter))) return letter;
    return 0;
}

std::vector<BlockDiskFacts> ListDiskBlockDevices(const BlockDevices& devices) {
    std::vector<BlockDiskFacts> disks = devices.disks();
    // Drops devices by kernel name prefix, leaving the rest to be listed as drives.
    std::erase_if(disks, [](const BlockDiskFacts& disk) {
        const std::string& name = disk.name;
        return name.starts_with("loop") || name.starts_with("ram") || name.starts_with("zram") ||
               name.starts_with("dm-") || name.starts_with("fd") || name.starts_with("sr");
    });
    std::sort(disks.begin(), disks.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return disks;
}

DeviceMap BuildDeviceMap(const DeviceMapOptions& options) {
    DeviceMap map;
    // One counter numbers probed disks and disk images together, so images follow the disks and
    // both stop at kMaxPhysicalDrives.
    int number = 0;
    if (options.probeDevices) {
        for (const auto& disk : ListDiskBlockDevices(DevicesOr(options.devices))) {
            if (number >= kMaxPhysicalDrives) break;
            map.add({PhysicalDrivePath(number++), disk.node, DeviceKind::BlockDevice, 0, 0, {}});
        }
    }
    for (const auto& image : options.diskImages) {
        if (number >= kMaxPhysicalDrives) break;
        map.add({PhysicalDrivePath(number++), image, DeviceKind::ImageFile, 0, 0, {}});
    }
    for (const auto& image : options.volumeImages) {
        // Volume images take letters from D on; once Z is used, the remaining images are left out.
        const char letter = map.nextFreeDriveLetter();
        if (!letter) break;
        map.add({LogicalDrivePath(letter), image, DeviceKind::ImageFile, 0, 0, {}});
    }
    return map;
}

}  // namespace vantorell
