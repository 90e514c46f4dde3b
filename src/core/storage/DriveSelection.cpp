// What a selection in the drive tree shows and sets, and what the scan
// starters take from it.
#include <algorithm>

#include "common/Text.h"
#include "storage/BootSector.h"
#include "storage/DiskLabels.h"
#include "storage/DriveTree.h"
#include "storage/FormatSize.h"

namespace vantorell {

namespace {

// These texts are both shown through the prompt and used as the text of the errors returned by
// ChooseScanTarget.
constexpr const char* kSelectFirstText =
    "First you need to select Physical or Logical Drive from the Tree, which you want to recover.";
constexpr const char* kEndBeforeStartText =
    "The value of \xE2\x80\x98" "End Sector\xE2\x80\x99 cannot be less than or equal to the \xE2\x80\x98"
    "Start Sector\xE2\x80\x99 of the Drive.";
// This is a format string whose two %llu take the partition's start sector and the disk's sector
// count, so callers must cast both to unsigned long long.
constexpr const char* kPastDiskEndText =
    "This partition lies beyond the end of the disk: its table places it at sector %llu, but the disk has only %llu "
    "sectors. Nothing of it can be read; if the card or image should be larger, attach the whole of it, or search "
    "the disk itself.";
constexpr const char* kWholeDiskText =
    "Please select the Partition to start searching for lost data or use search more partitions option to find the "
    "missing or deleted partitions.\n\nBesides this, you can also use the advanced search mode of Vantorell - "
    "Recovery to select Entire Drive or Custom Disk Range or even cross File System selection to search the missing "
    "data.";
constexpr const char* kLogicalChoiceTitle =
    "You have selected a Logical Partition (e.g. Drive letter C:, D: or E: etc) to recover data.";
constexpr const char* kLogicalChoiceText =
    "When a disk partition is scanned for data recovery on the basis of logical drive, few additional drive "
    "parameters are also required to scan. This may take some additional time to complete the scanning. Scanning "
    "the Logical Drive of a disk or Partition is best when you need to recover data from dynamic Partition volumes "
    "(such as spanned, striped, mirrored, and RAID-5 volumes etc.). However, Dynamic Drives are Rarely used in "
    "General purpose Computers.\n\nIf your disk is not partitioned for Dynamic Drives, you can save scanning time by "
    "selecting the Same Drive as Physical Partition under Physical Drives list.\n\nTo continue scanning the "
    "selected Logical Drive click \xE2\x80\x98Perform Logical Scan\xE2\x80\x99 or to scan the Physical Partition "
    "area of the selected logical Drive, click on \xE2\x80\x98Perform Physical Scan\xE2\x80\x99.";

// The disk item among the children of "Physical Drives" whose text names the disk.
TreeItemId FindDiskItem(const DriveTree& tree, int diskNumber) {
    // The match includes the trailing " - ", so disk 1 does not match an item labelled Disk12. The
    // first matching child wins, and kNoTreeItem means that no disk item carries the number.
    const std::string part = DiskLabelPart(diskNumber);
    for (TreeItemId child : tree.children(tree.physicalRoot()))
        if (tree.text(child).find(part) != std::string::npos) return child;
    return kNoTreeItem;
}

// The prompt shows the text, and the same text becomes an Invalid error, so a caller can return
// the result straight away as its failed Result.
Error Refuse(Prompt& prompt, const std::string& text) {
    prompt.message(text);
    return MakeError(ErrorCode::Invalid, text);
}

}  // namespace

// This returns -1 for a disk number outside the partition list, so callers that got an index of 0
// or more can index partitionList with the disk safely. The count is clamped because it is not
// otherwise bounded by the array size. Records without a tree item are skipped, and a partition
// matches only when its item's whole text is equal to `text`.
int FindPartitionIndex(const DriveState& state, const DriveTree& tree, int diskNumber, const std::string& text) {
    if (diskNumber < 0 || diskNumber >= kMaxPhysicalDrives) return -1;
    const PartitionRow& row = state.partitionList[diskNumber];
    const int count = std::clamp(row.count, 0, kMaxPartitionsPerDisk);
    for (int i = 0; i < count; ++i)
        if (row.part[i].treeItem != kNoTreeItem && tree.text(row.part[i].treeItem) == text) return i;
    return -1;
}

TreeItemId InsertPartitionItem(DriveState& state, DriveTree& tree, const std::string& label, TreeItemId parent,
                               int diskNumber, int partitionIndex) {
    const std::string parentText = tree.text(parent);
    // A parent whose text already contains "Partition" is returned unchanged, so partition items
    // never nest under partition items. If the insert fails, for example because the parent id is
    // invalid, the parent is returned as well.
    if (parentText.find("Partition") != std::string::npos) return parent;
    const TreeItemId id = tree.insert(parent, DriveItemKind::Partition, label);
    if (id == kNoTreeItem) return parent;
    // A negative diskNumber means "take it from the parent's label". SelectDisk then refreshes the
    // state's disk fields for the disk that received the new item.
    const int disk = diskNumber >= 0 ? diskNumber : DiskNumberFromLabel(parentText);
    tree.setPartitionOf(id, disk, partitionIndex);
    SelectDisk(state, tree, disk);
    return id;
}

// This copies the disk item's details into the state and resets diskStartSector to 0. It returns
// false and leaves the state unchanged when there is no disk item with that number or the item has
// no details.
bool SelectDisk(DriveState& state, const DriveTree& tree, int diskNumber) {
    const TreeItemId disk = FindDiskItem(tree, diskNumber);
    const auto item = tree.item(disk);
    if (!item || !item->details) return false;
    const DriveItemDetails& d = *item->details;
    state.diskSizeMiB = d.sizeMiB;
    state.diskStartSector = 0;
    state.diskTotalSectors = d.totalSectors;
    state.diskModel = d.model;
    state.diskIdentity = d.identity;
    return true;
}

void SelectDriveItem(DriveState& state, DriveTree& tree, TreeItemId id) {
    const auto item = tree.item(id);
    if (!item) return;
    switch (item->kind) {
    case DriveItemKind::Disk: {
        const int disk = DiskNumberFromLabel(item->text);
        state.selectionKind = "Hard Disk";
        state.currentDisk = static_cast<std::uint16_t>(disk);
        SelectDisk(state, tree, disk);
        // This overwrites what SelectDisk set with the selected item's own sector count, so the
        // count stays current even when SelectDisk found no details.
        if (item->details) state.diskTotalSectors = item->details->totalSectors;
        tree.select(id);
        break;
    }
    case DriveItemKind::Partition: {
        // diskSizeMiB is cleared first, so it stays 0 when SelectDisk fails for this partition's
        // disk.
        state.diskSizeMiB = 0;
        const int disk = DiskNumberFromLabel(tree.text(item->parent));
        SelectDisk(state, tree, disk);
        // A partition that is not in the disk's partition list is not selected. selectionKind and
        // currentDisk then keep their previous values, although the disk fields may already have
        // changed.
        if (FindPartitionIndex(state, tree, disk, item->text) < 0) return;
        state.currentDisk = static_cast<std::uint16_t>(disk);
        state.selectionKind = "part";
        tree.select(id);
        break;
    }
    case DriveItemKind::LogicalDrive: {
        state.selectionKind = "Logical";
        if (item->details) {
            const DriveItemDetails& d = *item->details;
            state.logicalDevicePath = d.devicePath;
            state.target.endSector = d.totalSectors;
            state.extentDisk = d.extentDisk;
            state.extentDynamic = d.dynamic;
            state.extentStart = d.extentStart;
            state.extentEnd = d.extentEnd;
        }
        tree.select(id);
        break;
    }
    case DriveItemKind::Recognised:
        state.selectionKind = "Recognised";
        tree.select(id);
        break;
    // Any other kind, such as the roots, only moves the tree's selection and changes no state.
    default: tree.select(id); break;
    }
}

Result<DriveScanTarget> ChooseScanTarget(DriveState& state, DriveTree& tree, TreeItemId selected, int mode,
                                         Prompt& prompt) {
    const auto item = tree.item(selected);
    // Selecting the computer item or either root names no readable range, so the user is asked to
    // pick a drive first.
    if (!item || item->kind == DriveItemKind::Computer || item->kind == DriveItemKind::PhysicalRoot ||
        item->kind == DriveItemKind::LogicalRoot)
        return Refuse(prompt, kSelectFirstText);

    // This runs before the target is built, so the state's disk fields and selection match the
    // chosen item when the branches below read them.
    SelectDriveItem(state, tree, selected);
    DriveScanTarget target;
    target.kind = item->kind;

    if (item->kind == DriveItemKind::Disk) {
        const int disk = DiskNumberFromLabel(item->text);
        target.diskNumber = disk;
        target.devicePath = PhysicalDrivePath(disk);
        const std::uint64_t total = item->details ? item->details->totalSectors : 0;
        // The disk number is clamped only to keep the array index in range. A disk whose partition
        // row is empty falls back to GuessFsBySize.
        const PartitionRow& row = state.partitionList[std::clamp(disk, 0, kMaxPhysicalDrives - 1)];
        if (mode == kModeBasicSearch) {
            const PromptAnswer answer =
                prompt.choose("Message", kWholeDiskText, {"OK, Go Back", "Search Entire Drive as a single Partition"}, "");
            // In Basic Search only the second button ("Search Entire Drive as a single Partition",
            // index 1) goes on; "OK, Go Back" or any other answer ends with Cancelled. Other modes
            // keep DriveScanTarget's default first sector.
            if (answer.button != 1) return MakeError(ErrorCode::Cancelled, "");
            target.firstSector = 63;
        }
        target.lastSector = total;
        target.fsName = row.count > 0 ? NormaliseFsName(row.fsName[0]) : GuessFsBySize(target.firstSector, total);
    } else if (item->kind == DriveItemKind::LogicalDrive) {
        const PromptAnswer answer = prompt.choose(kLogicalChoiceTitle, kLogicalChoiceText,
                                                  {"Perform Logical Scan", "Perform Physical Scan", "Cancel"}, "");
        // Button 0 scans the logical drive's own device from sector 0. Button 1 scans the extent
        // of its physical disk. Anything else, including Cancel, ends with Cancelled.
        if (answer.button != 0 && answer.button != 1) return MakeError(ErrorCode::Cancelled, "");
        const DriveItemDetails details = item->details.value_or(DriveItemDetails{});
        target.fsName = NormaliseFsName(details.fsName);
        if (answer.button == 0) {
            target.devicePath = details.devicePath;
            target.firstSector = 0;
            target.lastSector = details.totalSectors;
        } else {
            target.diskNumber = details.extentDisk;
            target.devicePath = PhysicalDrivePath(details.extentDisk);
            // SelectDisk must run before the min below, so that diskTotalSectors belongs to the
            // extent's disk. Example: an extent from 2048 to 500000 on a disk of 400000 sectors is
            // read only up to 400000.
            SelectDisk(state, tree, details.extentDisk);
            target.firstSector = details.extentStart;
            target.lastSector = std::min(details.extentEnd, state.diskTotalSectors);
            target.logicalOnPhysical = true;
        }
    } else {  // a partition
        const int disk = DiskNumberFromLabel(tree.text(item->parent));
        const int index = FindPartitionIndex(state, tree, disk, item->text);
        // An index of 0 or more also proves that disk is within partitionList's range, so the
        // indexing just below needs no clamp.
        if (index < 0) return Refuse(prompt, kSelectFirstText);
        const PartitionRow& row = state.partitionList[disk];
        const PartitionRecord& part = row.part[index];
        target.diskNumber = disk;
        target.devicePath = PhysicalDrivePath(disk);
        target.firstSector = part.startSector;
        // Only the part that lies on the disk is read.
        target.lastSector = part.beyondEnd ? ReadableEnd(part, state.diskTotalSectors) : part.endSector;
        target.fsName = NormaliseFsName(row.fsName[index]);
        // A partition that lies wholly past the disk gets its own message. Example: start 100000
        // on a disk of 80000 sectors gives ReadableEnd 80000, which is ≤ 100000, so the refusal
        // names both figures instead of using the generic end-before-start text.
        if (part.beyondEnd && target.lastSector <= target.firstSector)
            return Refuse(prompt, Format(kPastDiskEndText, static_cast<unsigned long long>(part.startSector),
                                         static_cast<unsigned long long>(state.diskTotalSectors)));
    }

    // Every branch ends with this check. An empty or reversed range, such as a disk reporting 0
    // sectors in Basic Search where the start is 63, is refused.
    if (target.lastSector <= target.firstSector) return Refuse(prompt, kEndBeforeStartText);
    target.itemStart = target.firstSector;
    target.itemEnd = target.lastSector;
    // The state keeps whether the scan reads a logical drive through its physical disk, so it
    // matches the target just returned.
    state.logicalOnPhysical = target.logicalOnPhysical;
    return target;
}

}  // namespace vantorell
