/*
 * Gives removable volumes drive letters and lists them as logical drives. AttachRemovableVolumes
 * fills the device map with one letter entry per kernel partition of each block-device disk or per
 * probed partition of an image disk, falling back to the whole disk when it holds a volume
 * directly. ListLogicalDrives then walks the letters A to Z, probes each volume, and maps it back
 * to its disk with MapDiskExtents, which needs the disks' own entries to be present. It then
 * inserts an item with its details under the tree's logical root. DiskIsDynamic reads a disk's
 * partition tables to tell whether it holds dynamic-disk partitions.
 */
#include "storage/LogicalDrives.h"

#include <algorithm>
#include <array>
#include <filesystem>

#include "common/Text.h"
#include "storage/DirectReader.h"
#include "storage/DiskLabels.h"
#include "storage/DriveTree.h"
#include "storage/FormatSize.h"
#include "storage/PartitionRecords.h"
#include "storage/SectorReader.h"
#include "storage/VolumeProbe.h"

namespace vantorell {

namespace fs = std::filesystem;

namespace {

// A letter entry that discovery made (not an attached volume image).
bool IsDiscoveredVolume(const DeviceEntry& e) {
    return DriveLetterFromPath(e.systemPath) != 0 && (e.kind == DeviceKind::BlockDevice || e.sectorCount > 0);
}

// The partitions that the kernel found on a block device, by number; the
// stub of an extended partition left out.
std::vector<BlockPartitionFacts> KernelPartitions(const DiscoveryRoots& roots, const std::string& disk) {
    auto parts = DevicesOr(roots.devices).partitions(disk);
    // The stub is recognised only by size: any partition of two sectors or fewer is dropped.
    std::erase_if(parts, [](const BlockPartitionFacts& p) { return p.sectors <= 2; });
    return parts;
}

}  // namespace

void AttachRemovableVolumes(DriveState& state, const std::vector<PhysicalDiskInfo>& disks, const DiscoveryRoots& roots) {
    // Letters made by an earlier discovery are removed first so that a rerun starts over; entries
    // that fail IsDiscoveredVolume keep their letters.
    for (const auto& e : state.deviceMap.entries())
        if (IsDiscoveredVolume(e)) state.deviceMap.remove(e.systemPath);

    // Each new volume takes the next free letter; when none is left, addLetter returns false and
    // the callers return at once, so later partitions and disks get no letter.
    auto addLetter = [&](DeviceEntry entry) {
        const char letter = state.deviceMap.nextFreeDriveLetter();
        if (!letter) return false;
        entry.systemPath = LogicalDrivePath(letter);
        state.deviceMap.add(std::move(entry));
        return true;
    };

    for (const auto& disk : disks) {
        const DeviceEntry& whole = disk.entry;
        if (whole.kind == DeviceKind::BlockDevice) {
            const auto parts = KernelPartitions(roots, disk.blockName);
            for (const auto& p : parts)
                if (!addLetter({"", p.node, DeviceKind::BlockDevice, 0, 0, {}})) return;
            // Only a disk with no partitions is probed as a whole, so a disk holding a file system
            // directly still gets a letter.
            if (parts.empty() && ProbeVolume(whole, &state.deviceMap).found)
                if (!addLetter({"", whole.linuxPath, DeviceKind::BlockDevice, 0, 0, {}})) return;
        } else {
            // The sectors an image's own map calls never copied stay
            // unreadable in the volumes on it.
            const auto unreadableFrom = [&whole](std::uint64_t start) -> std::function<bool(std::uint64_t)> {
                if (!whole.unreadable) return {};
                // The map is asked in the disk's numbering: sector s of a volume that starts at
                // disk sector start is start + s.
                return [inner = whole.unreadable, start](std::uint64_t s) { return inner(start + s); };
            };
            const auto parts = ProbePartitions(whole, &state.deviceMap);
            for (const auto& p : parts) {
                // Partitions starting past the disk's end are skipped and the rest are clipped to
                // it: on a disk of 1,000 sectors, one at 900 of 200 sectors keeps 100.
                if (p.startSector >= disk.totalSectors) continue;
                const std::uint64_t count = std::min(p.sectorCount, disk.totalSectors - p.startSector);
                // whole.startSector is added because the disk may itself begin partway into the
                // image file.
                if (!addLetter({"", whole.linuxPath, DeviceKind::ImageFile, whole.startSector + p.startSector, count,
                                unreadableFrom(p.startSector)}))
                    return;
            }
            if (parts.empty() && ProbeVolume(whole, &state.deviceMap).found)
                if (!addLetter({"", whole.linuxPath, DeviceKind::ImageFile, whole.startSector, disk.totalSectors,
                                unreadableFrom(0)}))
                    return;
        }
    }
}

bool DiskIsDynamic(DriveState& state, int diskNumber) {
    const std::string path = PhysicalDrivePath(diskNumber);
    std::array<std::uint8_t, 512> sector{};
    // Any read failure, or a sector 0 that does not look like a table, answers false rather than
    // reporting an error.
    if (!ReadSectors(state, path, 0, 1, sector.data())) return false;
    const MbrSector table = DecodeMbrSector(sector);
    if (!table.looksLikeTable()) return false;
    bool guidTable = false;
    for (const auto& entry : table.entries) {
        if (IsDynamicPartitionEntry(entry)) return true;
        // Type 0xEE marks a protective entry for a GUID table, whose own entries are then
        // searched.
        if (entry.type == 0xEE) guidTable = true;
    }
    if (!guidTable) return false;
    // Entry sectors are read one at a time; the walk ends at the first entry with a zero type and
    // a last LBA of 0, taken as the end of the used entries.
    for (std::uint64_t s = kGptFirstEntrySector; s <= kGptLastEntrySector; ++s) {
        sector.fill(0);
        if (!ReadSectors(state, path, s, 1, sector.data())) return false;
        for (std::size_t i = 0; i < kGptEntriesPerSector; ++i) {
            const GptEntry entry =
                DecodeGptEntry(std::span<const std::uint8_t>(sector).subspan(i * kGptEntrySize, kGptEntrySize));
            if (IsDynamicPartitionEntry(entry)) return true;
            if (entry.typeGuid.isZero() && entry.lastLba == 0) return false;
        }
    }
    return false;
}

bool MapDiskExtents(DriveState& state, const DiscoveryRoots& roots, char letter, LogicalDriveInfo& info) {
    const auto drive = state.deviceMap.find(LogicalDrivePath(letter));
    if (!drive) return false;
    int disk = -1;
    std::uint64_t start = 0, length = 0;
    const auto entries = state.deviceMap.entries();
    // A disk is found through its own entry: a disk-number path of the same kind, the same Linux
    // path and start 0.
    auto diskOf = [&](const std::string& linuxPath, DeviceKind kind) {
        for (const auto& e : entries) {
            const int number = DiskNumberFromPath(e.systemPath);
            if (number >= 0 && e.kind == kind && e.linuxPath == linuxPath && e.startSector == 0) return number;
        }
        return -1;
    };
    if (drive->kind == DeviceKind::ImageFile) {
        disk = diskOf(drive->linuxPath, DeviceKind::ImageFile);
        // The disk's entry starts at sector 0 of the same file, so the drive's start in the file
        // is also its start on the disk; a count of 0 falls back to the device's size.
        start = drive->startSector;
        length = drive->sectorCount ? drive->sectorCount : DeviceSectorCount(state.deviceMap, drive->systemPath);
    } else {
        const std::string name = fs::path(drive->linuxPath).filename().string();
        disk = diskOf(drive->linuxPath, DeviceKind::BlockDevice);
        // A block node that is itself a disk holds a volume on the whole disk, so the extent
        // starts at 0 and spans the disk.
        if (disk >= 0) {
            length = DeviceSectorCount(state.deviceMap, PhysicalDrivePath(disk));
        } else {
            // A partition: the kernel knows its disk and where on it it lies.
            if (const auto part = DevicesOr(roots.devices).partition(name)) {
                // The extent is taken from the kernel's start and size for the partition, on the
                // disk whose node the kernel names.
                disk = diskOf(part->diskNode, DeviceKind::BlockDevice);
                start = part->start;
                length = part->sectors;
            }
        }
    }
    // When no disk is found, nothing in info is changed and false is returned.
    if (disk < 0) return false;
    info.extentDisk = disk;
    info.extentStart = start;
    // extentEnd is one past the last sector: start 2,048 and length 100,000 give 102,048.
    info.extentEnd = start + length;
    info.dynamic = DiskIsDynamic(state, disk);
    return true;
}

std::vector<LogicalDriveInfo> ListLogicalDrives(DriveState& state, DriveTree& tree, const DiscoveryRoots& roots,
                                                const std::string& filter) {
    std::vector<LogicalDriveInfo> listed;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        // The filter "ALL" lists every letter; otherwise only the letter given by its first
        // character, in either case, is listed, and an empty filter lists none.
        if (filter != "ALL" && (filter.empty() || ToUpper(filter.substr(0, 1))[0] != letter)) continue;
        const auto entry = state.deviceMap.find(LogicalDrivePath(letter));
        if (!entry) continue;
        LogicalDriveInfo info;
        info.root = std::string(1, letter) + ":\\";
        info.volumePath = LogicalDrivePath(letter);
        const VolumeFacts facts = ProbeVolume(*entry, &state.deviceMap);
        info.volumeLabel = facts.label;
        info.fsName = facts.fsName.empty() ? "Unknown" : facts.fsName;
        info.serial = facts.serial;
        // Its result is not checked: on failure, the extent fields keep whatever a fresh
        // LogicalDriveInfo holds.
        MapDiskExtents(state, roots, letter, info);
        info.totalSectors = DeviceSectorCount(state.deviceMap, info.volumePath);
        // Without access to the node (no permission), the extent still gives the size.
        if (info.totalSectors == 0 && entry->kind == DeviceKind::BlockDevice && info.extentEnd > info.extentStart)
            info.totalSectors = info.extentEnd - info.extentStart;
        // Sizes here are counted in 512-byte sectors, whatever the volume's own sector size is.
        info.totalBytes = info.totalSectors * 512;
        info.sizeText = info.totalBytes ? Trim(FormatSize(info.totalBytes)) : "Unknown Size ";
        // Free space is known only for a mounted block device; image volumes and unmounted ones
        // keep "Unknown", and their mountPoint stays empty.
        info.freeSpaceText = "Unknown";
        std::string mountPoint;
        if (entry->kind == DeviceKind::BlockDevice)
            if (auto mount = FindMountPoint(roots.mountsFile, entry->linuxPath)) {
                mountPoint = *mount;
                if (auto free = FreeBytesAt(*mount)) info.freeSpaceText = Trim(FormatSize(*free));
            }
        info.label = MakeLogicalDriveLabel(info.root, info.sizeText, info.volumeLabel, info.fsName);

        // These state fields are overwritten for each drive, so after the loop they describe the
        // last one listed; logicalIdentities is appended to, one per drive, and is not cleared
        // here.
        state.logicalDevicePath = info.volumePath;
        state.target.endSector = info.totalSectors;
        state.logicalIdentities.push_back(info.volumePath + "|" + std::to_string(info.totalSectors));

        DriveItemDetails details;
        details.label = info.label;
        details.parentKind = kLogicalRootText;
        details.modeName = ModeName(state.mode);
        details.totalSectors = info.totalSectors;
        details.sizeText = info.sizeText;
        details.volumeLabel = info.volumeLabel;
        details.fsName = info.fsName;
        details.volumeSerial = info.serial;
        details.freeSpaceText = info.freeSpaceText;
        details.root = info.root;
        details.devicePath = info.volumePath;
        details.sizeBytes = info.totalBytes;
        // sizeMiB truncates: 1,572,864 bytes (1.5 MiB) gives 1.
        details.sizeMiB = info.totalBytes >> 20;
        details.extentDisk = info.extentDisk;
        details.dynamic = info.dynamic;
        details.extentStart = info.extentStart;
        details.extentEnd = info.extentEnd;
        details.linuxPath = entry->linuxPath;
        details.mountPoint = mountPoint;
        details.imageFile = entry->kind == DeviceKind::ImageFile;
        // Items go under the logical root in letter order, each followed at once by its details.
        const TreeItemId item = tree.insert(tree.logicalRoot(), DriveItemKind::LogicalDrive, info.label);
        tree.setDetails(item, details);
        listed.push_back(std::move(info));
    }
    return listed;
}

}  // namespace vantorell
