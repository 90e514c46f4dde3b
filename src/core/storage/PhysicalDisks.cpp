/*
 * Discovers the physical disks behind the device map, describes each one, and enters the removable
 * ones in the drive tree. ProbePhysicalDisk turns a device-map entry, together with what udev
 * reports about it, into size, geometry, bus, model, media text and label. EnumeratePhysicalDisks
 * runs the probe for disk numbers 0 to 24. For each removable disk it fills the DriveState fields
 * that the partition walk reads, adds a tree item and walks that disk's table. RefreshDriveTree is
 * the entry point: it clears the shared state and the tree, lists the disks, then passes the
 * listed disks to the logical-volume pass.
 */
#include "storage/PhysicalDisks.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>

#include "common/Text.h"
#include "storage/DirectReader.h"
#include "storage/DiskLabels.h"
#include "storage/DriveTree.h"
#include "storage/FormatSize.h"
#include "storage/LogicalDrives.h"
#include "storage/PartitionTable.h"

namespace vantorell {

namespace fs = std::filesystem;

namespace {

// The bus from the device's place in the sysfs device hierarchy.
int BusFromDevicePath(const std::string& name, const std::string& devicePath) {
    // The tests run in this order and the first match wins. "/usb" comes first because a USB
    // disk's sysfs path can also pass through SCSI host and target nodes, which would otherwise
    // make it SCSI. The mmcblk and nvme kernel names count even when the device path is empty.
    if (devicePath.find("/usb") != std::string::npos) return kBusUsb;
    if (name.starts_with("mmcblk") || devicePath.find("/mmc") != std::string::npos) return kBusSd;
    if (name.starts_with("nvme") || devicePath.find("/nvme") != std::string::npos) return kBusNvme;
    if (devicePath.find("/ata") != std::string::npos) return kBusSata;
    // Reached only by paths with no usb, mmc, nvme or ata part.
    if (devicePath.find("/host") != std::string::npos || devicePath.find("/target") != std::string::npos)
        return kBusScsi;
    return kBusUnknown;
}

std::string ComputerName() {
    char name[256] = {};
    // The length leaves the last byte of the zeroed buffer untouched, so the name stays terminated
    // even if the host name is truncated. When the call fails, the computer name is empty.
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

}  // namespace

std::string BusTypeText(int index) {
    static const char* const kTexts[] = {"UNKNOWN", "SCSI", "ATAPI", "ATA", "IEEE 1394", "SSA", "FIBRE",
                                         "USB", "RAID", "iSCSI", "SAS", "SATA", "Reserved"};
    // An index outside the table gives an empty string rather than reading past the array.
    if (index < 0 || index >= static_cast<int>(std::size(kTexts))) return {};
    return kTexts[index];
}

std::string MakeDiskModel(const std::string& vendor, const std::string& product, const std::string& busText) {
    const std::string v = Trim(vendor);
    // Example: vendor " Generic ", product "SD Card" and bus "USB" give "Generic SD Card USB
    // Device". A blank vendor leaves the product alone, so no leading space appears.
    const std::string model = v.empty() ? product : v + " " + product;
    return Trim(model) + " " + busText + " Device";
}

std::string MediaText(int mediaType, const std::string& busText) {
    if (mediaType == kMediaRemovable) return "Removable Media";
    // A fixed disk on the USB bus reads as external. EnumeratePhysicalDisks keeps only texts
    // containing "Removable", so such a disk is not listed.
    if (mediaType == kMediaFixed) return busText == "USB" ? "External hard disk media" : "Fixed hard disk media";
    return {};
}

std::optional<PhysicalDiskInfo> ProbePhysicalDisk(const DeviceEntry& entry, int number,
                                                  const std::optional<BlockDiskFacts>& facts,
                                                  const DeviceMap* map) {
    PhysicalDiskInfo info;
    info.number = number;
    info.entry = entry;
    // These defaults of 255 heads and 63 sectors per track stay when the device reports no usable
    // geometry, and image files never ask for one. They also feed the cylinder count below.
    info.tracksPerCylinder = 255;
    info.sectorsPerTrack = 63;

    if (entry.kind == DeviceKind::ImageFile) {
        // An attached image stands for a card in a reader: removable media on
        // no particular bus.
        DeviceMap single;
        single.add(entry);
        // The size is asked of the caller's map when one is given, since that map holds the
        // attached image. Otherwise a one-entry map built here is asked.
        info.totalSectors = DeviceSectorCount(map != nullptr ? *map : single, entry.systemPath);
        info.mediaType = kMediaRemovable;
        info.busText = BusTypeText(kBusUnknown);
        info.product = "Disk Image";
    } else {
        // Without udev facts, the block name is the last component of the node path, and the bus
        // is judged from that name alone.
        info.blockName = facts ? facts->name : fs::path(entry.linuxPath).filename().string();
        const std::string devicePath = facts ? facts->devicePath : std::string();
        const int bus = BusFromDevicePath(info.blockName, devicePath);
        info.busText = BusTypeText(bus);

        std::uint64_t bytes = 0;
        const int fd = ::open(entry.linuxPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            std::uint64_t size = 0;
            if (::ioctl(fd, BLKGETSIZE64, &size) == 0) bytes = size;
            hd_geometry geometry{};
            // Geometry with zero heads or zero sectors is ignored, which keeps the defaults and
            // keeps the cylinder division from dividing by zero.
            if (::ioctl(fd, HDIO_GETGEO, &geometry) == 0 && geometry.heads && geometry.sectors) {
                info.tracksPerCylinder = geometry.heads;
                info.sectorsPerTrack = geometry.sectors;
            }
            // Tried only when the size ioctl failed or reported zero bytes.
            if (!bytes) bytes = FileDescriptorSize(fd);
            ::close(fd);
        }
        // Without access to the node (no permission), the kernel still tells the size.
        if (!bytes && facts) bytes = facts->sectors * 512;
        // Sectors are counted as 512 bytes here, whatever the device's own sector size is.
        info.totalSectors = bytes / 512;

        // An mmcblk device counts as removable even when udev says otherwise or says nothing at
        // all.
        const bool removable = (facts && facts->removable) || info.blockName.starts_with("mmcblk");
        info.mediaType = removable ? kMediaRemovable : kMediaFixed;
        if (facts) {
            info.vendor = facts->vendor;
            info.product = facts->model;
            info.revision = facts->revision;
            info.serial = facts->serial;
        }
    }
    // A disk whose size stayed zero (no node access and no udev facts) is dropped from the
    // listing.
    if (info.totalSectors == 0) return std::nullopt;
    info.sizeBytes = info.totalSectors * 512;
    // Example: 31116288 sectors divided by 255 × 63 = 16065 sectors per cylinder give 1936
    // cylinders. The remainder is dropped.
    info.cylinders = info.totalSectors / (static_cast<std::uint64_t>(info.tracksPerCylinder) * info.sectorsPerTrack);
    info.model = MakeDiskModel(info.vendor, info.product, info.busText);
    info.mediaText = MediaText(info.mediaType, info.busText);
    info.label = MakeDiskLabel(info.mediaText, number, info.sizeBytes);
    return info;
}

std::vector<PhysicalDiskInfo> EnumeratePhysicalDisks(DriveState& state, DriveTree& tree, const DiscoveryRoots& roots) {
    std::vector<PhysicalDiskInfo> listed;
    const std::string computer = ComputerName();
    std::vector<BlockDiskFacts> known;
    // The udev disk list is fetched at most once per enumeration, and only when some entry is a
    // block device. A map holding only images therefore never queries udev.
    bool asked = false;
    for (int number = 0; number < kExaminedDisks; ++number) {
        const auto entry = state.deviceMap.find(PhysicalDrivePath(number));
        if (!entry) continue;  // a gap in the numbering
        std::optional<BlockDiskFacts> facts;
        if (entry->kind == DeviceKind::BlockDevice) {
            if (!asked) known = DevicesOr(roots.devices).disks();
            asked = true;
            // Entries are matched to udev facts by device node path. With no match, the probe runs
            // without facts.
            for (const auto& disk : known)
                if (disk.node == entry->linuxPath) facts = disk;
        }
        auto info = ProbePhysicalDisk(*entry, number, facts, &state.deviceMap);
        // Disks that fail to probe, and fixed or external disks, are skipped, so only removable
        // media reach the tree.
        if (!info || info->mediaText.find("Removable") == std::string::npos) continue;

        // These fields must be set before WalkPartitionTable runs, because the walk takes the
        // current disk and its extent from the state.
        state.currentDisk = static_cast<std::uint16_t>(DiskNumberFromLabel(info->label));
        state.diskTotalSectors = info->totalSectors;
        state.diskStartSector = 0;
        // Example: 31116288 sectors are 15931539456 bytes, and shifting right by 20 gives 15193
        // MiB, rounded down.
        state.diskSizeMiB = info->sizeBytes >> 20;

        const std::string sizeText = Trim(FormatSize(info->sizeBytes));
        DriveItemDetails details;
        details.label = info->label;
        details.parentKind = info->mediaText;
        details.modeName = ModeName(state.mode);
        details.diskNumber = number;
        details.diskNumberText = std::to_string(number);
        details.diskName = "Disk" + std::to_string(number);
        details.model = info->model;
        details.mediaText = info->mediaText;
        details.busText = info->busText;
        details.sizeText = sizeText;
        details.cylinders = info->cylinders;
        details.tracksPerCylinder = info->tracksPerCylinder;
        details.sectorsPerTrack = info->sectorsPerTrack;
        details.bytesPerSector = info->bytesPerSector;
        details.totalSectors = info->totalSectors;
        details.revision = info->revision;
        details.serial = info->serial;
        details.computerName = computer;
        details.devicePath = PhysicalDrivePath(number);
        details.linuxPath = info->entry.linuxPath;
        details.readerName = Trim(Trim(info->vendor) + " " + Trim(info->product));
        details.imageFile = info->entry.kind == DeviceKind::ImageFile;
        details.sizeBytes = info->sizeBytes;
        details.sizeMiB = info->sizeBytes >> 20;
        // The identity joins model, size text, sector count and number with "||", so two
        // identities match only when all four parts match.
        details.identity =
            info->model + "||" + sizeText + "||" + std::to_string(info->totalSectors) + "||" + std::to_string(number);

        const TreeItemId item = tree.insert(tree.physicalRoot(), DriveItemKind::Disk, info->label);
        tree.setDetails(item, details);
        // The walk starts at sector 0 of the disk and adds each partition it finds as a child of
        // the disk item.
        WalkPartitionTable(state, tree, 0, info->totalSectors, item, TablePathKind::Physical);
        // In the two search modes, a disk whose walk added no child is recorded in bareDisks, with
        // its geometry, sector count and tree item.
        if ((state.mode == kModeBasicSearch || state.mode == kModeDeepSearch) && tree.children(item).empty())
            state.bareDisks.push_back({number, info->cylinders, info->tracksPerCylinder, info->sectorsPerTrack, item,
                                       info->totalSectors});
        state.diskIdentities.push_back(details.identity);
        listed.push_back(std::move(*info));
    }
    return listed;
}

void RefreshDriveTree(DriveState& state, DriveTree& tree, const DiscoveryRoots& roots) {
    // Every list and every partition row is emptied before the tree is reset, so nothing from an
    // earlier refresh survives. driveTreeBusy stays 1 for the whole rebuild.
    state.diskIdentities.clear();
    state.logicalIdentities.clear();
    state.bareDisks.clear();
    for (auto& row : state.partitionList) row = PartitionRow{};
    state.driveTreeBusy = 1;
    tree.reset();
    const auto disks = EnumeratePhysicalDisks(state, tree, roots);
    state.selectionKind = "Logical";
    // This runs after the disks are listed, because AttachRemovableVolumes takes the disks that
    // EnumeratePhysicalDisks returned.
    AttachRemovableVolumes(state, disks, roots);
    ListLogicalDrives(state, tree, roots, "ALL");
    state.driveTreeBusy = 0;
}

}  // namespace vantorell
