#include "fsrecovery/fat/FatParams.h"

#include <algorithm>
#include <array>
#include <vector>

#include "fsrecovery/ScanContext.h"
#include "common/LittleEndianReader.h"
#include "common/Progress.h"
#include "common/Text.h"
#include "fsrecovery/fat/FatRecords.h"
#include "storage/DirectReader.h"
#include "storage/SectorReader.h"

namespace vantorell {
namespace {

using Sector = std::array<std::uint8_t, kSectorSize>;

bool ReadOne(ScanContext& state, std::uint64_t number, Sector& sector) {
    sector.fill(0);
    return ReadSectors(state, state.devicePath, number, 1, sector.data()) != 0;
}

// The volume may not end before the data area it describes.
bool FitsTarget(const ScanContext& state, std::uint64_t sector) {
    return state.target.endSector == 0 || sector <= state.target.endSector;
}

void ClearScanTables(ScanContext& state) {
    state.tables.folder.clear();
    state.tables.file.clear();
    state.tables.foundDir.clear();
}

// FAT12 and FAT16 share the layout; the count of data clusters tells them
// apart (below 4,085 the FAT holds 12-bit entries), whatever the boot
// sector's text says.
std::string Fat12Or16(std::span<const std::uint8_t> sector, std::uint64_t r, std::uint64_t f, std::uint64_t e,
                      std::uint64_t c, const std::string& fallback) {
    LittleEndianReader in(sector);
    const std::uint64_t fats = in.u8(16);
    std::uint64_t total = in.u16(19);
    if (total == 0) total = in.u32(32);
    const std::uint64_t meta = r + (fats == 0 ? 2 : fats) * f + (e * 32 + 511) / 512;
    if (total <= meta || c == 0) return fallback;
    return (total - meta) / c < 4085 ? "FAT12" : "FAT16";
}

bool IsMediaByte(std::uint8_t b) { return b == 0xF0 || b >= 0xF8; }

// Where the media byte at the start of the FATs is damaged (a FAT filled
// with 0xFF, a wiped first sector), the boot sector alone has to describe a
// FAT volume that fits its partition: 512-byte sectors, a power-of-two
// cluster of at most 128 sectors, two FATs, a media descriptor, a total of
// sectors past the data area's start and within the partition, FATs large
// enough for every cluster, and on FAT32 a root cluster among them.
bool BootValuesFitVolume(const ScanContext& state, std::span<const std::uint8_t> sector, FsKind kind,
                         std::uint64_t r, std::uint64_t f, std::uint64_t c, std::uint64_t e) {
    LittleEndianReader in(sector);
    if (in.u16(11) != kSectorSize || c == 0 || c > 128 || (c & (c - 1)) != 0) return false;
    if (in.u8(16) != 2 || !IsMediaByte(in.u8(21))) return false;
    const std::uint64_t total = in.u16(19) != 0 ? in.u16(19) : in.u32(32);
    const std::uint64_t meta = r + 2 * f + (e * 32 + kSectorSize - 1) / kSectorSize;
    if (total <= meta) return false;
    const std::uint64_t start = state.target.startSector;
    if (state.target.endSector != 0 && total > state.target.endSector - std::min(state.target.endSector, start) + 1)
        return false;
    const std::uint64_t clusters = (total - meta) / c;
    const std::uint64_t bits = kind == FsKind::Fat32 ? 32 : kind == FsKind::Fat12 ? 12 : 16;
    if (f * kSectorSize * 8 / bits < clusters + 2) return false;
    if (kind == FsKind::Fat32) {
        const std::uint64_t root = in.u32(44);
        if (e != 0 || root < 2 || root >= clusters + 2) return false;
    }
    return true;
}

bool ComputeFat16(ScanContext& state, VolumeParams& params) {
    const std::uint64_t s = state.target.startSector;
    Sector sector;
    if (!ReadOne(state, s, sector)) return false;
    const auto boot = DecodeFatBootSector(sector);
    if (!boot || !boot->hasSignature || boot->sectorsPerCluster == 0) return false;
    const std::uint64_t r = boot->reservedSectors;
    const std::uint64_t f = boot->sectorsPerFat16;
    // The boot sector is reserved itself, and a volume without a FAT has no chains.
    if (r == 0 || f == 0) return false;
    const std::uint64_t c = boot->sectorsPerCluster;
    const std::uint64_t e = boot->rootEntries;
    params.fsName = Fat12Or16(sector, r, f, e, c, state.target.fsName);
    // FAT16 begins its FAT with 0xF8; a FAT12 floppy with its own media byte (0xF0).
    const bool fat12 = params.kind() == FsKind::Fat12;
    Sector secondFat;
    if (!FitsTarget(state, s + r + f)) return false;
    const bool mediaByte = ReadOne(state, s + r + f, secondFat) &&
                           (secondFat[0] == 0xF8 || (fat12 && IsMediaByte(secondFat[0])));
    if (!mediaByte && !BootValuesFitVolume(state, sector, params.kind(), r, f, c, e)) return false;
    const std::uint64_t dataStart = s + r + 2 * f + e / 16;
    if (dataStart < 2 * c || !FitsTarget(state, dataStart)) return false;
    params.rootStart = s + r + 2 * f;
    params.rootSectors = e / 16;
    params.firstFat = s + r;
    params.secondFat = s + r + f;
    params.cluster0Start = dataStart - 2 * c;
    params.spf = f;
    params.spc = c;
    params.reserveSectors = r;
    return true;
}

// strict: the second FAT must begin with the media byte 0xF8; otherwise the
// boot sector's values must fit the volume instead.
bool ComputeFat32From(ScanContext& state, std::uint64_t bootSector, VolumeParams& params, bool strict) {
    const std::uint64_t s = state.target.startSector;
    Sector sector;
    if (!ReadOne(state, bootSector, sector)) return false;
    const auto boot = DecodeFatBootSector(sector);
    if (!boot || !boot->hasSignature) return false;
    const std::uint64_t r = boot->reservedSectors;
    const std::uint64_t f = boot->sectorsPerFat32;
    const std::uint64_t c = boot->sectorsPerCluster;
    if (c == 0 || r == 0 || f == 0) return false;
    Sector secondFat;
    if (!FitsTarget(state, s + r + f)) return false;
    if (strict ? !ReadOne(state, s + r + f, secondFat) || secondFat[0] != 0xF8
               : !BootValuesFitVolume(state, sector, FsKind::Fat32, r, f, c, boot->rootEntries))
        return false;
    const std::uint64_t dataStart = s + r + 2 * f;
    if (dataStart < 2 * c || !FitsTarget(state, dataStart)) return false;
    params.rootStart = boot->rootCluster;
    params.rootSectors = 0;
    params.firstFat = s + r;
    params.secondFat = s + r + f;
    params.cluster0Start = dataStart - 2 * c;
    params.spf = f;
    params.spc = c;
    params.reserveSectors = r;
    return true;
}

bool ComputeFat32(ScanContext& state, VolumeParams& params) {
    const std::uint64_t s = state.target.startSector;
    // A missing signature, or parameters that fail the FAT check: the backup.
    // Where neither passes it, the FATs' media byte may be what is damaged.
    for (const bool strict : {true, false})
        for (const std::uint64_t boot : {s, s + 6})
            if (ComputeFat32From(state, boot, params, strict)) return true;
    return false;
}

// The reserved sectors: the offset of the last of the first sectors that
// begins like a FAT (0xF8, 0xFF).
std::uint64_t FindReservedSectors(ScanContext& state, bool fat32) {
    const std::uint64_t s = state.target.startSector;
    const std::uint64_t probe = fat32 ? 30 : 10;
    std::uint64_t found = 0;
    Sector sector;
    for (std::uint64_t i = 0; i < probe; ++i) {
        if (!ReadOne(state, s + i, sector)) continue;
        if (sector[0] == 0xF8 && sector[1] == 0xFF) found = i;
    }
    if (found == 0) found = fat32 ? 32 : 1;
    return found;
}

bool IsClusterSize(std::int64_t c) {
    switch (c) {
    case 1: case 2: case 4: case 8: case 16: case 32: case 64: case 128:
        return true;
    default:
        return false;
    }
}

}  // namespace

bool ComputeFatParams(ScanContext& state) {
    ClearScanTables(state);
    VolumeParams params;
    const FsKind kind = state.target.kind();
    bool ok = false;
    if (HasFixedRoot(kind)) ok = ComputeFat16(state, params);
    else if (kind == FsKind::Fat32) ok = ComputeFat32(state, params);
    if (!ok) return false;
    if (params.fsName.empty()) params.fsName = state.target.fsName;
    params.endSector = state.target.endSector;
    state.computedParams = params;
    return true;
}

bool SolveFatParams(ScanContext& state, ProgressSink& progress, std::stop_token stop) {
    const bool fat32 = state.target.kind() == FsKind::Fat32;
    const std::uint64_t s = state.target.startSector;
    const std::uint64_t last = state.target.endSector;
    DirectReader reader;
    if (!reader.open(state.deviceMap, state.devicePath).ok()) return false;

    const std::uint64_t r = FindReservedSectors(state, fat32);
    progress.totalText(Format("/ %llu", static_cast<unsigned long long>(last)));

    bool haveReference = false;
    std::int64_t refSector = 0;
    std::int64_t refCluster = 0;
    std::vector<std::uint8_t> block(kCarvingBlockBytes);
    const std::uint64_t blockSectors = kCarvingBlockBytes / kSectorSize;
    for (std::uint64_t blockStart = s; blockStart < last; blockStart += blockSectors) {
        progress.counterText(Format("%llu", static_cast<unsigned long long>(blockStart)));
        if (stop.stop_requested()) return false;
        const auto got = reader.read(blockStart, block.data(), block.size());
        if (!got) continue;   // an unreadable stretch is skipped
        if (*got == 0) break; // the device ends before the partition does
        const std::size_t sectorsRead = *got / kSectorSize;
        for (std::size_t i = 0; i < sectorsRead && blockStart + i < last; ++i) {
            const std::span<const std::uint8_t> sector(block.data() + i * kSectorSize, kSectorSize);
            if (!IsDirectoryStart(sector)) continue;
            const auto dot = DecodeFatDirEntry(sector, 0);
            if (!dot) continue;
            const auto q = static_cast<std::int64_t>(blockStart + i);
            if (!haveReference) {
                const std::uint32_t p = dot->firstCluster(true);
                if (p < 2 || p > 0xFFFFFFFEu) continue;
                haveReference = true;
                refSector = q;
                refCluster = p;
                continue;
            }
            const auto cluster = static_cast<std::int64_t>(dot->firstCluster(fat32));
            const std::int64_t dc = cluster - refCluster;
            const std::int64_t ds = q - refSector;
            if (dc == 0 || ds % dc != 0 || refSector <= cluster || q <= cluster) continue;
            const std::int64_t c = ds / dc;
            if (!IsClusterSize(c)) continue;
            const std::int64_t cluster0 = refSector - refCluster * c;
            const std::int64_t dataStart = refSector - (refCluster - 2) * c;
            if (dataStart != q - (cluster - 2) * c) continue;
            const std::int64_t g = dataStart - static_cast<std::int64_t>(s + r);
            if (cluster0 < 0 || g <= (fat32 ? 0 : 32)) continue;
            VolumeParams params;
            params.spc = static_cast<std::uint64_t>(c);
            params.cluster0Start = static_cast<std::uint64_t>(cluster0);
            params.firstFat = s + r;
            params.reserveSectors = r;
            if (fat32) {
                params.spf = static_cast<std::uint64_t>(g / 2);
                params.rootSectors = 0;
                params.rootStart = 2;
            } else {
                params.spf = static_cast<std::uint64_t>((g - 32) / 2);
                params.rootSectors = 32;
                params.rootStart = s + r + 2 * params.spf;
            }
            params.secondFat = s + r + params.spf;
            params.fsName = state.target.fsName;
            params.endSector = last;
            state.computedParams = params;
            progress.counterText(Format("%llu", static_cast<unsigned long long>(q)));
            return true;
        }
    }
    return false;
}

}  // namespace vantorell
