#include "fsrecovery/deep/FatDeepSearch.h"

#include "fsrecovery/deep/DeepSearch.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/LittleEndianReader.h"
#include "common/Progress.h"
#include "common/Prompt.h"
#include "common/Text.h"
#include "fsrecovery/exfat/ExfatParams.h"
#include "fsrecovery/fat/FatDirectories.h"
#include "fsrecovery/fat/FatParams.h"
#include "fsrecovery/fat/FatNames.h"
#include "fsrecovery/fat/FatRecords.h"
#include "fsrecovery/FolderTree.h"
#include "fsrecovery/ResultTree.h"
#include "fsrecovery/TreeAssembly.h"
#include "fsrecovery/deep/DeepVolumes.h"
#include "fsrecovery/deep/ExfatDeepSearch.h"
#include "fsrecovery/deep/NtfsDeepSearch.h"
#include "fsrecovery/deep/RangeScan.h"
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

bool HasBootSignature(const std::uint8_t* b) { return b[510] == 0x55 && b[511] == 0xAA; }
bool IsFat32BootText(const std::uint8_t* b) { return b[85] == '3' && b[86] == '2'; }
bool IsFat16BootText(const std::uint8_t* b) { return b[57] == '1' && b[58] == '6'; }
bool IsFat12BootText(const std::uint8_t* b) {
    return b[54] == 'F' && b[55] == 'A' && b[56] == 'T' && b[57] == '1' && b[58] == '2';
}

// The FoundBootTable row of a FAT boot sector at sector s, when its values
// can describe a volume: a cluster size that is a power of two up to 128,
// reserved sectors and FATs, a total size that holds the FATs and the data
// start, and (FAT32) a root cluster.
std::optional<VolumeRow> FatBootRow(const std::uint8_t* b, std::uint64_t s) {
    if (!HasBootSignature(b)) return std::nullopt;
    const bool fat32 = IsFat32BootText(b);
    const bool fat12 = !fat32 && IsFat12BootText(b);
    if (!fat32 && !fat12 && !IsFat16BootText(b)) return std::nullopt;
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
        // Small FAT12 and FAT16 volumes give their size in the 16-bit field only.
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
    row.partType = fat32 ? "FAT32" : fat12 ? "FAT12" : "FAT16";
    return row;
}

// A sector that continues a folder: valid entries (at least two before an
// end mark), each live short entry with a possible date and clean reserved
// bits, and each long-name entry just before a short one carrying that
// one's checksum. File data rarely passes all of that.
bool ContinuesDirectory(const std::uint8_t* s) {
    const std::span<const std::uint8_t> sector(s, kSectorSize);
    if (!HoldsDirectoryEntries(sector)) return false;
    std::size_t entries = 0;
    for (std::size_t at = 0; at < kSectorSize; at += kFatEntrySize, ++entries) {
        const std::uint8_t* e = s + at;
        if (e[0] == 0x00) break;
        if (e[11] == 0x0F) continue;
        if (e[0] == 0xE5) continue;
        const std::uint16_t date = static_cast<std::uint16_t>(e[24] | (e[25] << 8));
        const unsigned day = date & 0x1F;
        const unsigned month = (date >> 5) & 0x0F;
        if (day == 0 || month == 0 || month > 12 || (e[12] & ~0x18) != 0) return false;
        if (at >= kFatEntrySize && e[-32 + 11] == 0x0F && e[-32] != 0xE5 &&
            e[-32 + 13] != ShortNameChecksum(std::span<const std::uint8_t>(e, 11)))
            return false;
    }
    return entries >= 2;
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

// The root check of a boot sector: its root directory gives at least
// `wanted` named entries. The row's FATs are located when it has none.
bool RootDirectoryHasNames(ScanContext& state, std::size_t bootRow, int wanted) {
    RecoveryTable& boots = state.tables.foundBoot;
    if (bootRow >= boots.rowCount()) return false;
    VolumeRow row = ReadVolumeRow(boots, bootRow);
    if (row.firstFat == 0 && IsValidClusterSize(row.spc)) {
        if (const auto fats = LocateFats(state, row.partType, row.cluster0Start, row.spc)) {
            row.firstFat = fats->firstFat;
            row.secondFat = fats->secondFat;
            row.spf = fats->spf;
            row.rootStart = fats->rootStart;
            WriteVolumeRow(boots, bootRow, row);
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
            if (named >= wanted) return false;
        }
        return true;
    });
    return named >= wanted;
}

// The range without directories: the first boot sector is a volume when its
// root directory gives at least two named entries.
bool RootDirectoryHasNames(ScanContext& state) { return RootDirectoryHasNames(state, 0, 2); }

void NewVolume(RecoveryTable& volumes, const VolumeRow& row);

// True when a later cluster of a folder lies in the boot sector's data area.
bool HoldsDirectoryContinuation(const ScanContext& state, const VolumeRow& row) {
    if (!IsValidClusterSize(row.spc)) return false;
    const std::uint64_t dataStart = row.cluster0Start + 2 * row.spc;
    return std::any_of(state.directoryContinuations.begin(), state.directoryContinuations.end(),
                       [&](std::uint64_t sector) {
                           return sector >= dataStart && sector <= row.totalSectors &&
                                  (sector - row.cluster0Start) % row.spc == 0;
                       });
}

// Boot sectors that no directory confirmed are volumes too when their root
// directory names an entry (volumes whose files all lie in their root) or
// the later clusters of lost folders lie in them.
void AddVolumesOfRootDirectories(ScanContext& state) {
    RecoveryTable& boots = state.tables.foundBoot;
    RecoveryTable& volumes = state.tables.volume;
    std::set<std::uint64_t> known;
    for (std::size_t row = 0; row < volumes.rowCount(); ++row)
        known.insert(ParseUint64(volumes.cell(row, boot_col::Cluster0Start)));
    for (std::size_t b = 0; b < boots.rowCount(); ++b) {
        const std::uint64_t z = ParseUint64(boots.cell(b, boot_col::Cluster0Start));
        if (known.contains(z)) continue;
        if (!HoldsDirectoryContinuation(state, ReadVolumeRow(boots, b)) && !RootDirectoryHasNames(state, b, 1)) continue;
        VolumeRow row = ReadVolumeRow(boots, b);
        row.endSector = row.totalSectors;
        NewVolume(volumes, row);
        known.insert(z);
    }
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

// The FAT traces of a block: boot sectors (FAT12, FAT16, FAT32; a FAT32
// backup standing for its volume when the main one is gone) go into
// FoundBootTable, directory starts ("." and ".." entries) into FoundDirTable.
class FatExaminer final : public FatTraces {
public:
    FatExaminer(ScanContext& state, bool fat32, std::function<void(std::uint64_t)> onBootCount, FatRangeScan& counts)
        : boots_(state.tables.foundBoot),
          dirs_(state.tables.foundDir),
          continuations_(state.directoryContinuations),
          fat32_(fat32),
          onBootCount_(std::move(onBootCount)),
          counts_(counts) {}

    void examine(DirectReader& reader, std::uint64_t blockStart, std::span<const std::uint8_t> block,
                 std::uint64_t sectors) override {
        for (std::uint64_t i = 0; i < sectors; ++i) {
            const std::uint8_t* s = block.data() + i * kSectorSize;
            const std::uint64_t number = blockStart + i;
            // Boot sector: the signature at 510 first, the type text after.
            if (s[510] == 0x55 && s[511] == 0xAA && (IsFat32BootText(s) || IsFat16BootText(s) || IsFat12BootText(s))) {
                examineBoot(reader, s, number);
                continue;
            }
            if (s[0] != '.') {
                // A later cluster of a folder: entries, but no "." entry.
                if (s[0] != 0x00 && (s[11] == 0x0F || (s[11] & 0xC0) == 0) &&
                    continuations_.size() < kMaxContinuations && ContinuesDirectory(s))
                    continuations_.push_back(number);
                continue;
            }
            // Directory start: "." and ".." entries.
            if (s[1] != ' ' || s[32] != '.' || s[33] != '.' || s[34] != ' ') continue;
            const std::span<const std::uint8_t> sector(s, kSectorSize);
            const auto dot = DecodeFatDirEntry(sector, 0);
            const auto dotDot = DecodeFatDirEntry(sector, kFatEntrySize);
            if (!dot || !dotDot) continue;
            // A directory's own cluster is never 0 or 1.
            if (dot->firstCluster(fat32_) < 2) continue;
            const std::size_t row = dirs_.appendRow(U64(number));
            dirs_.setCell(row, found_dir_col::SelfCluster, U32(dot->firstCluster(fat32_)));
            dirs_.setCell(row, found_dir_col::ParentCluster, U32(dotDot->firstCluster(fat32_)));
            dirs_.setCell(row, found_dir_col::FileSystem, "0");
            dirs_.setCell(row, found_dir_col::Date, Format("%d", static_cast<int>(dot->date)));
            dirs_.setCell(row, found_dir_col::Time, Format("%d", static_cast<int>(dot->time)));
            ++counts_.directories;
        }
    }

    // Volume starts that only a backup boot sector gave.
    [[nodiscard]] bool fromBackup(std::uint64_t start) const override { return backupStarts_.contains(start); }

private:
    void examineBoot(DirectReader& reader, const std::uint8_t* s, std::uint64_t number) {
        std::uint64_t at = number;
        if (IsFat32BootText(s)) at = Fat32VolumeStart(reader, s, number);
        std::optional<VolumeRow> row;
        if (at == number) {
            row = FatBootRow(s, number);
        } else if (!bootSectors_.contains(at)) {
            row = FatBootRow(s, at);  // the backup of a volume whose own boot sector is gone
            if (row) backupStarts_.insert(at);
        }
        if (row && bootSectors_.insert(row->sector).second) {
            AppendBootRow(boots_, *row);
            ++counts_.bootSectors;
            if (onBootCount_) onBootCount_(counts_.bootSectors);
        }
    }

    static constexpr std::size_t kMaxContinuations = 1u << 22;
    RecoveryTable& boots_;
    RecoveryTable& dirs_;
    std::vector<std::uint64_t>& continuations_;
    bool fat32_;
    std::function<void(std::uint64_t)> onBootCount_;
    FatRangeScan& counts_;
    std::set<std::uint64_t> bootSectors_;
    std::set<std::uint64_t> backupStarts_;
};

}  // namespace

std::unique_ptr<FatTraces> MakeFatExaminer(ScanContext& state, bool fat32, std::function<void(std::uint64_t)> onBootCount,
                                           FatRangeScan& counts) {
    return std::make_unique<FatExaminer>(state, fat32, std::move(onBootCount), counts);
}

void AddVolumeRow(RecoveryTable& volumes, const VolumeRow& row) { NewVolume(volumes, row); }

void FindFatVolumes(ScanContext& state, ProgressSink& progress) {
    RecoveryTables& tables = state.tables;
    if (tables.foundDir.rowCount() == 0) {
        if (RootDirectoryHasNames(state)) {
            VolumeRow row = ReadVolumeRow(tables.foundBoot, 0);
            row.endSector = row.totalSectors;
            NewVolume(tables.volume, row);
        }
    } else {
        ReconstructFatVolumes(state, progress);
    }
    AddVolumesOfRootDirectories(state);
}

FatRangeScan ScanFatRange(ScanContext& state, ProgressSink& progress, std::stop_token stop,
                          const std::function<void(std::uint64_t)>& onBootCount) {
    FatRangeScan result;
    DirectReader reader;
    if (!reader.open(state.deviceMap, state.devicePath).ok()) return result;
    FatExaminer examiner(state, state.target.kind() == FsKind::Fat32, onBootCount, result);
    SectorExaminer* const examiners[] = {&examiner};
    RangeRead read = ReadDeepRange(reader, state.target.startSector, state.target.endSector, progress, stop, examiners);
    result.blocksUnreadable = read.blocksUnreadable;
    result.unreadable = std::move(read.unreadable);
    result.stopped = read.stopped;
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
            // Without a boot sector the kind is the one searched for, or FAT32.
            row.partType = IsFat(state.target.kind()) ? state.target.fsName : "FAT32";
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

namespace {

// The later clusters of folders that no folder's reading reaches (its chain
// is gone and they do not follow its first cluster): each becomes a folder
// of its own under "QTX_Miscellaneous" (or Root), so that the files its
// entries name are listed. The current parameters are the volume's.
void AddOrphanDirectoryClusters(ScanContext& state, ResultTree& tree, std::size_t firstNode,
                                std::stop_token abandon) {
    const VolumeParams params = state.currentParams;
    if (params.spc == 0 || state.directoryContinuations.empty()) return;
    const std::uint64_t dataStart = params.cluster0Start + 2 * params.spc;
    const std::uint64_t end = params.endSector != 0 ? params.endSector : UINT64_MAX;
    std::vector<std::uint64_t> candidates;
    for (std::uint64_t sector : state.directoryContinuations) {
        if (sector < dataStart || sector > end || (sector - params.cluster0Start) % params.spc != 0) continue;
        candidates.push_back((sector - params.cluster0Start) / params.spc);
    }
    if (candidates.empty()) return;

    // What the volume's folders read: their clusters, by chain or by what follows.
    std::set<std::uint64_t> reached;
    TreeItemId misc = kNoTreeItem;
    std::vector<std::uint64_t> keys;
    if (params.isFat32()) keys.push_back(params.rootStart);
    const auto nodes = tree.nodes();
    for (std::size_t i = firstNode; i < nodes.size(); ++i) {
        if (nodes[i].key == kMiscFolderKey) {
            if (misc == kNoTreeItem) misc = nodes[i].item;
            continue;
        }
        if (nodes[i].cluster0Start == params.cluster0Start) keys.push_back(nodes[i].key);
    }
    for (std::uint64_t key : keys) {
        if (abandon.stop_requested()) return;
        if (key < 2 || reached.contains(key)) continue;
        ForEachDirectoryCluster(
            state, key,
            [&](std::uint64_t cluster, std::span<const std::uint8_t>, std::span<const std::uint8_t>) {
                reached.insert(cluster);
                return true;
            },
            abandon);
    }
    std::uint64_t previous = 0;
    for (std::uint64_t cluster : candidates) {
        if (abandon.stop_requested()) return;
        if (reached.contains(cluster)) continue;
        // A run of clusters is read from its first.
        if (previous != 0 && cluster == previous + 1) {
            previous = cluster;
            continue;
        }
        previous = cluster;
        FolderInsert folder;
        folder.parent = misc != kNoTreeItem ? misc : EnsureRootItem(tree);
        folder.name = Format("ORPHAN_%llu", static_cast<unsigned long long>(cluster));
        folder.key = cluster;
        folder.parentKey = misc != kNoTreeItem ? kMiscFolderKey : 0;
        folder.cluster0Start = params.cluster0Start;
        InsertFolderItem(state.tables.treeIndex, tree, folder);
        ForEachDirectoryCluster(
            state, cluster,
            [&](std::uint64_t read, std::span<const std::uint8_t>, std::span<const std::uint8_t>) {
                reached.insert(read);
                return true;
            },
            abandon);
    }
}

}  // namespace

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
        const std::size_t firstNode = tree.nodeCount();
        PlaceFatVolumeFolders(state, tree, progress, abandon);
        AddOrphanDirectoryClusters(state, tree, volume == 1 ? 0 : firstNode, abandon);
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

}  // namespace vantorell
