/*
 * Reads the machine's block devices through libudev. Each query makes its own udev context and
 * enumerates the block subsystem, filtered by devtype. Each device becomes a BlockDiskFacts or
 * BlockPartitionFacts built from its sysfs attributes and udev properties, and the results are
 * sorted. The udev objects sit in unique_ptrs with UdevDeleter, so every return path releases
 * them. FixedBlockDevices answers the same three queries from lists it is given, in the same sort
 * orders, and DevicesOr chooses between the two.
 */
#include "storage/BlockDevices.h"

#include <libudev.h>

#include <algorithm>

#include "common/Text.h"

namespace vantorell {

namespace {

// One deleter with an overload for each udev type, so the three aliases share it and each object
// gets its matching unref.
struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
};
using Udev = std::unique_ptr<udev, UdevDeleter>;
using UdevDevice = std::unique_ptr<udev_device, UdevDeleter>;
using UdevEnumerate = std::unique_ptr<udev_enumerate, UdevDeleter>;

// udev returns null for a missing value. A null and a blank value both become an empty string, and
// other values are trimmed.
std::string Text(const char* value) { return value ? Trim(value) : std::string(); }

std::string Attribute(udev_device* device, const char* name) {
    return Text(udev_device_get_sysattr_value(device, name));
}

std::string Property(udev_device* device, const char* name) {
    return Text(udev_device_get_property_value(device, name));
}

// A device without a device node gets a path built from its kernel name: sysname sdb gives
// /dev/sdb.
std::string NodeOf(udev_device* device) {
    const std::string node = Text(udev_device_get_devnode(device));
    return node.empty() ? "/dev/" + Text(udev_device_get_sysname(device)) : node;
}

// A device without a devtype matches no type.
bool IsType(udev_device* device, const char* type) {
    const char* devtype = udev_device_get_devtype(device);
    return devtype && std::string_view(devtype) == type;
}

BlockDiskFacts DiskFacts(udev_device* disk) {
    BlockDiskFacts facts;
    facts.name = Text(udev_device_get_sysname(disk));
    facts.node = NodeOf(disk);
    facts.devicePath = Text(udev_device_get_devpath(disk));
    facts.sectors = ParseUint64(Attribute(disk, "size"));
    facts.removable = Attribute(disk, "removable") == "1";
    // The hardware's own names first (SCSI and USB bridges, SD/MMC cards),
    // then what udev's rules found out.
    facts.vendor = Attribute(disk, "device/vendor");
    facts.model = Attribute(disk, "device/model");
    if (facts.model.empty()) facts.model = Attribute(disk, "device/name");
    facts.revision = Attribute(disk, "device/rev");
    if (facts.revision.empty()) facts.revision = Attribute(disk, "device/firmware_rev");
    facts.serial = Attribute(disk, "device/serial");
    // Each field falls back to a udev database property only when sysfs gave nothing, so a
    // property never overrides the hardware's own value.
    if (facts.serial.empty()) facts.serial = Property(disk, "ID_SERIAL_SHORT");
    if (facts.vendor.empty()) facts.vendor = Property(disk, "ID_VENDOR");
    if (facts.model.empty()) facts.model = Property(disk, "ID_MODEL");
    if (facts.revision.empty()) facts.revision = Property(disk, "ID_REVISION");
    return facts;
}

BlockPartitionFacts PartitionFacts(udev_device* partition, udev_device* disk) {
    BlockPartitionFacts facts;
    facts.name = Text(udev_device_get_sysname(partition));
    facts.node = NodeOf(partition);
    // The partition attribute holds the kernel's partition number; start and size are in 512-byte
    // sectors of the disk.
    facts.number = static_cast<int>(ParseInt64(Attribute(partition, "partition")));
    facts.start = ParseUint64(Attribute(partition, "start"));
    facts.sectors = ParseUint64(Attribute(partition, "size"));
    facts.diskName = Text(udev_device_get_sysname(disk));
    facts.diskNode = NodeOf(disk);
    return facts;
}

// The block devices of one type ("disk", "partition"), below `parent` when
// given.
template <typename Visit>
void ForEachBlockDevice(udev* context, udev_device* parent, const char* type, Visit visit) {
    // No device is visited when udev cannot create or scan the enumeration.
    UdevEnumerate enumerate(udev_enumerate_new(context));
    if (!enumerate) return;
    udev_enumerate_add_match_subsystem(enumerate.get(), "block");
    // With a parent given, only devices below it match; this is how a disk's partitions are found.
    if (parent) udev_enumerate_add_match_parent(enumerate.get(), parent);
    if (udev_enumerate_scan_devices(enumerate.get()) < 0) return;
    for (udev_list_entry* entry = udev_enumerate_get_list_entry(enumerate.get()); entry;
         entry = udev_list_entry_get_next(entry)) {
        // Each device is released at the end of its iteration, so visit gets a pointer that is
        // valid only during the call and must copy what it keeps.
        UdevDevice device(udev_device_new_from_syspath(context, udev_list_entry_get_name(entry)));
        if (device && IsType(device.get(), type)) visit(device.get());
    }
}

class UdevBlockDevices final : public BlockDevices {
public:
    std::vector<BlockDiskFacts> disks() const override {
        std::vector<BlockDiskFacts> found;
        // A fresh context for each call, so devices added or removed since the last call are seen.
        const Udev context(udev_new());
        if (!context) return found;
        ForEachBlockDevice(context.get(), nullptr, "disk", [&](udev_device* disk) { found.push_back(DiskFacts(disk)); });
        // Sorted by kernel name as plain text: sdaa sorts before sdb, and nvme0n1 before sda.
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
        return found;
    }

    std::vector<BlockPartitionFacts> partitions(const std::string& diskName) const override {
        std::vector<BlockPartitionFacts> found;
        const Udev context(udev_new());
        if (!context) return found;
        const UdevDevice disk(udev_device_new_from_subsystem_sysname(context.get(), "block", diskName.c_str()));
        // A name the kernel does not know, or one that names a partition, gives an empty list.
        if (!disk || !IsType(disk.get(), "disk")) return found;
        ForEachBlockDevice(context.get(), disk.get(), "partition",
                           [&](udev_device* partition) { found.push_back(PartitionFacts(partition, disk.get())); });
        // Sorted by partition number, not by name, so sdb10 comes after sdb2.
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.number < b.number; });
        return found;
    }

    std::optional<BlockPartitionFacts> partition(const std::string& name) const override {
        const Udev context(udev_new());
        if (!context) return std::nullopt;
        const UdevDevice device(udev_device_new_from_subsystem_sysname(context.get(), "block", name.c_str()));
        if (!device || !IsType(device.get(), "partition")) return std::nullopt;
        // The parent is borrowed from the partition, not to be released.
        udev_device* disk = udev_device_get_parent_with_subsystem_devtype(device.get(), "block", "disk");
        // A partition with no block disk above it is reported as not found.
        if (!disk) return std::nullopt;
        return PartitionFacts(device.get(), disk);
    }
};

}  // namespace

// One instance is shared by every caller. It holds no device list, and each query reads udev anew.
std::shared_ptr<const BlockDevices> SystemBlockDevices() {
    static const auto devices = std::make_shared<const UdevBlockDevices>();
    return devices;
}

const BlockDevices& DevicesOr(const std::shared_ptr<const BlockDevices>& devices) {
    if (devices) return *devices;
    // The system's devices are fetched on first use and kept for later calls.
    static const auto system = SystemBlockDevices();
    return *system;
}

std::vector<BlockDiskFacts> FixedBlockDevices::disks() const {
    // Sorts a copy, so the stored lists keep the order they were given in.
    auto sorted = disks_;
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return sorted;
}

std::vector<BlockPartitionFacts> FixedBlockDevices::partitions(const std::string& diskName) const {
    std::vector<BlockPartitionFacts> found;
    // The disk name must match exactly, case included.
    for (const auto& p : partitions_)
        if (p.diskName == diskName) found.push_back(p);
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.number < b.number; });
    return found;
}

std::optional<BlockPartitionFacts> FixedBlockDevices::partition(const std::string& name) const {
    // When several partitions share a name, the first one wins.
    for (const auto& p : partitions_)
        if (p.name == name) return p;
    return std::nullopt;
}

}  // namespace vantorell
