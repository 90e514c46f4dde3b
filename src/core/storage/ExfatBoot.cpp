/*
 * Recognises and decodes an exFAT boot sector, computes the boot-region checksum and chooses
 * between a volume's main and backup boot regions. ReadExfatBootRegion drives the rest:
 * CheckRegion reads one 512-byte sector through the caller's reader and decodes it to learn the
 * volume's sector size. It then reads the whole twelve-sector region and compares the checksum
 * sector with ExfatBootChecksum of the eleven sectors before it. The main region is tried first,
 * then the backup at each possible sector size.
 */
#include "storage/ExfatBoot.h"

#include <cstring>
#include <vector>

#include "common/LittleEndianReader.h"

namespace vantorell {

bool IsExfatBootSector(std::span<const std::uint8_t> sector) {
    // At least 11 bytes are needed so the eight-byte name at offsets 3 to 10 can be compared; the
    // comparison is exact and case-sensitive.
    return sector.size() >= 11 && std::memcmp(sector.data() + 3, "EXFAT   ", 8) == 0;
}

std::optional<ExfatBootSector> DecodeExfatBootSector(std::span<const std::uint8_t> sector) {
    if (sector.size() < 512 || !IsExfatBootSector(sector)) return std::nullopt;
    for (std::size_t i = 11; i < 64; ++i)
        if (sector[i] != 0) return std::nullopt;
    if (sector[510] != 0x55 || sector[511] != 0xAA) return std::nullopt;
    LittleEndianReader in(sector);
    ExfatBootSector boot;
    boot.volumeLength = in.u64(72);
    boot.fatOffset = in.u32(80);
    boot.fatLength = in.u32(84);
    boot.clusterHeapOffset = in.u32(88);
    boot.clusterCount = in.u32(92);
    boot.rootCluster = in.u32(96);
    boot.serialNumber = in.u32(100);
    boot.volumeFlags = in.u16(106);
    boot.bytesPerSectorShift = in.u8(108);
    boot.sectorsPerClusterShift = in.u8(109);
    boot.numberOfFats = in.u8(110);
    // A shift of 9 to 12 means 512- to 4,096-byte sectors; the sum limit of 25 caps a cluster at
    // 2^25 bytes, so 4,096-byte sectors (shift 12) allow a cluster shift of at most 13.
    if (boot.bytesPerSectorShift < 9 || boot.bytesPerSectorShift > 12) return std::nullopt;
    if (boot.bytesPerSectorShift + boot.sectorsPerClusterShift > 25) return std::nullopt;
    if (boot.numberOfFats < 1 || boot.numberOfFats > 2) return std::nullopt;
    if (boot.fatOffset < 24 || boot.fatLength == 0 || boot.clusterCount == 0) return std::nullopt;
    if (boot.clusterCount > 0xFFFFFFF5u) return std::nullopt;
    // The FAT holds an entry for every cluster (and the two reserved ones).
    const std::uint64_t bytesPerSector = std::uint64_t{1} << boot.bytesPerSectorShift;
    // Example: 1,000 clusters need (1,000 + 2) * 4 = 4,008 bytes of FAT, so with 512-byte sectors
    // fatLength must be at least 8.
    if (std::uint64_t{boot.fatLength} * bytesPerSector < (std::uint64_t{boot.clusterCount} + 2) * 4) return std::nullopt;
    const std::uint64_t spc = std::uint64_t{1} << boot.sectorsPerClusterShift;
    // The cluster heap must begin after every FAT copy; the product is taken in 64 bits so
    // fatLength * numberOfFats cannot wrap.
    if (boot.clusterHeapOffset < boot.fatOffset + std::uint64_t{boot.fatLength} * boot.numberOfFats) return std::nullopt;
    // spc counts volume sectors, as volumeLength and clusterHeapOffset do, so the heap's end is
    // compared in one unit; spc is at most 2^16 here, so spc * clusterCount fits in 64 bits.
    if (boot.volumeLength < boot.clusterHeapOffset + spc * boot.clusterCount) return std::nullopt;
    // Cluster numbers start at 2, so the last valid one is clusterCount + 1.
    if (boot.rootCluster < 2 || boot.rootCluster > boot.clusterCount + 1) return std::nullopt;
    return boot;
}

std::uint32_t ExfatBootChecksum(std::span<const std::uint8_t> elevenSectors) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < elevenSectors.size(); ++i) {
        // Every byte is folded in except these three, which hold the volume flags and the percent
        // in use.
        if (i == 106 || i == 107 || i == 112) continue;
        // Rotate right by one bit, then add the byte: from sum 3 and byte 0x10, the low bit moves
        // to the top, giving 0x80000000 + 1 + 0x10 = 0x80000011.
        sum = ((sum & 1) ? 0x80000000u : 0u) + (sum >> 1) + elevenSectors[i];
    }
    return sum;
}

namespace {

struct RegionCheck {
    std::optional<ExfatBootSector> boot;
    bool checksumOk = false;
};

// The boot sector at `start` and whether the twelfth sector of its region
// repeats the checksum of the eleven before it.
RegionCheck CheckRegion(const ExfatSectorRead& read, std::uint64_t start) {
    RegionCheck check;
    // Only one 512-byte sector is read at first, because the region's length depends on the sector
    // size that this sector declares.
    std::vector<std::uint8_t> first(512);
    // On a failed read, boot stays empty; when the later region read fails, boot is kept but
    // checksumOk stays false.
    if (!read(start, 1, first.data())) return check;
    check.boot = DecodeExfatBootSector(first);
    if (!check.boot) return check;
    const std::uint64_t scale = check.boot->sectorScale();
    std::vector<std::uint8_t> region(12 * scale * 512);
    // Example: a boot sector declaring 4,096-byte sectors gives scale 8, so 96 sectors of 512
    // bytes are read and the checksum covers the first 88 of them.
    if (!read(start, static_cast<std::size_t>(12 * scale), region.data())) return check;
    const std::size_t sectorBytes = static_cast<std::size_t>(scale * 512);
    const std::uint32_t sum = ExfatBootChecksum(std::span<const std::uint8_t>(region).first(11 * sectorBytes));
    LittleEndianReader in(std::span<const std::uint8_t>(region).subspan(11 * sectorBytes, sectorBytes));
    check.checksumOk = true;
    // The checksum sector repeats the 32-bit sum in every four-byte word; a single differing word
    // marks the region as failing.
    for (std::size_t at = 0; at + 4 <= sectorBytes; at += 4)
        if (in.u32(at) != sum) check.checksumOk = false;
    return check;
}

}  // namespace

std::optional<ExfatBootRegion> ReadExfatBootRegion(const ExfatSectorRead& read, std::uint64_t volumeStart) {
    const RegionCheck main = CheckRegion(read, volumeStart);
    // A decoded main region with a matching checksum ends the search without reading the backup.
    if (main.boot && main.checksumOk) return ExfatBootRegion{*main.boot, false, true};
    // The backup lies 12 of the volume's sectors on; try each sector size.
    RegionCheck backup;
    // A candidate is kept only if its boot sector declares the sector size that its offset
    // assumed; for 4,096-byte sectors the backup lies 96 sectors of 512 bytes on. A mismatch is
    // cleared so a stray decode at the wrong offset is not used.
    for (std::uint64_t scale : {1, 2, 4, 8}) {
        backup = CheckRegion(read, volumeStart + 12 * scale);
        if (backup.boot && backup.boot->sectorScale() == scale) break;
        backup = {};
    }
    // A backup with a good checksum wins over a main region whose checksum failed; only after that
    // is an unchecked boot sector accepted, main before backup.
    if (backup.boot && backup.checksumOk) return ExfatBootRegion{*backup.boot, true, true};
    if (main.boot) return ExfatBootRegion{*main.boot, false, false};
    if (backup.boot) return ExfatBootRegion{*backup.boot, true, false};
    return std::nullopt;
}

}  // namespace vantorell
