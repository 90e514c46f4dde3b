/*
 * Converts VolumeTable rows to and from VolumeRow as decimal text, derives VolumeParams from a
 * row, and makes a row the current volume. LoadDeepVolume ties these together. It reads the row;
 * if a non-NTFS row has no FATs, it finds them with LocateFats by scanning the sectors before
 * cluster 0. It writes what it finds back into the row, so later loads skip the scan. It then
 * installs VolumeParamsFromRow's result as currentParams.
 */
#include "fsrecovery/deep/DeepVolumes.h"

#include <array>
#include <vector>

#include "fsrecovery/ScanContext.h"
#include "common/Text.h"
#include "fsrecovery/RecoveryTables.h"
#include "storage/DirectReader.h"

namespace vantorell {
namespace {

std::string U64(std::uint64_t value) { return Format("%llu", static_cast<unsigned long long>(value)); }
// Reads a cell as a number through ParseUint64.
std::uint64_t Cell(const RecoveryTable& table, std::size_t row, std::size_t column) {
    return ParseUint64(table.cell(row, column));
}

// This is the sector test LocateFats uses for both FATs; only the first three bytes are compared.
bool BeginsLikeFat(const std::uint8_t* sector) { return sector[0] == 0xF8 && sector[1] == 0xFF && sector[2] == 0xFF; }

}  // namespace

// The EndSector column is read only when the table has it; otherwise endSector keeps VolumeRow's
// default.
VolumeRow ReadVolumeRow(const RecoveryTable& table, std::size_t row) {
    VolumeRow v;
    v.sector = Cell(table, row, boot_col::Sector);
    v.spf = Cell(table, row, boot_col::Spf);
    v.spc = Cell(table, row, boot_col::Spc);
    v.rootSectors = Cell(table, row, boot_col::RootSectors);
    v.rootStart = Cell(table, row, boot_col::RootStart);
    v.reserveSectors = Cell(table, row, boot_col::ReserveSectors);
    v.cluster0Start = Cell(table, row, boot_col::Cluster0Start);
    v.firstFat = Cell(table, row, boot_col::FirstFat);
    v.secondFat = Cell(table, row, boot_col::SecondFat);
    v.totalSectors = Cell(table, row, boot_col::TotalSectors);
    v.partType = table.cell(row, boot_col::PartType);
    if (table.columnCount() > boot_col::EndSector) v.endSector = Cell(table, row, boot_col::EndSector);
    return v;
}

void WriteVolumeRow(RecoveryTable& table, std::size_t row, const VolumeRow& v) {
    table.setCell(row, boot_col::Sector, U64(v.sector));
    table.setCell(row, boot_col::Spf, U64(v.spf));
    table.setCell(row, boot_col::Spc, U64(v.spc));
    table.setCell(row, boot_col::RootSectors, U64(v.rootSectors));
    table.setCell(row, boot_col::RootStart, U64(v.rootStart));
    table.setCell(row, boot_col::ReserveSectors, U64(v.reserveSectors));
    table.setCell(row, boot_col::Cluster0Start, U64(v.cluster0Start));
    table.setCell(row, boot_col::FirstFat, U64(v.firstFat));
    table.setCell(row, boot_col::SecondFat, U64(v.secondFat));
    table.setCell(row, boot_col::TotalSectors, U64(v.totalSectors));
    table.setCell(row, boot_col::PartType, v.partType);
    // A table without the EndSector column simply does not store the end; the other cells are
    // written as usual.
    if (table.columnCount() > boot_col::EndSector) table.setCell(row, boot_col::EndSector, U64(v.endSector));
}

// Accepts powers of two from 1 to 128. For example, 64 passes, 96 fails because 96 & 95 = 64, and
// 0 fails.
bool IsValidClusterSize(std::uint64_t spc) { return spc >= 1 && spc <= 128 && (spc & (spc - 1)) == 0; }

std::optional<LocatedFats> LocateFats(ScanContext& state, const std::string& fsName, std::uint64_t cluster0Start,
                                      std::uint64_t spc) {
    const bool fat32 = FsKindOf(fsName) == FsKind::Fat32;
    const std::uint64_t span = fat32 ? kFat32FatSearchSpan : kFat16FatSearchSpan;
    // The window starts span sectors before cluster0Start, or at sector 63 when cluster0Start is
    // not above span. When cluster0Start is 63 or less, nothing is searched.
    const std::uint64_t from = cluster0Start > span ? cluster0Start - span : 63;
    if (from >= cluster0Start) return std::nullopt;

    DirectReader reader;
    if (!reader.open(state.deviceMap, state.devicePath).ok()) return std::nullopt;
    std::vector<std::uint8_t> block(kDeepScanBlockBytes);
    const std::uint64_t blockSectors = kDeepScanBlockBytes / kSectorSize;
    std::optional<std::uint64_t> first;
    std::vector<std::uint64_t> later;  // further FAT-like sectors, in order
    auto readOne = [&](std::uint64_t sector, std::array<std::uint8_t, kSectorSize>& buffer) {
        const auto got = reader.read(sector, buffer.data(), buffer.size());
        return got && *got == buffer.size();
    };
    // Reads in blocks, cutting the last one at cluster0Start. A failed read skips its block, and a
    // short read ends the scan. The first matching sector is the first FAT; up to 4096 later
    // matches are kept as fallback second-FAT candidates.
    for (std::uint64_t start = from; start < cluster0Start; start += blockSectors) {
        const std::uint64_t want = std::min(blockSectors, cluster0Start - start);
        const auto got = reader.read(start, block.data(), want * kSectorSize);
        if (!got) continue;
        const std::uint64_t sectors = *got / kSectorSize;
        for (std::uint64_t i = 0; i < sectors; ++i) {
            if (!BeginsLikeFat(block.data() + i * kSectorSize)) continue;
            if (!first) first = start + i;
            else if (later.size() < 4096) later.push_back(start + i);
        }
        if (sectors < want) break;
    }
    if (!first) return std::nullopt;

    LocatedFats fats;
    fats.firstFat = *first;
    // Both FATs lie between the reserved sectors and the data area (FAT16:
    // after them the root directory, 32 sectors on a card), so the second
    // FAT's place follows from the first's. A FAT sector that merely begins
    // with an end-of-chain mark does not mislead this way.
    const std::uint64_t dataStart = cluster0Start + 2 * spc;
    const std::uint64_t rootArea = fat32 ? 0 : 32;
    std::optional<std::uint64_t> second;
    // Example: FAT16 with cluster0Start 1000 and spc 4 gives dataStart 1008. With the first FAT at
    // 100, 1008 − 100 − 32 = 876, which is even, so spf is 438 and sector 538 is tested; if it
    // matches, rootStart is 538 + 438 = 976. An odd remainder or a failed test falls back to the
    // first later candidate.
    if (dataStart > *first + rootArea && (dataStart - *first - rootArea) % 2 == 0) {
        const std::uint64_t spf = (dataStart - *first - rootArea) / 2;
        std::array<std::uint8_t, kSectorSize> sector{};
        if (spf > 0 && readOne(*first + spf, sector) && BeginsLikeFat(sector.data())) second = *first + spf;
    }
    if (!second && !later.empty()) second = later.front();
    if (!second) return std::nullopt;
    fats.secondFat = *second;
    fats.spf = *second - *first;
    // For FAT32 rootStart is a cluster number (2); for FAT16 it is the sector just after the
    // second FAT.
    fats.rootStart = fat32 ? 2 : fats.secondFat + fats.spf;
    return fats;
}

VolumeParams VolumeParamsFromRow(const ScanContext& state, const VolumeRow& v) {
    // An empty PartType falls back to the target's file system name.
    const std::string fsName = v.partType.empty() ? state.target.fsName : v.partType;
    const FsKind kind = FsKindOf(fsName);
    VolumeParams params;
    params.fsName = fsName;
    params.cluster0Start = v.cluster0Start;
    params.spf = v.spf;
    params.spc = v.spc;
    // A FAT16 root length of 0 becomes 32 sectors, and a rootStart of 0 becomes 2.
    params.rootSectors = v.rootSectors == 0 && kind == FsKind::Fat16 ? 32 : v.rootSectors;
    params.rootStart = v.rootStart == 0 ? 2 : v.rootStart;
    params.reserveSectors = v.reserveSectors;
    params.firstFat = v.firstFat;
    params.secondFat = v.secondFat;
    // endSector comes from EndSector, then TotalSectors. The target's end is used when both are 0,
    // or, except on exFAT, when the end lies before cluster0Start.
    params.endSector = v.endSector != 0 ? v.endSector : v.totalSectors;
    // exFAT counts its clusters from a cluster 0 that may lie before the volume.
    const bool exfat = kind == FsKind::Exfat;
    if (params.endSector == 0 || (!exfat && params.endSector < params.cluster0Start))
        params.endSector = state.target.endSector;
    if (kind == FsKind::Ntfs) {
        // An NTFS row keeps its MFT's first sector in "Root Start".
        params.mftStart = v.rootStart;
        params.rootStart = 0;
        params.sectorsPerMftRecord = 2;
    }
    // Values no volume can have drive no read.
    const bool powerOfTwo = params.spc != 0 && (params.spc & (params.spc - 1)) == 0;
    const bool validSize = exfat                   ? powerOfTwo && params.spc <= 65536
                           : kind == FsKind::Ntfs ? powerOfTwo && params.spc <= 4096
                                                  : IsValidClusterSize(params.spc);
    // An spc outside the kind's range becomes 0. exFAT allows powers of two up to 65536, NTFS up
    // to 4096, and FAT follows IsValidClusterSize.
    if (!validSize) params.spc = 0;
    return params;
}

std::size_t DeepVolumeCount(const ScanContext& state) { return state.tables.volume.rowCount(); }

// Returns false only for a row past the end of the table. If LocateFats finds nothing, the row is
// still loaded with its FAT fields at 0.
bool LoadDeepVolume(ScanContext& state, std::size_t row) {
    RecoveryTable& volumes = state.tables.volume;
    if (row >= volumes.rowCount()) return false;
    VolumeRow v = ReadVolumeRow(volumes, row);
    std::string fsName = v.partType.empty() ? state.target.fsName : v.partType;
    if (v.firstFat == 0 && IsValidClusterSize(v.spc) && FsKindOf(fsName) != FsKind::Ntfs) {
        if (const auto fats = LocateFats(state, fsName, v.cluster0Start, v.spc)) {
            v.firstFat = fats->firstFat;
            v.secondFat = fats->secondFat;
            v.spf = fats->spf;
            v.rootStart = fats->rootStart;
            volumes.setCell(row, boot_col::FirstFat, U64(v.firstFat));
            volumes.setCell(row, boot_col::SecondFat, U64(v.secondFat));
            volumes.setCell(row, boot_col::Spf, U64(v.spf));
            volumes.setCell(row, boot_col::RootStart, U64(v.rootStart));
        }
    }
    // The resolved name is written into the row, so VolumeParamsFromRow uses the same name as the
    // FAT search.
    v.partType = fsName;
    state.currentParams = VolumeParamsFromRow(state, v);
    return true;
}

// Matches by comparing the cell's text with the number's decimal text, so only a cell written in
// exactly that form matches. The first matching row is loaded; returns false when none matches.
bool LoadDeepVolumeWithCluster0Start(ScanContext& state, std::uint64_t cluster0Start) {
    const RecoveryTable& volumes = state.tables.volume;
    const std::string wanted = U64(cluster0Start);
    for (std::size_t row = 0; row < volumes.rowCount(); ++row) {
        if (volumes.cell(row, boot_col::Cluster0Start) == wanted) return LoadDeepVolume(state, row);
    }
    return false;
}

}  // namespace vantorell
