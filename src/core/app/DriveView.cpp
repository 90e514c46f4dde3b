#include "app/DriveView.h"

#include "common/Text.h"
#include "storage/DiskLabels.h"
#include "storage/FormatSize.h"

namespace vantorell {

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
    if (item.found) return kFoundPartitionColour;
    if (item.beyondEnd) return kBeyondEndColour;
    return std::nullopt;
}

std::string DriveItemDisplayText(const DriveItem& item) {
    if (!item.beyondEnd) return item.text;
    return item.text + " - " + kBeyondEndText;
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
        const int disk = DiskNumberFromLabel(tree.text(item->parent));
        const int index = FindPartitionIndex(state, tree, disk, item->text);
        if (index < 0) return {};
        const PartitionRow& row = state.partitionList[disk];
        const PartitionRecord& part = row.part[index];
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
