#include "fsrecovery/ntfs/MftWalk.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <vector>

#include "fsrecovery/ScanContext.h"
#include "common/LittleEndianReader.h"
#include "common/Progress.h"
#include "common/Text.h"
#include "fsrecovery/FolderTree.h"
#include "fsrecovery/ResultTree.h"
#include "fsrecovery/fat/FatNames.h"
#include "fsrecovery/ntfs/FileNameAttribute.h"
#include "fsrecovery/ntfs/MftRecord.h"
#include "fsrecovery/ntfs/MftRecordReader.h"
#include "fsrecovery/ntfs/NtfsFileIndex.h"
#include "fsrecovery/ntfs/NtfsFileSize.h"
#include "storage/DirectReader.h"

namespace vantorell {

namespace {

// Progress texts are refreshed every so many records, and on the last one.
constexpr std::uint64_t kProgressEvery = 64;
// Records read at once (128 KiB of 1,024-byte records).
constexpr std::size_t kWalkBlockRecords = 128;
// Records 0-15 are the volume's fixed metadata files.
constexpr std::uint64_t kFirstUserRecord = 16;

// The record numbers named by a resident attribute list (entry offset 16),
// in list order.
std::vector<std::uint32_t> AttributeListRecords(std::span<const std::uint8_t> record) {
    std::vector<std::uint32_t> references;
    ForEachAttribute(record, [&](const AttributeView& attribute) {
        // Attributes come in the order of their types: past 0x20 there is no list.
        if (attribute.header.type < kAttrAttributeList) return true;
        if (attribute.header.type > kAttrAttributeList || attribute.header.nonResident) return false;
        LittleEndianReader reader(attribute.residentValue());
        std::size_t offset = 0;
        while (reader.has(offset, 24)) {
            const std::uint16_t length = reader.u16(offset + 4);
            if (length < 24 || !reader.has(offset, length)) break;
            references.push_back(reader.u32(offset + 16));
            offset += length;
        }
        return false;
    });
    return references;
}

struct FoundName {
    std::uint32_t parent = 0;
    std::int64_t modifiedTime = 0;
    std::string name;  // folders, and files named by an extension record
};

std::optional<FoundName> NameFromRecord(std::span<const std::uint8_t> record, bool isFolder) {
    auto found = FindFileNameInOrder(record, true);
    if (!found) return std::nullopt;
    FoundName name{found->parentRecord, found->modifiedTime, {}};
    // Folder names go into the tree as they are; file names as the listing shows them.
    name.name = isFolder ? Utf16ToUtf8(found->name) : CleanNtfsName(found->name);
    return name;
}

}  // namespace

std::vector<std::pair<std::string, std::uint64_t>> NtfsNamedStreams(std::span<const std::uint8_t> record,
                                                                    std::uint64_t recordNumber) {
    if (recordNumber < kFirstUserRecord) return {};
    std::vector<std::pair<std::string, std::uint64_t>> streams;
    ForEachAttribute(record, [&](const AttributeView& attribute) {
        if (attribute.header.type != kAttrData || attribute.header.nameLength == 0) return true;
        std::string name = CleanNtfsName(attribute.name());
        if (name.empty()) return true;
        streams.emplace_back(std::move(name), attribute.header.nonResident ? attribute.header.realSize
                                                                           : attribute.header.valueLength);
        return true;
    });
    return streams;
}

std::size_t AppendNtfsFileRows(RecoveryTable& files, NtfsFileIndex& index, const NtfsFileRow& file,
                               const std::vector<std::pair<std::string, std::uint64_t>>& streams) {
    auto addRow = [&](const NtfsFileRow& entry) {
        const std::size_t row = files.appendRow(NtfsFileKey(entry.parent, entry.recordSector));
        files.setCell(row, file_col::Name, entry.name);
        files.setCell(row, file_col::Size, std::to_string(entry.size));
        files.setCell(row, file_col::Date, std::to_string(entry.modifiedTime));
        if (entry.deleted) files.setCell(row, file_col::Time, kNtfsDeletedMark);
        files.setCell(row, file_col::Type, std::to_string(entry.parent));
        index.append(entry);
    };
    // The named streams follow their file, as "file:stream" rows.
    addRow(file);
    for (const auto& [stream, size] : streams) {
        NtfsFileRow row = file;
        row.name = NtfsStreamRowName(file.name, stream);
        row.size = size;
        addRow(row);
    }
    return 1 + streams.size();
}

std::string NtfsFileKey(std::uint32_t parentRecord, std::uint64_t recordSector) {
    // "%lu|%llu|", without printf: the walk builds one per file record.
    char text[48];
    char* end = std::to_chars(text, text + 20, parentRecord).ptr;
    *end++ = '|';
    end = std::to_chars(end, end + 20, recordSector).ptr;
    *end++ = '|';
    return std::string(text, end);
}

std::int64_t CurrentFatTimeWord() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_hour * 2048 + local.tm_min * 32 + local.tm_sec / 2;
}

void InsertNtfsMiscFolder(ScanContext& state, ResultTree& tree) {
    FolderInsert misc;
    misc.parent = EnsureRootItem(tree);
    misc.name = kMiscFolderName;
    misc.key = kMiscFolderKey;
    misc.parentKey = kMftRootRecord;
    misc.time = CurrentFatTimeWord();
    InsertFolderItem(state.tables.treeIndex, tree, misc);
    tree.setExpanded(tree.firstItem(), true);
}

MftWalkSummary WalkMft(ScanContext& state, ResultTree& tree, const MftExtents& extents, std::stop_token stop,
                       ProgressSink& progress) {
    MftWalkSummary summary;
    tree.clear();
    state.tables.treeIndex.clear();  // the index mirrors the tree
    const TreeItemId root = InsertRootItem(tree);

    const VolumeParams& params = state.currentParams;
    const std::size_t recordBytes = MftRecordBytes(params);
    const std::uint64_t sectorsPerRecord = recordBytes / kSectorSize;
    const std::uint32_t sectorsPerRecord32 = static_cast<std::uint32_t>(sectorsPerRecord);
    const std::uint64_t total = TotalSectors(extents);
    progress.totalText(Format("sectors scanned of total %llu", static_cast<unsigned long long>(total)));
    progress.progressRange(total);  // in sectors, like the total text

    DirectReader device;
    summary.deviceOpened = device.open(state.deviceMap, state.devicePath).ok();
    std::vector<std::uint8_t> record(recordBytes);
    std::vector<std::uint8_t> other(recordBytes);
    RecoveryTable& files = state.tables.file;
    RecoveryTable& folders = state.tables.folder;
    NtfsFileIndex& fileIndex = state.ntfsFiles;
    std::lock_guard indexLock(fileIndex.mutex());
    fileIndex.clear();
    fileIndex.syncWith(files);  // rows already in the table stay listed

    // A torn record (a sector end without the sequence number) is skipped and counted.
    auto fixUp = [&](std::span<std::uint8_t> buffer) {
        const FixupResult fixed = FixUpRecord(buffer);
        if (fixed == FixupResult::Torn) ++summary.tornRecords;
        return fixed == FixupResult::Applied;
    };
    auto readRecord = [&](std::uint64_t sector, std::vector<std::uint8_t>& buffer) {
        if (!summary.deviceOpened) return false;
        const auto got = device.read(sector, buffer.data(), buffer.size());
        return got && *got == buffer.size() && ApplyUpdateSequence(buffer);
    };
    // Records are read a block at a time; a block whose read fails is read
    // again record by record, so that an unreadable sector costs only its
    // own record.
    std::vector<std::uint8_t> block(kWalkBlockRecords * recordBytes);
    std::uint64_t blockFirst = 0;   // first sector of the block held
    std::uint64_t blockSectors = 0; // sectors held (0: none)
    std::span<std::uint8_t> current;  // the record in work: inside the block or in `record`
    auto fetchRecord = [&](const MftExtent& extent, std::uint64_t offset) -> bool {
        const std::uint64_t sector = extent.firstSector + offset;
        if (blockSectors == 0 || sector < blockFirst || sector + sectorsPerRecord > blockFirst + blockSectors) {
            blockSectors = 0;
            if (!summary.deviceOpened) return false;
            const std::uint64_t want = std::min<std::uint64_t>(block.size() / kSectorSize, extent.sectorCount - offset);
            const auto got = device.read(sector, block.data(), want * kSectorSize);
            if (got && *got >= recordBytes) {
                blockFirst = sector;
                blockSectors = *got / kSectorSize;
            }
        }
        if (blockSectors != 0 && sector >= blockFirst && sector + sectorsPerRecord <= blockFirst + blockSectors) {
            // Each record of the block is visited once, so it is fixed up in place.
            current = std::span<std::uint8_t>(block.data() + (sector - blockFirst) * kSectorSize, recordBytes);
            return fixUp(current);
        }
        current = record;
        if (!summary.deviceOpened) return false;
        // Read alone, the record's sectors that cannot be read are found and
        // reported; the record itself is lost with them.
        const auto got = ReadSplitting(device, sector, record.data(), record.size(), &summary.unreadable);
        return got && got->bytes == record.size() && got->unreadable == 0 && fixUp(record);
    };

    std::uint64_t n = 0;
    for (const MftExtent& extent : extents) {
        if (summary.stopped) break;
        for (std::uint64_t offset = 0; offset + sectorsPerRecord <= extent.sectorCount; offset += sectorsPerRecord, ++n) {
            if (stop.stop_requested()) {
                summary.stopped = true;
                break;
            }
            if (n % kProgressEvery == 0) {
                progress.counterText(Format("%llu", static_cast<unsigned long long>(n + 1)));
                progress.progressValue(n * sectorsPerRecord);
            }
            if (extent.sparse) continue;
            const std::uint64_t sector = extent.firstSector + offset;
            if (!fetchRecord(extent, offset)) continue;
            ++summary.recordsRead;
            const MftRecordHeader header = DecodeMftRecordHeader(current);
            // An extension record's attributes belong to its base record, which lists them.
            if (header.baseRecord != 0) continue;
            const std::uint8_t flags = header.flags;
            const bool isFolder = IsFolderRecord(flags);

            // The record itself first, then the records its attribute list names.
            std::optional<FoundName> found = NameFromRecord(current, isFolder);
            if (!found) {
                for (std::uint32_t reference : AttributeListRecords(current)) {
                    if (reference == n) continue;
                    const auto referenceSector = SectorOfRecord(extents, reference, sectorsPerRecord32);
                    if (!referenceSector || !readRecord(*referenceSector, other)) continue;
                    // Extension records carry no folder flag: the base record decides.
                    found = NameFromRecord(other, isFolder);
                    if (found) break;
                }
            }
            if (!found) continue;

            if (!isFolder) {
                NtfsFileRow file;
                file.parent = found->parent;
                file.recordSector = sector;
                file.name = found->name;
                file.modifiedTime = found->modifiedTime;
                file.deleted = IsDeletedRecord(flags);
                file.described = true;
                file.size = NtfsFileSize(current);
                // A file whose data attribute moved to an extension record (a
                // badly fragmented file): its size is taken from there.
                if (file.size == 0) {
                    for (std::uint32_t reference : AttributeListRecords(current)) {
                        if (reference == n) continue;
                        const auto referenceSector = SectorOfRecord(extents, reference, sectorsPerRecord32);
                        if (!referenceSector || !readRecord(*referenceSector, other)) continue;
                        if (const std::uint64_t size = NtfsFileSize(other); size != 0) {
                            file.size = size;
                            break;
                        }
                    }
                }
                summary.files += AppendNtfsFileRows(files, fileIndex, file, NtfsNamedStreams(current, n));
                continue;
            }

            ++summary.folders;
            const bool deleted = IsDeletedRecord(flags);
            TreeItemId parentItem = kNoTreeItem;
            if (found->parent == kMftRootRecord) {
                parentItem = root;
            } else if (const auto last = tree.lastFolder(); last && last->first == found->parent) {
                parentItem = last->second;
            } else if (const auto row = state.tables.treeIndex.findFirstCell(
                           Format("%lu", static_cast<unsigned long>(found->parent)))) {
                parentItem = static_cast<TreeItemId>(
                    state.tables.treeIndex.cellInt64(*row, tree_index_col::TreeItem));
            }
            if (tree.folderCount() == 0) InsertNtfsMiscFolder(state, tree);
            if (found->name == "." || n == kMftRootRecord) continue;

            if (parentItem != kNoTreeItem) {
                FolderInsert folder;
                folder.parent = parentItem;
                folder.name = found->name;
                folder.key = n;
                folder.parentKey = found->parent;
                folder.date = found->modifiedTime;
                folder.deleted = deleted;
                const std::uint64_t before = tree.folderCount();
                const TreeItemId item = InsertFolderItem(state.tables.treeIndex, tree, folder);
                if (deleted && tree.folderCount() > before) tree.setDeleted(item, true);
            } else {
                const std::size_t row = folders.appendRow(found->name);
                folders.setCell(row, folder_col::Parent, Format("%lu", static_cast<unsigned long>(found->parent)));
                folders.setCell(row, folder_col::Self, Format("%llu", static_cast<unsigned long long>(n)));
                folders.setCell(row, folder_col::Date, Format("%lld", static_cast<long long>(found->modifiedTime)));
                folders.setCell(row, folder_col::Type, "FOLDER");
                if (deleted) folders.setCell(row, folder_col::Deleted, "1");
            }
        }
    }
    summary.recordsVisited = n;
    progress.counterText(Format("%llu", static_cast<unsigned long long>(n)));
    progress.progressValue(std::min(total, n * sectorsPerRecord));
    device.close();
    if (tree.children(root).empty()) InsertNtfsMiscFolder(state, tree);
    return summary;
}

}  // namespace vantorell
