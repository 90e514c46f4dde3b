/*
 * Decides how drive-tree items look (image, colour, text) and what the picker shows beside and
 * below them: a one-line list of Linux facts and the numbered details rows. Logical drives and
 * partition items are linked by matching the drive's extent disk and start sector against
 * DriveState::partitionList. DriveItemOfPartition inverts that link by trying each child of the
 * logical root in turn. Everything is read from DriveState and DriveTree; nothing is changed.
 */
#include "app/DriveView.h"

#include <algorithm>

#include "common/Text.h"
#include "storage/DiskLabels.h"
#include "storage/FormatSize.h"

namespace vantorell {

// Every enumerator has a case; the return after the switch catches values outside the enumeration.
int DriveItemImage(DriveItemKind kind) {
    switch (kind) {
    case DriveItemKind::Computer: return kImageComputer;
    case DriveItemKind::PhysicalRoot: return kImagePhysicalRoot;
    case DriveItemKind::LogicalRoot: return kImageLogicalRoot;
    case DriveItemKind::Disk: return kImageDisk;
    case DriveItemKind::Partition: return kImagePartition;
    case DriveItemKind::LogicalDrive: return kImageLogicalDrive;
    case DriveItemKind::Recognised: return kImageRecognised;
    }
    return kImageLogicalDrive;
}

std::optional<std::uint32_t> DriveItemColour(const DriveItem& item) {
    // found is tested first, so a found partition that also reaches past the disk's end takes the
    // found colour.
    if (item.found) return kFoundPartitionColour;
    if (item.beyondEnd) return kBeyondEndColour;
    return std::nullopt;
}

std::string DriveItemDisplayText(const DriveItem& item) {
    if (!item.beyondEnd) return item.text;
    return item.text + " - " + kBeyondEndText;
}

namespace {

constexpr const char* kFactSeparator = " \xC2\xB7 ";  // " · "

// Empty facts are skipped, and the separator goes only between two facts, so no doubled or leading
// separator appears.
void AddFact(std::string& text, const std::string& fact) {
    if (fact.empty()) return;
    if (!text.empty()) text += kFactSeparator;
    text += fact;
}

// A path without '/' is returned whole; one that ends in '/' gives an empty name.
std::string FileNameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The node (or image file name), label, file system and mount point of a volume.
std::string VolumeFacts(const DriveItemDetails& drive, const std::string& fsName, bool withNode) {
    std::string text;
    // An image file is shown by its file name alone, a device by its full node path.
    if (withNode) AddFact(text, drive.imageFile ? FileNameOf(drive.linuxPath) : drive.linuxPath);
    AddFact(text, Trim(drive.volumeLabel));
    // "Unknown" says nothing useful beside the tree, so it is left out.
    AddFact(text, fsName == "Unknown" ? std::string() : fsName);
    if (!drive.mountPoint.empty()) AddFact(text, "mounted at " + drive.mountPoint);
    return text;
}

}  // namespace

TreeItemId PartitionItemOfDrive(const DriveState& state, const DriveTree& tree, TreeItemId drive) {
    const auto item = tree.item(drive);
    if (!item || item->kind != DriveItemKind::LogicalDrive || !item->details) return kNoTreeItem;
    const DriveItemDetails& d = *item->details;
    // Dynamic drives, empty extents and disk numbers outside the partition table are refused
    // before partitionList is indexed.
    if (d.dynamic || d.extentEnd <= d.extentStart || d.extentDisk < 0 || d.extentDisk >= kMaxPhysicalDrives)
        return kNoTreeItem;
    const PartitionRow& row = state.partitionList[static_cast<std::size_t>(d.extentDisk)];
    // The stored count is clamped to the array's size, so a bad count cannot read past row.part.
    const int count = std::clamp(row.count, 0, kMaxPartitionsPerDisk);
    for (int i = 0; i < count; ++i) {
        const PartitionRecord& part = row.part[static_cast<std::size_t>(i)];
        // Partitions are matched by start sector alone. The first record whose tree item exists
        // and is a Partition item wins.
        if (part.treeItem == kNoTreeItem || part.startSector != d.extentStart) continue;
        const auto partition = tree.item(part.treeItem);
        if (partition && partition->kind == DriveItemKind::Partition) return part.treeItem;
    }
    return kNoTreeItem;
}

// Every logical drive under the logical root is tried in turn; the first whose partition item is
// this one is returned.
TreeItemId DriveItemOfPartition(const DriveState& state, const DriveTree& tree, TreeItemId partition) {
    for (TreeItemId drive : tree.children(tree.logicalRoot()))
        if (PartitionItemOfDrive(state, tree, drive) == partition) return drive;
    return kNoTreeItem;
}

std::optional<int> LogicalChoiceWithoutQuestion(const DriveItemDetails& drive) {
    if (drive.dynamic) return std::nullopt;
    // A non-empty extent means the drive lies on a disk of the tree (1). An empty extent means a
    // drive read through its own path (0).
    return drive.extentEnd > drive.extentStart ? 1 : 0;
}

std::string LinuxFactsText(const DriveState& state, const DriveTree& tree, TreeItemId id) {
    const auto item = tree.item(id);
    if (!item) return {};
    std::string text;
    switch (item->kind) {
    case DriveItemKind::Disk: {
        if (!item->details) return {};
        const DriveItemDetails& d = *item->details;
        AddFact(text, d.imageFile ? FileNameOf(d.linuxPath) : d.linuxPath);
        AddFact(text, d.imageFile ? std::string("disk image") : d.readerName);
        AddFact(text, d.sizeBytes ? Trim(FormatSize(d.sizeBytes)) : std::string());
        return text;
    }
    case DriveItemKind::Partition: {
        // A partition without its own disk number takes the number parsed from its parent disk's
        // label.
        const int disk = item->diskNumber >= 0 ? item->diskNumber : DiskNumberFromLabel(tree.text(item->parent));
        if (disk < 0 || disk >= kMaxPhysicalDrives) return {};
        const int index = FindPartitionIndex(state, tree, disk, item->text);
        if (index < 0) return {};
        const PartitionRow& row = state.partitionList[static_cast<std::size_t>(disk)];
        const std::string& fsName = row.fsName[static_cast<std::size_t>(index)];
        const auto drive = tree.item(DriveItemOfPartition(state, tree, id));
        // When a logical drive is this partition, its volume facts are used. The node is left out
        // for an image file, because the image's own item already names the file.
        if (drive && drive->details) return VolumeFacts(*drive->details, fsName, !drive->details->imageFile);
        // Without a matching drive, only the partition's file-system name is known.
        AddFact(text, fsName == "Unknown" ? std::string() : fsName);
        return text;
    }
    case DriveItemKind::LogicalDrive:
        if (!item->details) return {};
        return VolumeFacts(*item->details, item->details->fsName, true);
    default: return {};
    }
}

std::vector<DetailsRow> DriveItemDetailsRows(const DriveState& state, const DriveTree& tree, TreeItemId id) {
    const auto item = tree.item(id);
    if (!item) return {};
    switch (item->kind) {
    case DriveItemKind::Disk: {
        if (!item->details) return {};
        const DriveItemDetails& d = *item->details;
        return {
            {"1. Model :", d.model},
            {"2. MediaType :", d.mediaText},
            {"3. Interface Type :", d.busText},
            {"4. Capacity(size) :", d.sizeText + Format(" (%llu Bytes)", static_cast<unsigned long long>(d.sizeBytes))},
            {"5. Cylinders :", std::to_string(d.cylinders)},
            {"6. Heads :", std::to_string(d.tracksPerCylinder)},
            {"7. Sectors :", std::to_string(d.totalSectors)},
            {"8. Bytes per Sector :", std::to_string(d.bytesPerSector)},
            {"9. Sector per Track :", std::to_string(d.sectorsPerTrack)},
            {"10. Firmware Revision ID :", d.revision},
            {"11. Serial Number :", d.serial},
            {"12. System Name :", d.computerName},
            {"13. Physical Device ID :", d.devicePath},
        };
    }
    case DriveItemKind::Partition: {
        // Unlike LinuxFactsText, the disk number here always comes from the parent's label.
        const int disk = DiskNumberFromLabel(tree.text(item->parent));
        const int index = FindPartitionIndex(state, tree, disk, item->text);
        if (index < 0) return {};
        const PartitionRow& row = state.partitionList[disk];
        const PartitionRecord& part = row.part[index];
        // An end before the start counts as 0 sectors. Start 2048 and end 4096 give 2048 sectors,
        // so the size is 2048 × kSectorSize bytes.
        const std::uint64_t sectors = part.endSector > part.startSector ? part.endSector - part.startSector : 0;
        std::vector<DetailsRow> rows{
            {"1. Disk Number : ", std::to_string(disk)},
            {"2. Partition Number : ", std::to_string(part.index + 1)},
            {"3. Partition Type : ", row.fsName[index]},
            {"4. Search Mode : ", ModeName(state.mode)},
            {"5. Start Sector : ", std::to_string(part.startSector)},
            {"6. End Sector : ", std::to_string(part.endSector)},
            {"7. Size : ", Trim(FormatSize(sectors * kSectorSize))},
        };
        // Where the disk ends inside or before the partition.
        if (part.beyondEnd) rows.push_back({"8. Note : ", kBeyondEndText});
        return rows;
    }
    case DriveItemKind::LogicalDrive: {
        if (!item->details) return {};
        const DriveItemDetails& d = *item->details;
        // A logical drive is described from its own first sector, so its start is shown as 0 and
        // its end as its sector count.
        return {
            {"1. Start Sector :", "0"},
            {"2. End Sector : ", std::to_string(d.totalSectors)},
            {"3. Partition Type : ", d.fsName},
            {"4. Volume : ", d.root},
            {"5. Label : ", d.volumeLabel},
            {"6. Size : ", d.sizeText},
            {"7. Free Space : ", d.freeSpaceText},
            {"8. Search Mode : ", d.modeName.empty() ? ModeName(state.mode) : d.modeName},
            {"9. Serial Number : ", d.volumeSerial},
        };
    }
    default: return {};
    }
}

}  // namespace vantorell
