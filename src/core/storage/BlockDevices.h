#pragma once
// The machine's block devices as udev describes them: the whole disks with
// their node, place in the device hierarchy, size, removable flag and the
// names of the hardware, and the partitions the kernel found on each. The
// system's come from libudev; tests and callers without devices give a
// fixed list.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantorell {

struct BlockDiskFacts {
    std::string name;        // kernel name: "sdb", "mmcblk0"
    std::string node;        // "/dev/sdb"
    std::string devicePath;  // where it hangs: "/devices/pci0000:00/.../usb1/.../block/sdb"
    std::uint64_t sectors = 0;  // 512-byte units, as the kernel counts them
    bool removable = false;     // the kernel's removable flag
    std::string vendor, model, revision, serial;
};

struct BlockPartitionFacts {
    std::string name;      // "sdb1"
    std::string node;      // "/dev/sdb1"
    int number = 0;        // the kernel's partition number
    std::uint64_t start = 0;    // first sector on the disk (512-byte units)
    std::uint64_t sectors = 0;  // length (512-byte units)
    std::string diskName;  // "sdb"
    std::string diskNode;  // "/dev/sdb"
};

class BlockDevices {
public:
    virtual ~BlockDevices() = default;
    // Every whole disk the kernel knows, virtual ones included, by name.
    [[nodiscard]] virtual std::vector<BlockDiskFacts> disks() const = 0;
    // The partitions of the disk of that kernel name, by number.
    [[nodiscard]] virtual std::vector<BlockPartitionFacts> partitions(const std::string& diskName) const = 0;
    // The partition of that kernel name ("sdb1"); nothing for a whole disk or
    // a name the kernel does not know.
    [[nodiscard]] virtual std::optional<BlockPartitionFacts> partition(const std::string& name) const = 0;
};

// The system's block devices, read through libudev at every call (devices
// come and go); properties of udev's database where udevd runs, the kernel's
// attributes where it does not.
std::shared_ptr<const BlockDevices> SystemBlockDevices();

// A fixed set of disks and partitions.
class FixedBlockDevices final : public BlockDevices {
public:
    FixedBlockDevices() = default;
    FixedBlockDevices(std::vector<BlockDiskFacts> disks, std::vector<BlockPartitionFacts> partitions)
        : disks_(std::move(disks)), partitions_(std::move(partitions)) {}
    [[nodiscard]] std::vector<BlockDiskFacts> disks() const override;
    [[nodiscard]] std::vector<BlockPartitionFacts> partitions(const std::string& diskName) const override;
    [[nodiscard]] std::optional<BlockPartitionFacts> partition(const std::string& name) const override;

private:
    std::vector<BlockDiskFacts> disks_;
    std::vector<BlockPartitionFacts> partitions_;
};

// The given devices, or the system's when none are given.
const BlockDevices& DevicesOr(const std::shared_ptr<const BlockDevices>& devices);

}  // namespace vantorell
