#include "storage/PartitionTable.h"

#include <array>
#include <optional>
#include <vector>
#include <set>

#include "common/Crc32.h"
#include "storage/BootSector.h"
#include "storage/DiskLabels.h"
#include "storage/DriveTree.h"
#include "storage/ExfatBoot.h"
#include "storage/GptHeader.h"
#include "storage/PartitionRecords.h"
#include "storage/SectorReader.h"

namespace vantorell {

namespace {

using Sector = std::array<std::uint8_t, kSectorSize>;

const std::string& WalkPath(const DriveState& state, TablePathKind kind) {
    if (kind == TablePathKind::Logical) return state.logicalDevicePath;
    return state.physicalDrivePaths[state.currentDisk % kMaxPhysicalDrives];
}

// Reads one sector; a failed read leaves it zero (no signature).
bool ReadOne(DriveState& state, const std::string& path, std::uint64_t sector, Sector& out) {
    out.fill(0);
    return ReadSectors(state, path, sector, 1, out.data()) != 0;
}

// An exFAT volume at start: its boot sector, or where that is damaged the
// backup boot sector 12 sectors on.
bool ExfatAt(DriveState& state, const std::string& path, std::uint64_t start, const Sector& boot) {
    if (DecodeExfatBootSector(boot)) return true;
    Sector backup;
    return ReadOne(state, path, start + 12, backup) && DecodeExfatBootSector(backup);
}

// A partition ending at `end` (one past its last sector) on a disk of this size.
bool PastDiskEnd(std::uint64_t end, std::uint64_t diskTotalSectors) {
    return diskTotalSectors != 0 && end > diskTotalSectors;
}

bool RowFull(const DriveState& state) {
    return state.partitionList[state.currentDisk % kMaxPhysicalDrives].count >= kMaxPartitionsPerDisk;
}

// Names a logical partition of an extended boot record. One that reaches
// past the disk's end is named from its type code and marked.
void NameLogical(DriveState& state, DriveTree& tree, const std::string& path, std::uint64_t recordSector,
                 const MbrEntry& entry, std::uint64_t diskTotalSectors, TreeItemId parentItem) {
    const std::uint64_t start = recordSector + entry.firstSector;
    const bool onDisk = diskTotalSectors == 0 || start < diskTotalSectors;
    Sector boot{};
    if (onDisk) ReadOne(state, path, start, boot);
    const BootSectorKind kind = ClassifyBootSector(boot);
    std::string fs = kind == BootSectorKind::Efi ? std::string() : BootSectorKindName(kind);
    if (fs.empty() && onDisk && ExfatAt(state, path, start, boot)) fs = "exFAT";
    if (fs.empty()) fs = FsNameFromTypeCode(entry.type, true);
    if (fs.empty()) fs = OtherFsName(entry.type, boot);
    if (fs.empty()) return;
    AddNamedPartition(state, tree, state.currentDisk, fs, start, start + entry.sectorCount, parentItem,
                      PastDiskEnd(start + entry.sectorCount, diskTotalSectors));
}

void WalkExtendedChain(DriveState& state, DriveTree& tree, const std::string& path, std::uint64_t base,
                       std::uint64_t diskTotalSectors, TreeItemId parentItem) {
    std::set<std::uint64_t> visited;
    std::uint64_t record = base;
    for (int step = 0; step < kMaxExtendedRecords; ++step) {
        // A chain that comes back to a record already read, or that leaves the
        // disk, ends here.
        if (!visited.insert(record).second) return;
        if (diskTotalSectors && record >= diskTotalSectors) return;
        Sector sector;
        if (!ReadOne(state, path, record, sector)) return;
        const MbrSector table = DecodeMbrSector(sector);
        bool linked = false;
        std::uint64_t next = 0;
        // Logical partitions come from the first two entries; the link is
        // taken from any of the four, since hand-edited chains put it in the
        // third slot and a link missed would lose every partition after it.
        for (int i = 0; i < 4; ++i) {
            const MbrEntry& entry = table.entries[i];
            if (entry.type == 0) continue;
            if (IsExtendedTypeCode(entry.type)) {
                if (!linked) next = base + entry.firstSector;
                linked = true;
                continue;
            }
            if (i >= 2) continue;
            if (RowFull(state)) return;
            NameLogical(state, tree, path, record, entry, diskTotalSectors, parentItem);
        }
        if (!linked || RowFull(state)) return;
        record = next;
    }
}

}  // namespace

bool AddNamedPartition(DriveState& state, DriveTree& tree, int diskNumber, const std::string& fsName,
                       std::uint64_t startSector, std::uint64_t endSector, TreeItemId parentItem, bool beyondEnd) {
    if (diskNumber < 0 || diskNumber >= kMaxPhysicalDrives) return false;
    PartitionRow& row = state.partitionList[diskNumber];
    if (row.count < 0) row.count = 0;
    if (row.count >= kMaxPartitionsPerDisk) return false;
    const int index = row.count;
    row.fsName[index] = fsName;
    row.part[index].index = index;
    row.part[index].startSector = startSector;
    row.part[index].endSector = endSector;
    row.part[index].beyondEnd = beyondEnd;
    row.count = index + 1;
    row.part[index].treeItem =
        InsertPartitionItem(state, tree, MakePartitionLabel(index, fsName), parentItem, diskNumber, index);
    if (beyondEnd) tree.markBeyondEnd(row.part[index].treeItem);
    return true;
}

static bool EntryBreaksEndOfDiskRule(std::uint64_t firstSector, std::uint64_t diskTotalSectors) {
    if (diskTotalSectors == 0) return false;  // size unknown: nothing to check against
    if (firstSector >= diskTotalSectors) return true;
    if (diskTotalSectors < kSmallDiskSectors) return false;
    return diskTotalSectors - firstSector < static_cast<std::uint64_t>(kEndOfDiskMargin);
}

void WalkPartitionTable(DriveState& state, DriveTree& tree, std::uint64_t tableSector, std::uint64_t diskTotalSectors,
                        TreeItemId parentItem, TablePathKind pathKind) {
    const std::string path = WalkPath(state, pathKind);
    Sector sector;
    if (!ReadOne(state, path, tableSector, sector)) return;
    const MbrSector table = DecodeMbrSector(sector);
    if (!table.looksLikeTable()) return;
    // A protective entry makes the GUID table the disk's table, even where
    // classic entries stand beside it (a hybrid table mirrors some of the
    // GUID partitions, which would otherwise be listed twice).
    for (const MbrEntry& entry : table.entries)
        if (entry.type == kGptProtectiveType) {
            WalkGpt(state, tree, diskTotalSectors, parentItem, pathKind);
            return;
        }

    bool haveExtended = false;
    std::uint64_t extendedBase = 0;
    for (const MbrEntry& entry : table.entries) {
        if (entry.type == 0) continue;
        const std::uint64_t end = static_cast<std::uint64_t>(entry.firstSector) + entry.sectorCount;
        const bool beyondEnd = PastDiskEnd(end, diskTotalSectors);
        // An entry that reaches past the disk's end is listed (marked), one
        // that begins in the disk's last sectors is passed over.
        if (!beyondEnd && EntryBreaksEndOfDiskRule(entry.firstSector, diskTotalSectors)) continue;
        if (RowFull(state)) return;
        const bool onDisk = diskTotalSectors == 0 || entry.firstSector < diskTotalSectors;
        Sector boot{};
        if (onDisk) ReadOne(state, path, entry.firstSector, boot);
        const BootSectorKind kind = ClassifyBootSector(boot);
        if (kind == BootSectorKind::Efi) {
            WalkGpt(state, tree, diskTotalSectors, parentItem, pathKind);
            return;
        }
        std::string fs = BootSectorKindName(kind);
        if (fs.empty()) {
            if (IsExtendedTypeCode(entry.type)) {
                if (!haveExtended) {
                    haveExtended = true;
                    extendedBase = entry.firstSector;
                }
                continue;
            }
            if (onDisk && ExfatAt(state, path, entry.firstSector, boot)) fs = "exFAT";
            if (fs.empty()) fs = FsNameFromTypeCode(entry.type, false);
            if (fs.empty()) fs = OtherFsName(entry.type, boot);
        }
        if (fs.empty()) continue;
        AddNamedPartition(state, tree, state.currentDisk, fs, entry.firstSector, end, parentItem, beyondEnd);
    }
    if (haveExtended) WalkExtendedChain(state, tree, path, extendedBase, diskTotalSectors, parentItem);
}

namespace {

// The header at `lba` and its entry array, both checked; nothing when either fails.
std::optional<std::vector<std::uint8_t>> ReadGptArray(DriveState& state, const std::string& path, std::uint64_t lba,
                                                      std::uint64_t diskTotalSectors, GptHeader& header) {
    Sector sector;
    if (!ReadOne(state, path, lba, sector)) return std::nullopt;
    const auto decoded = DecodeGptHeader(sector);
    if (!decoded) return std::nullopt;
    const std::uint64_t bytes = decoded->entryArrayBytes();
    const std::uint64_t sectors = (bytes + kSectorSize - 1) / kSectorSize;
    if (diskTotalSectors != 0 && (decoded->entriesLba >= diskTotalSectors || sectors > diskTotalSectors - decoded->entriesLba))
        return std::nullopt;
    std::vector<std::uint8_t> array(static_cast<std::size_t>(sectors * kSectorSize));
    if (ReadSectors(state, path, decoded->entriesLba, static_cast<std::int32_t>(sectors), array.data()) == 0)
        return std::nullopt;
    array.resize(static_cast<std::size_t>(bytes));
    if (Crc32(array) != decoded->entriesCrc) return std::nullopt;
    header = *decoded;
    return array;
}

}  // namespace

void WalkGpt(DriveState& state, DriveTree& tree, std::uint64_t diskTotalSectors, TreeItemId parentItem,
             TablePathKind pathKind) {
    const std::string path = WalkPath(state, pathKind);
    GptHeader header;
    // The primary header, else the backup at the disk's last sector.
    auto array = ReadGptArray(state, path, 1, diskTotalSectors, header);
    if (!array && diskTotalSectors > 2) array = ReadGptArray(state, path, diskTotalSectors - 1, diskTotalSectors, header);
    if (!array) {
        // Neither header holds: the entries where 512-byte disks keep them.
        WalkGptEntries(state, tree, kGptFirstEntrySector, parentItem, pathKind, diskTotalSectors);
        return;
    }
    for (std::uint32_t i = 0; i < header.entryCount; ++i) {
        const GptEntry entry = DecodeGptEntry(
            std::span<const std::uint8_t>(*array).subspan(std::size_t{i} * header.entrySize, kGptEntrySize));
        if (entry.typeGuid.isZero()) continue;  // an unused slot
        if (entry.typeGuid == MicrosoftReservedGuid()) continue;
        if (entry.lastLba < entry.firstLba || entry.lastLba == ~std::uint64_t{0}) continue;
        if (RowFull(state)) return;
        // The last LBA is the partition's own last sector.
        const std::uint64_t end = entry.lastLba + 1;
        const bool onDisk = diskTotalSectors == 0 || entry.firstLba < diskTotalSectors;
        Sector boot{};
        if (onDisk) ReadOne(state, path, entry.firstLba, boot);
        const BootSectorKind kind = ClassifyBootSector(boot);
        std::string fs = kind == BootSectorKind::Efi ? std::string() : BootSectorKindName(kind);
        if (fs.empty() && onDisk && ExfatAt(state, path, entry.firstLba, boot)) fs = "exFAT";
        if (fs.empty()) fs = GptTypeName(entry.typeGuid);
        AddNamedPartition(state, tree, state.currentDisk, fs, entry.firstLba, end, parentItem,
                          PastDiskEnd(end, diskTotalSectors));
    }
}

void WalkGptEntries(DriveState& state, DriveTree& tree, std::uint64_t firstEntrySector, TreeItemId parentItem,
                    TablePathKind pathKind, std::uint64_t diskTotalSectors) {
    const std::string path = WalkPath(state, pathKind);
    for (std::uint64_t s = firstEntrySector; s <= kGptLastEntrySector; ++s) {
        Sector sector;
        if (!ReadOne(state, path, s, sector)) continue;
        for (std::size_t i = 0; i < kGptEntriesPerSector; ++i) {
            const GptEntry entry =
                DecodeGptEntry(std::span<const std::uint8_t>(sector).subspan(i * kGptEntrySize, kGptEntrySize));
            if (entry.typeGuid == MicrosoftReservedGuid()) continue;
            if (entry.lastLba == 0) return;  // the first empty entry ends the table
            if (entry.lastLba < entry.firstLba || entry.lastLba == ~std::uint64_t{0}) continue;
            if (RowFull(state)) return;
            Sector boot;
            ReadOne(state, path, entry.firstLba, boot);
            const BootSectorKind kind = ClassifyBootSector(boot);
            const bool exfat = kind == BootSectorKind::None && ExfatAt(state, path, entry.firstLba, boot);
            if (kind == BootSectorKind::Efi || (kind == BootSectorKind::None && !exfat)) continue;
            AddNamedPartition(state, tree, state.currentDisk, exfat ? "exFAT" : BootSectorKindName(kind),
                              entry.firstLba, entry.lastLba + 1, parentItem,
                              PastDiskEnd(entry.lastLba + 1, diskTotalSectors));
        }
    }
}

}  // namespace vantorell
