#pragma once
// Turns the system's device paths ("\\.\PhysicalDrive1", "\\.\E:") into what
// Linux can open: a block device or an image file, possibly a stretch of one
// (a partition of an attached disk image seen as a logical drive).
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Result.h"
#include "storage/BlockDevices.h"
#include "storage/SectorSource.h"

namespace vantorell {

constexpr int kMaxPhysicalDrives = 26;

// "\\.\PhysicalDrive%d" and "\\.\" + letter + ":".
std::string PhysicalDrivePath(int number);
std::string LogicalDrivePath(char letter);
// The disk number of a "\\.\PhysicalDrive%d" path, or -1.
int DiskNumberFromPath(std::string_view systemPath);
// The drive letter of a "\\.\E:" path, or 0.
char DriveLetterFromPath(std::string_view systemPath);

enum class DeviceKind { BlockDevice, ImageFile };

struct DeviceEntry {
    std::string systemPath;        // the system's name for the device
    std::string linuxPath;         // what is opened (always read-only)
    DeviceKind kind = DeviceKind::ImageFile;
    std::uint64_t startSector = 0; // where the device begins inside linuxPath
    std::uint64_t sectorCount = 0; // 0: up to the end of linuxPath
    // Test hook: sectors for which a read fails as on a damaged medium.
    std::function<bool(std::uint64_t sector)> unreadable;
    // Tests and fuzzing: the device reads from this source, not linuxPath.
    std::shared_ptr<SectorSource> source{};
};

class DeviceMap {
public:
    DeviceMap() = default;
    DeviceMap(const DeviceMap& other) : entries_(other.entries()) {}
    DeviceMap& operator=(const DeviceMap& other) {
        if (this != &other) {
            auto copy = other.entries();
            std::lock_guard lock(mutex_);
            entries_ = std::move(copy);
        }
        return *this;
    }
    // Adds or replaces the entry of entry.systemPath.
    void add(DeviceEntry entry);
    void remove(std::string_view systemPath);
    // Removes the logical drives (letters), keeping the disks; discovery
    // re-adds them on every refresh.
    void clearLogicalDrives();
    [[nodiscard]] std::optional<DeviceEntry> find(std::string_view systemPath) const;
    [[nodiscard]] std::vector<DeviceEntry> entries() const;
    // The lowest disk number (0 to 25) without an entry, or -1.
    [[nodiscard]] int nextFreeDiskNumber() const;
    // The lowest letter from D without an entry, or 0 when all are taken.
    [[nodiscard]] char nextFreeDriveLetter() const;

    // While a Hold lives, each file or device is opened once: every read of a
    // scan or a save goes to the same open file, so a card pulled out (or an
    // image removed) is seen as gone rather than as a medium of zeros.
    class Hold {
    public:
        explicit Hold(const DeviceMap& map);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        const DeviceMap& map_;
    };
    // The file at linuxPath opened read-only: the held one while a Hold lives.
    [[nodiscard]] Result<std::shared_ptr<SectorSource>> openFile(const std::string& linuxPath) const;
    // The paths of the held files whose medium is gone.
    [[nodiscard]] std::vector<std::string> vanishedFiles() const;

private:
    mutable std::mutex mutex_;
    std::vector<DeviceEntry> entries_;
    mutable int holds_ = 0;
    mutable std::vector<std::pair<std::string, std::shared_ptr<SectorSource>>> held_;
};

// The block devices that stand for disks, in a stable order (their names
// sorted), leaving out loop, ram, zram and device-mapper devices, floppies and
// optical drives.
std::vector<BlockDiskFacts> ListDiskBlockDevices(const BlockDevices& devices);

struct DeviceMapOptions {
    std::shared_ptr<const BlockDevices> devices;  // the system's when empty
    bool probeDevices = true;           // false: --no-devices
    std::vector<std::string> diskImages;   // --image, in the order given
    std::vector<std::string> volumeImages; // --volume, in the order given
};

// Real disks keep their numbers (their order by kernel name); attached disk
// images take the next free numbers; attached volume images take letters from
// D: upwards. Volumes found on removable disks get their letters later, when
// the drive tree is built.
DeviceMap BuildDeviceMap(const DeviceMapOptions& options);

// The source of the device that systemPath names: its file opened read-only
// (or its attached source), limited to its stretch, failing where its entry
// says a sector cannot be read.
Result<std::shared_ptr<SectorSource>> OpenDeviceSource(const DeviceMap& map, const std::string& systemPath);

}  // namespace vantorell
