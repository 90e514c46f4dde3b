#include "fsrecovery/deep/DeepSearch.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/LittleEndianReader.h"
#include "common/Progress.h"
#include "common/Prompt.h"
#include "common/Text.h"
#include "fsrecovery/ExfatParams.h"
#include "fsrecovery/FatDirectories.h"
#include "fsrecovery/FatParams.h"
#include "fsrecovery/FatNames.h"
#include "fsrecovery/FatRecords.h"
#include "fsrecovery/FolderTree.h"
#include "fsrecovery/ResultTree.h"
#include "fsrecovery/TreeAssembly.h"
#include "fsrecovery/deep/DeepVolumes.h"
#include "fsrecovery/deep/ExfatDeepSearch.h"
#include "fsrecovery/ntfs/DataRuns.h"
#include "fsrecovery/ntfs/FileNameAttribute.h"
#include "fsrecovery/ntfs/MftRecord.h"
#include "fsrecovery/ntfs/MftWalk.h"
#include "fsrecovery/ntfs/NtfsParams.h"
#include "fsrecovery/ntfs/NtfsPlacement.h"
#include "storage/DirectReader.h"
#include "storage/SplitRead.h"

namespace vantorell {
namespace {

constexpr std::uint64_t kBlockSectors = kDeepScanBlockBytes / kSectorSize;
constexpr const char* kSearchingLostDirectoriesText = "Searching Lost Directories. Please wait...";

std::string U32(std::uint64_t value) {
    return Format("%lu", static_cast<unsigned long>(static_cast<std::uint32_t>(value)));
}
std::string U64(std::uint64_t value) { return Format("%llu", static_cast<unsigned long long>(value)); }

std::uint16_t Word(const std::uint8_t* b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t Dword(const std::uint8_t* b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint64_t Qword(const std::uint8_t* b, std::size_t at) {
    return static_cast<std::uint64_t>(Dword(b, at)) | (static_cast<std::uint64_t>(Dword(b, at + 4)) << 32);
}

bool HasBootSignature(const std::uint8_t* b) { return b[510] == 0x55 && b[511] == 0xAA; }
bool IsFat32BootText(const std::uint8_t* b) { return b[85] == '3' && b[86] == '2'; }
bool IsFat16BootText(const std::uint8_t* b) { return b[57] == '1' && b[58] == '6'; }
bool IsNtfsBootSector(const std::uint8_t* b) { return HasBootSignature(b) && std::memcmp(b + 3, "NTFS", 4) == 0; }

// The FoundBootTable row of a FAT boot sector at sector s, when its values
// can describe a volume: a cluster size that is a power of two up to 128,
// reserved sectors and FATs, a total size that holds the FATs and the data
// start, and (FAT32) a root cluster.
std::optional<VolumeRow> FatBootRow(const std::uint8_t* b, std::uint64_t s) {
    if (!HasBootSignature(b)) return std::nullopt;
    const bool fat32 = IsFat32BootText(b);
    if (!fat32 && !IsFat16BootText(b)) return std::nullopt;
    VolumeRow row;
    const std::uint64_t r = Word(b, 14);
    const std::uint64_t c = b[13];
    std::uint64_t total = Dword(b, 32);
    std::uint64_t f = 0;
    std::uint64_t e = 0;
    if (fat32) {
        f = Dword(b, 36);
        row.rootStart = Dword(b, 44);
        if (row.rootStart < 2) return std::nullopt;
    } else {
        f = Word(b, 22);
        e = Word(b, 17) / 16;
        // Small FAT16 volumes give their size in the 16-bit field only.
        if (total == 0) total = Word(b, 19);
    }
    if (!IsValidClusterSize(c) || r == 0 || f == 0 || total == 0 || f > total) return std::nullopt;
    const std::uint64_t dataStart = s + r + 2 * f + e;
    if (dataStart < 2 * c || dataStart - s > total) return std::nullopt;
    row.sector = s;
    row.spf = f;
    row.spc = c;
    row.rootSectors = e;
    if (!fat32) row.rootStart = s + r + 2 * f;
    row.reserveSectors = r;
    row.cluster0Start = dataStart - 2 * c;
    row.firstFat = s + r;
    row.secondFat = s + r + f;
    row.totalSectors = s + total;
    row.partType = fat32 ? "FAT32" : "FAT16";
    return row;
}

void AppendBootRow(RecoveryTable& table, const VolumeRow& row) {
    const std::size_t index = table.appendRow(U64(row.sector));
    WriteVolumeRow(table, index, row);
}

struct Sector512 {
    std::array<std::uint8_t, kSectorSize> bytes{};
};

// A FAT begins with the media byte of its boot sector and two 0xFF bytes.
bool BeginsFat(DirectReader& reader, std::uint64_t sector, std::uint8_t media) {
    Sector512 s;
    const auto got = reader.read(sector, s.bytes.data(), kSectorSize);
    return got && *got == kSectorSize && s.bytes[0] == media && s.bytes[1] == 0xFF && s.bytes[2] == 0xFF;
}

// The FAT32 volume a boot sector belongs to: a backup copy (at the offset
// that its word at 50 gives) belongs to the volume that begins that many
// sectors earlier, which its FAT confirms.
std::uint64_t Fat32VolumeStart(DirectReader& reader, const std::uint8_t* b, std::uint64_t s) {
    const std::uint64_t backup = Word(b, 50);
    const std::uint64_t reserved = Word(b, 14);
    const std::uint8_t media = b[21];
    if (backup == 0 || backup >= reserved || backup > s) return s;
    if (BeginsFat(reader, s + reserved, media)) return s;
    if (BeginsFat(reader, s - backup + reserved, media)) return s - backup;
    return s;
}

struct FoundDir {
    std::uint64_t sector = 0;
    std::uint64_t self = 0;
    std::uint64_t volume = 0;
    std::uint64_t cluster0Start = 0;
};

// The root check of a range without directories: the first boot sector is a
// volume when its root directory gives at least two named entries.
bool RootDirectoryHasNames(ScanContext& state) {
    RecoveryTable& boots = state.tables.foundBoot;
    if (boots.rowCount() == 0) return false;
    VolumeRow row = ReadVolumeRow(boots, 0);
    if (row.firstFat == 0 && IsValidClusterSize(row.spc)) {
        if (const auto fats = LocateFats(state, row.partType, row.cluster0Start, row.spc)) {
            row.firstFat = fats->firstFat;
            row.secondFat = fats->secondFat;
            row.spf = fats->spf;
            row.rootStart = fats->rootStart;
            WriteVolumeRow(boots, 0, row);
        }
    }
    state.currentParams = VolumeParamsFromRow(state, row);
    if (state.currentParams.spc == 0) return false;
    int named = 0;
    ForEachDirectorySector(state, 0, [&](std::span<const std::uint8_t> sector, std::uint64_t number) {
        for (std::size_t offset = 0; offset < kSectorSize; offset += kFatEntrySize) {
            const auto entry = DecodeFatDirEntry(sector, offset);
            if (!entry || entry->isEnd()) return false;
            if (ReadEntryName(state, sector, offset, number)) ++named;
            if (named >= 2) return false;
        }
        return true;
    });
    return named >= 2;
}

using SpcZKey = std::pair<std::uint64_t, std::uint64_t>;
struct SpcZHash {
    std::size_t operator()(const SpcZKey& key) const {
        return std::hash<std::uint64_t>()(key.first * 0x9E3779B97F4A7C15ull ^ key.second);
    }
};

// For one cluster size: the directories by the Cluster0Start they imply.
using DirsByCluster0 = std::unordered_map<std::uint64_t, std::vector<std::size_t>>;

DirsByCluster0 IndexByCluster0(const std::vector<FoundDir>& dirs, std::uint64_t spc) {
    DirsByCluster0 index;
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        const FoundDir& dir = dirs[i];
        if (dir.self > dir.sector / spc) continue;
        index[dir.sector - dir.self * spc].push_back(i);
    }
    return index;
}

void NewVolume(RecoveryTable& volumes, const VolumeRow& row) {
    const std::size_t index = volumes.appendRow(U64(row.sector));
    WriteVolumeRow(volumes, index, row);
}

// ---- NTFS ----

struct NtfsBootFound {
    std::uint64_t sector = 0;
    std::uint64_t spc = 0;
    std::uint64_t total = 0;
    std::uint64_t mftCluster = 0;
};

std::optional<std::uint64_t> MftDataStartCluster(std::span<const std::uint8_t> record) {
    std::optional<std::uint64_t> cluster;
    ForEachAttribute(record, [&](const AttributeView& attribute) {
        if (attribute.header.type != kAttrData || !attribute.header.nonResident) return true;
        const DecodedRuns runs = DecodeDataRuns(attribute.runList(), 1);
        if (!runs.runs.empty() && !runs.runs.front().sparse) cluster = runs.runs.front().startCluster;
        return false;
    });
    return cluster;
}

// Where the volume of the records lies: the boot sector (or its backup at the
// volume's end) that puts MFT record 0 where it was found; else record 0's
// own first cluster with 8 sectors per cluster; else the range start.
void ChooseNtfsVolume(ScanContext& state, const std::vector<NtfsBootFound>& boots,
                      const std::vector<std::pair<std::uint64_t, std::uint64_t>>& mftZero,
                      const std::vector<std::uint64_t>& mirrorClusters) {
    VolumeParams& params = state.currentParams;
    for (const NtfsBootFound& boot : boots) {
        for (std::uint64_t start : {boot.sector, boot.sector >= boot.total ? boot.sector - boot.total : boot.sector}) {
            for (const auto& [sector, cluster] : mftZero) {
                (void)cluster;
                if (sector < start || boot.mftCluster > (sector - start) / boot.spc) continue;
                if (start + boot.mftCluster * boot.spc == sector) {
                    params.cluster0Start = start;
                    params.spc = boot.spc;
                    params.mftStart = sector;
                    return;
                }
            }
        }
    }
    // Without a boot sector: record 0 of the MFT and its copy in the mirror
    // look alike; the MFT's is the one whose volume start puts the other
    // copy where record 1 says the mirror lies.
    std::optional<std::size_t> chosen;
    for (std::size_t i = 0; i < mftZero.size() && !chosen; ++i) {
        const auto [sector, cluster] = mftZero[i];
        if (cluster > sector / params.spc) continue;
        const std::uint64_t start = sector - cluster * params.spc;
        for (std::uint64_t mirror : mirrorClusters) {
            if (mirror > (UINT64_MAX - start) / params.spc) continue;
            for (std::size_t j = 0; j < mftZero.size(); ++j)
                if (j != i && mftZero[j].first == start + mirror * params.spc) chosen = i;
        }
    }
    for (std::size_t i = 0; i < mftZero.size() && !chosen; ++i)
        if (mftZero[i].second <= mftZero[i].first / params.spc) chosen = i;
    if (chosen) {
        const auto [sector, cluster] = mftZero[*chosen];
        params.cluster0Start = sector - cluster * params.spc;
        params.mftStart = sector;
        return;
    }
    if (!boots.empty()) {
        params.cluster0Start = boots.front().sector;
        params.spc = boots.front().spc;
    }
}

struct NtfsScan {
    std::uint64_t records = 0;
    std::uint64_t blocksUnreadable = 0;
    UnreadableSectors unreadable;
    bool stopped = false;
};

NtfsScan ScanNtfsRange(ScanContext& state, ResultTree& tree, ProgressSink& progress, std::stop_token stop) {
    NtfsScan result;
    const std::uint64_t first = state.target.startSector;
    const std::uint64_t last = state.target.endSector;
    tree.clear();
    state.tables.treeIndex.clear();
    const TreeItemId root = InsertRootItem(tree);
    progress.totalText(Format("sectors scanned of total %llu", static_cast<unsigned long long>(last)));
    progress.progressRange(last > first ? last - first : 0);

    DirectReader reader;
    if (!reader.open(state.deviceMap, state.devicePath).ok()) return result;
    RecoveryTable& files = state.tables.file;
    RecoveryTable& folders = state.tables.folder;
    std::vector<std::uint8_t> block(kDeepScanBlockBytes);
    std::vector<std::uint8_t> record(kMftRecordBytes);
    std::unordered_set<std::uint32_t> filesSeen;
    std::vector<NtfsBootFound> boots;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> mftZero;  // (sector, first cluster) of record 0
    std::vector<std::uint64_t> mirrorClusters;                      // what record 1 gives

    for (std::uint64_t blockStart = first; blockStart <= last; blockStart += kBlockSectors) {
        if (stop.stop_requested()) {
            result.stopped = true;
            break;
        }
        progress.counterText(U64(blockStart));
        progress.progressValue(blockStart - first);
        // A failing block is read again in pieces: only its unreadable
        // sectors are lost (zeros, which match nothing).
        const auto split = ReadSplitting(reader, blockStart, block.data(), block.size(), &result.unreadable);
        if (!split) break;
        if (split->unreadable > 0) ++result.blocksUnreadable;
        const std::optional<std::size_t> got = split->bytes;
        if (*got == 0) break;
        const std::uint64_t sectors = std::min<std::uint64_t>(*got / kSectorSize, last - blockStart + 1);
        for (std::uint64_t i = 0; i < sectors; ++i) {
            const std::uint8_t* s = block.data() + i * kSectorSize;
            if (s[0] == 'N' || s[3] == 'N') {
                if (IsNtfsBootSector(s) && boots.size() < 64) {
                    const std::uint64_t spc = s[13];
                    if (IsValidClusterSize(spc))
                        boots.push_back({blockStart + i, spc, Qword(s, 40), Qword(s, 48)});
                }
            }
            if (s[0] != 'F' || std::memcmp(s, "FILE", 4) != 0 || Dword(s, 28) != kMftRecordBytes) continue;
            const std::uint64_t sector = blockStart + i;
            if (i + 1 < *got / kSectorSize) {
                std::memcpy(record.data(), s, kMftRecordBytes);
            } else {
                const auto tail = reader.read(sector, record.data(), record.size());
                if (!tail || *tail != record.size()) continue;
            }
            if (!ApplyUpdateSequence(record)) continue;
            const MftRecordHeader header = DecodeMftRecordHeader(record);
            if (header.baseRecord != 0) continue;
            const std::uint32_t number = Dword(record.data(), 44);
            const bool isFolder = IsFolderRecord(header.flags);
            const auto name = FindFileNameInOrder(record, true);
            if (!name) continue;
            ++result.records;
            if (!isFolder) {
                if (number == 0 && mftZero.size() < 16) {
                    if (const auto cluster = MftDataStartCluster(record)) mftZero.emplace_back(sector, *cluster);
                }
                if (number == 1 && mirrorClusters.size() < 16) {
                    if (const auto cluster = MftDataStartCluster(record)) mirrorClusters.push_back(*cluster);
                }
                // A record found twice (the MFT mirror, an old copy) is listed once.
                if (!filesSeen.insert(number).second) continue;
                const std::size_t row = files.appendRow(NtfsFileKey(name->parentRecord, sector));
                files.setCell(row, file_col::Type, std::to_string(name->parentRecord));
                continue;
            }
            const std::string folderName = Utf16ToUtf8(name->name);
            TreeItemId parentItem = kNoTreeItem;
            if (name->parentRecord == kMftRootRecord) {
                parentItem = root;
            } else if (const auto lastFolder = tree.lastFolder(); lastFolder && lastFolder->first == name->parentRecord) {
                parentItem = lastFolder->second;
            } else if (const auto found = state.tables.treeIndex.findFirstCell(U32(name->parentRecord))) {
                parentItem = static_cast<TreeItemId>(state.tables.treeIndex.cellInt64(*found, tree_index_col::TreeItem));
            }
            if (tree.folderCount() == 0) InsertNtfsMiscFolder(state, tree);
            if (folderName == "." || number == kMftRootRecord) continue;
            const bool deleted = IsDeletedRecord(header.flags);
            if (parentItem != kNoTreeItem) {
                FolderInsert folder;
                folder.parent = parentItem;
                folder.name = folderName;
                folder.key = number;
                folder.parentKey = name->parentRecord;
                folder.date = name->creationTime;
                folder.deleted = deleted;
                folder.cluster0Start = state.currentParams.cluster0Start;
                const std::uint64_t before = tree.folderCount();
                const TreeItemId item = InsertFolderItem(state.tables.treeIndex, tree, folder);
                if (deleted && tree.folderCount() > before) tree.setDeleted(item, true);
            } else {
                const std::size_t row = folders.appendRow(folderName);
                folders.setCell(row, folder_col::Parent, U32(name->parentRecord));
                folders.setCell(row, folder_col::Self, U32(number));
                folders.setCell(row, folder_col::Date, Format("%lld", static_cast<long long>(name->creationTime)));
                folders.setCell(row, folder_col::Type, "FOLDER");
                if (deleted) folders.setCell(row, folder_col::Deleted, "1");
            }
        }
    }
    reader.close();
    ChooseNtfsVolume(state, boots, mftZero, mirrorClusters);
    if (!result.stopped) progress.progressValue(last > first ? last - first : 0);
    return result;
}

void RunNtfsBranch(ScanContext& state, ResultTree& tree, ProgressSink& progress, std::stop_token stop,
                   const DeepSearchOptions& options, DeepSearchOutcome& outcome) {
    outcome.ntfs = true;
    // The parameters of the selection itself, where its boot sector gives them.
    if (!ComputeNtfsParams(state).ok) state.computedParams = VolumeParams{};
    state.tables.folder.clear();
    state.tables.file.clear();
    VolumeParams params;
    params.fsName = "NTFS";
    params.spc = 8;
    params.sectorsPerMftRecord = 2;
    params.cluster0Start = state.target.startSector;
    if (state.selectionKind == "Hard Disk") {
        const PartitionRow& row = state.partitionList[state.currentDisk % state.partitionList.size()];
        if (row.count > 0) params.cluster0Start = row.part[0].startSector;
    }
    params.endSector = state.target.endSector;
    state.currentParams = params;
    const NtfsScan scan = ScanNtfsRange(state, tree, progress, stop);
    outcome.recordsFound = scan.records;
    outcome.blocksUnreadable = scan.blocksUnreadable;
    outcome.unreadable.add(scan.unreadable);
    outcome.stopped = scan.stopped;
    progress.statusText(kSearchingLostDirectoriesText);
    PlaceNtfsFolders(state, tree, progress, true, options.abandon);
    tree.setExpanded(EnsureRootItem(tree), true);
}

}  // namespace

namespace {

// The file systems Deep Search reads (FAT12 is not among them).
bool DeepSearchReads(FsKind kind) {
    return kind == FsKind::Fat16 || kind == FsKind::Fat32 || kind == FsKind::Ntfs || kind == FsKind::Exfat;
}

}  // namespace

std::string DeepFileSystemChoice(std::string_view fsName) {
    const FsKind kind = FsKindFromText(fsName);
    return DeepSearchReads(kind) ? FsKindName(kind) : "Unknown";
}

void RecordScanSource(ScanContext& state, const std::string& driveKey, int partNumber, std::uint64_t firstSector,
                      std::uint64_t lastSector, std::uint64_t driveLastSector) {
    RecoveryTable& sources = state.tables.scanSource;
    const std::size_t row = sources.appendRow(driveKey);
    sources.setCell(row, scan_source_col::Part, Format("%d", partNumber));
    sources.setCell(row, scan_source_col::StSec, U64(firstSector));
    sources.setCell(row, scan_source_col::EndSec, U64(std::min(lastSector, driveLastSector)));
    sources.setCell(row, scan_source_col::Clus0, U64(firstSector));
    sources.setCell(row, scan_source_col::DriveESec, U64(driveLastSector));
}

DeepStartCheck CheckDeepStart(const std::string& startField, const std::string& endField,
                              const std::string& fsChoice, Prompt& prompt) {
    const std::string start = Trim(startField);
    const std::string end = Trim(endField);
    const bool filled = !start.empty() && !end.empty();
    if (!filled || ParseUint64(start) >= ParseUint64(end)) {
        prompt.message(kEndSectorNotAboveStart);
        return DeepStartCheck::BadRange;
    }
    if (!DeepSearchReads(FsKindOf(fsChoice))) {
        prompt.message(kSelectFileSystemType);
        return DeepStartCheck::UnknownFileSystem;
    }
    return DeepStartCheck::Ok;
}

FatRangeScan ScanFatRange(ScanContext& state, ProgressSink& progress, std::stop_token stop,
                          const std::function<void(std::uint64_t)>& onBootCount) {
    FatRangeScan result;
    const std::uint64_t first = state.target.startSector;
    const std::uint64_t last = state.target.endSector;
    const bool fat32 = state.target.kind() == FsKind::Fat32;
    RecoveryTable& boots = state.tables.foundBoot;
    RecoveryTable& dirs = state.tables.foundDir;
    progress.counterText(U64(first));
    progress.totalText(Format("sectors scanned of total %llu", static_cast<unsigned long long>(last)));
    progress.progressRange(last > first ? last - first : 0);

    DirectReader reader;
    if (!reader.open(state.deviceMap, state.devicePath).ok()) return result;
    std::vector<std::uint8_t> block(kDeepScanBlockBytes);
    std::set<std::uint64_t> bootSectors;
    for (std::uint64_t blockStart = first; blockStart <= last; blockStart += kBlockSectors) {
        if (stop.stop_requested()) {
            result.stopped = true;
            break;
        }
        progress.counterText(U64(blockStart));
        progress.progressValue(blockStart - first);
        // A failing block is read again in pieces: only its unreadable
        // sectors are lost (zeros, which match nothing).
        const auto split = ReadSplitting(reader, blockStart, block.data(), block.size(), &result.unreadable);
        if (!split) break;
        if (split->unreadable > 0) ++result.blocksUnreadable;
        const std::optional<std::size_t> got = split->bytes;
        if (*got == 0) break;
        const std::uint64_t sectors = std::min<std::uint64_t>(*got / kSectorSize, last - blockStart + 1);
        for (std::uint64_t i = 0; i < sectors; ++i) {
            const std::uint8_t* s = block.data() + i * kSectorSize;
            const std::uint64_t number = blockStart + i;
            // Boot sector: the signature at 510 first, the type text after.
            if (s[510] == 0x55 && s[511] == 0xAA && (IsFat32BootText(s) || IsFat16BootText(s))) {
                std::uint64_t at = number;
                if (IsFat32BootText(s)) at = Fat32VolumeStart(reader, s, number);
                std::optional<VolumeRow> row;
                if (at == number) {
                    row = FatBootRow(s, number);
                } else if (!bootSectors.contains(at)) {
                    row = FatBootRow(s, at);  // the backup of a volume whose own boot sector is gone
                }
                if (row && bootSectors.insert(row->sector).second) {
                    AppendBootRow(boots, *row);
                    ++result.bootSectors;
                    if (onBootCount) onBootCount(result.bootSectors);
                }
                continue;
            }
            // Directory start: "." and ".." entries.
            if (s[0] != '.' || s[1] != ' ' || s[32] != '.' || s[33] != '.' || s[34] != ' ') continue;
            const std::span<const std::uint8_t> sector(s, kSectorSize);
            const auto dot = DecodeFatDirEntry(sector, 0);
            const auto dotDot = DecodeFatDirEntry(sector, kFatEntrySize);
            if (!dot || !dotDot) continue;
            // A directory's own cluster is never 0 or 1.
            if (dot->firstCluster(fat32) < 2) continue;
            const std::size_t row = dirs.appendRow(U64(number));
            dirs.setCell(row, found_dir_col::SelfCluster, U32(dot->firstCluster(fat32)));
            dirs.setCell(row, found_dir_col::ParentCluster, U32(dotDot->firstCluster(fat32)));
            dirs.setCell(row, found_dir_col::FileSystem, "0");
            dirs.setCell(row, found_dir_col::Date, Format("%d", static_cast<int>(dot->date)));
            dirs.setCell(row, found_dir_col::Time, Format("%d", static_cast<int>(dot->time)));
            ++result.directories;
        }
    }
    if (!result.stopped) progress.progressValue(last > first ? last - first : 0);
    return result;
}

FatRangeScan ScanFatRange(ScanContext& state, ProgressSink& progress, std::stop_token stop) {
    return ScanFatRange(state, progress, stop, {});
}

std::uint64_t ReconstructFatVolumes(ScanContext& state, ProgressSink& progress) {
    RecoveryTable& volumes = state.tables.volume;
    RecoveryTable& boots = state.tables.foundBoot;
    RecoveryTable& dirTable = state.tables.foundDir;
    volumes.clear();

    std::vector<FoundDir> dirs(dirTable.rowCount());
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        dirs[i].sector = ParseUint64(dirTable.cell(i, found_dir_col::Sector));
        dirs[i].self = ParseUint64(dirTable.cell(i, found_dir_col::SelfCluster));
    }
    progress.progressRange(dirs.size());
    progress.progressValue(0);

    // The directories by the Cluster0Start they imply, per cluster size.
    std::map<std::uint64_t, DirsByCluster0> byCluster0;
    auto index = [&](std::uint64_t spc) -> DirsByCluster0& {
        auto it = byCluster0.find(spc);
        if (it == byCluster0.end()) it = byCluster0.emplace(spc, IndexByCluster0(dirs, spc)).first;
        return it->second;
    };

    std::uint64_t count = 0;
    // Directories that a boot sector's arithmetic places: S = Z + self * C, Z <= S <= T.
    for (std::size_t b = 0; b < boots.rowCount(); ++b) {
        VolumeRow boot = ReadVolumeRow(boots, b);
        if (!IsValidClusterSize(boot.spc)) continue;
        const auto it = index(boot.spc).find(boot.cluster0Start);
        if (it == index(boot.spc).end()) continue;
        std::uint64_t volume = 0;
        for (std::size_t i : it->second) {
            FoundDir& dir = dirs[i];
            if (dir.volume != 0 || dir.sector < boot.cluster0Start || dir.sector > boot.totalSectors) continue;
            if (volume == 0) {
                volume = ++count;
                boot.endSector = boot.totalSectors;
                NewVolume(volumes, boot);
            }
            dir.volume = volume;
            dir.cluster0Start = boot.cluster0Start;
        }
        progress.progressValue(std::min<std::uint64_t>(dirs.size(), b));
    }

    // The rest in pairs, in table order: two directories whose clusters and
    // sectors give one cluster size and one Cluster0Start make a volume, and
    // every other directory that fits it joins it.
    std::vector<std::size_t> unassigned;
    for (std::size_t i = 0; i < dirs.size(); ++i)
        if (dirs[i].volume == 0) unassigned.push_back(i);
    // A directory is paired with the first of the next few unassigned ones
    // that fits it (a stray copy between two directories of a volume does
    // not hide the volume).
    constexpr std::size_t kPairWindow = 64;
    for (std::size_t k = 0; k + 1 < unassigned.size(); ++k) {
        FoundDir& a = dirs[unassigned[k]];
        if (a.volume != 0) continue;
        std::size_t tried = 0;
        for (std::size_t next = k + 1; next < unassigned.size() && tried < kPairWindow; ++next) {
            FoundDir& b = dirs[unassigned[next]];
            if (b.volume != 0) continue;
            ++tried;
            // Sectors and clusters both grow, so the quotient is never a division by zero.
            if (b.self <= a.self || b.sector <= a.sector || (b.sector - a.sector) % (b.self - a.self) != 0) continue;
            const std::uint64_t c = (b.sector - a.sector) / (b.self - a.self);
            if (!IsValidClusterSize(c) || a.self > a.sector / c) continue;
            const std::uint64_t z = a.sector - a.self * c;
            if (b.sector - b.self * c != z) continue;
            VolumeRow row;
            row.spc = c;
            row.cluster0Start = z;
            row.partType = state.target.fsName;
            row.endSector = state.target.endSector;
            const std::uint64_t volume = ++count;
            NewVolume(volumes, row);
            // Every other directory that fits the volume joins it.
            for (std::size_t i : index(c)[z]) {
                if (dirs[i].volume != 0) continue;
                dirs[i].volume = volume;
                dirs[i].cluster0Start = z;
            }
            break;
        }
    }

    for (std::size_t i = 0; i < dirs.size(); ++i) {
        if (dirs[i].volume == 0) continue;
        dirTable.setCell(i, found_dir_col::FileSystem, U64(dirs[i].volume));
        dirTable.setCell(i, found_dir_col::Cluster0Start, U64(dirs[i].cluster0Start));
    }
    progress.progressValue(dirs.size());
    return count;
}

void BuildDeepFatTree(ScanContext& state, ResultTree& tree, ProgressSink& progress, std::stop_token abandon) {
    RecoveryTable& folder = state.tables.folder;
    RecoveryTable& dirTable = state.tables.foundDir;
    RecoveryTable& treeIndex = state.tables.treeIndex;
    tree.clear();
    treeIndex.clear();
    InsertRootItem(tree);
    const std::size_t volumeCount = state.tables.volume.rowCount();
    if (volumeCount > 1) dirTable.sortByNumber(found_dir_col::FileSystem);

    // The found rows by volume, in table order.
    std::vector<std::vector<std::size_t>> byVolume(volumeCount + 1);
    for (std::size_t i = 0; i < dirTable.rowCount(); ++i) {
        const std::uint64_t volume = ParseUint64(dirTable.cell(i, found_dir_col::FileSystem));
        if (volume >= 1 && volume <= volumeCount) byVolume[volume].push_back(i);
    }

    // A folder key is unique within its volume: each volume is placed with
    // the index of its own folders, and the indexes are joined at the end.
    std::vector<std::vector<std::string>> earlierIndex;
    std::uint64_t running = 1;
    for (std::size_t volume = 1; volume <= volumeCount; ++volume) {
        if (abandon.stop_requested()) break;
        folder.clear();
        if (volume == 1) InsertMiscFolderRow(state, true);
        for (std::size_t i : byVolume[volume]) {
            const auto found = dirTable.row(i);
            const std::size_t row = folder.appendRow("DIR" + std::to_string(running++));
            folder.setCell(row, folder_col::Sector, U32(ParseUint64(found[found_dir_col::Sector])));
            folder.setCell(row, folder_col::Self, found[found_dir_col::SelfCluster]);
            folder.setCell(row, folder_col::Parent, found[found_dir_col::ParentCluster]);
            folder.setCell(row, folder_col::Date, found[found_dir_col::Date]);
            folder.setCell(row, folder_col::Time, found[found_dir_col::Time]);
            folder.setCell(row, folder_col::Attr, "16");
            folder.setCell(row, folder_col::Size, "0");
            folder.setCell(row, folder_col::Type, "FOLDER");
            folder.setCell(row, folder_col::Cluster0Start, found[found_dir_col::Cluster0Start]);
        }
        LoadDeepVolume(state, volume - 1);
        if (volume > 1) {
            for (std::size_t row = 0; row < treeIndex.rowCount(); ++row) earlierIndex.push_back(treeIndex.row(row));
            treeIndex.clear();
        }
        PlaceFatVolumeFolders(state, tree, progress, abandon);
    }
    if (!earlierIndex.empty()) {
        std::vector<std::vector<std::string>> lastIndex;
        for (std::size_t row = 0; row < treeIndex.rowCount(); ++row) lastIndex.push_back(treeIndex.row(row));
        treeIndex.clear();
        for (const auto* rows : {&earlierIndex, &lastIndex}) {
            for (const auto& cells : *rows) {
                const std::size_t row = treeIndex.appendRow(cells[tree_index_col::SelfClu]);
                treeIndex.setCell(row, tree_index_col::TreeItem, cells[tree_index_col::TreeItem]);
            }
        }
    }
    dirTable.clear();
    if (volumeCount > 0) LoadDeepVolume(state, 0);
    folder.clear();
}

DeepSearchOutcome RunDeepSearch(ScanContext& state, ResultTree& tree, ProgressSink& progress, Prompt&,
                                std::stop_token stop, const DeepSearchOptions& options) {
    DeepSearchOutcome outcome;
    progress.statusText("");
    state.target.modeName = kDeepSearchModeName;
    const FsKind kind = state.target.kind();
    if (kind == FsKind::Fat16 || kind == FsKind::Fat32) {
        outcome.fat = true;
        // The parameters of the selection itself, where its boot sector gives them.
        if (!ComputeFatParams(state)) state.computedParams = VolumeParams{};
        RecoveryTables& tables = state.tables;
        tables.folder.clear();
        tables.file.clear();
        tables.foundDir.clear();
        tables.foundBoot.clear();
        tables.volume.clear();
        progress.statusText(kValidatingPartition);
        const FatRangeScan scan = ScanFatRange(state, progress, stop, options.onBootSectorCount);
        outcome.bootSectorsFound = scan.bootSectors;
        outcome.directoriesFound = scan.directories;
        outcome.blocksUnreadable = scan.blocksUnreadable;
        outcome.unreadable.add(scan.unreadable);
        outcome.stopped = scan.stopped;

        if (tables.foundDir.rowCount() == 0) {
            if (RootDirectoryHasNames(state)) {
                VolumeRow row = ReadVolumeRow(tables.foundBoot, 0);
                row.endSector = row.totalSectors;
                NewVolume(tables.volume, row);
            }
        } else {
            ReconstructFatVolumes(state, progress);
        }
        outcome.volumes = tables.volume.rowCount();
        progress.counterText("");
        progress.statusText(kSearchingLostDirectoriesText);
        if (outcome.volumes == 0) {
            tree.clear();
            tables.treeIndex.clear();
            InsertRootItem(tree);
            tables.foundDir.clear();
        } else {
            BuildDeepFatTree(state, tree, progress, options.abandon);
        }
    } else if (kind == FsKind::Ntfs) {
        RunNtfsBranch(state, tree, progress, stop, options, outcome);
    } else if (kind == FsKind::Exfat) {
        RunExfatDeepSearch(state, tree, progress, stop, options, outcome);
    }
    // Final steps.
    if (tree.empty()) InsertRootItem(tree);
    return outcome;
}

}  // namespace vantorell
