#include "fsrecovery/ntfs/NtfsBootSector.h"

#include "common/LittleEndianReader.h"

namespace vantorell {

NtfsBootSector DecodeNtfsBootSector(std::span<const std::uint8_t> sector) {
    NtfsBootSector boot;
    if (sector.size() < 512) return boot;
    LittleEndianReader reader(sector.first(512));
    const std::uint8_t clusterByte = reader.u8(13);
    // Only the exponents of 128 KiB to 2 MiB clusters are read as such; any
    // other byte above 128 stays as it is and fails the check.
    boot.sectorsPerCluster = clusterByte >= 0xF4 && clusterByte <= 0xF8 ? 1u << (256 - clusterByte) : clusterByte;
    boot.mftCluster = reader.u32(48);
    boot.mirrorCluster = reader.u32(56);
    boot.clustersPerMftRecord = reader.u32(64);
    boot.clustersPerIndexRecord = reader.u32(68);
    boot.hasSignature = reader.u8(510) == 0x55 && reader.u8(511) == 0xAA;
    return boot;
}

bool IsValidSectorsPerCluster(std::uint32_t sectorsPerCluster) {
    return sectorsPerCluster >= 1 && sectorsPerCluster <= 4096 && (sectorsPerCluster & (sectorsPerCluster - 1)) == 0;
}

namespace {

// The size fields hold either a cluster count or, as a negative byte, the
// base-2 logarithm of the size in bytes (0xF6: 2^10). Gives the size in
// sectors; 0 when the field holds nothing usable.
std::uint64_t RecordFieldSectors(std::uint32_t field, std::uint32_t sectorsPerCluster) {
    const std::uint32_t high = field & 0xFFFFFF00u;
    const std::uint8_t low = static_cast<std::uint8_t>(field & 0xFF);
    if (low >= 0x80 && (high == 0 || high == 0xFFFFFF00u)) {
        const int exponent = 256 - low;  // 0xF6 -> 10
        if (exponent < 9 || exponent > 20) return 0;
        return (std::uint64_t{1} << exponent) / 512;
    }
    // A 32-bit field times at most 4096 cannot overflow 64 bits.
    return std::uint64_t{field} * sectorsPerCluster;
}

}  // namespace

std::optional<std::uint32_t> SectorsPerMftRecord(const NtfsBootSector& boot) {
    const std::uint64_t sectors = RecordFieldSectors(boot.clustersPerMftRecord, boot.sectorsPerCluster);
    if (sectors == 2 || sectors == 4 || sectors == 6 || sectors == 8) return static_cast<std::uint32_t>(sectors);
    return std::nullopt;
}

std::uint32_t SectorsPerIndexRecord(const NtfsBootSector& boot) {
    const std::uint64_t sectors = RecordFieldSectors(boot.clustersPerIndexRecord, boot.sectorsPerCluster);
    return sectors > 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(sectors);
}

}  // namespace vantorell
