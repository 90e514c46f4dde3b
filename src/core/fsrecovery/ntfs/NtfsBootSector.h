#pragma once
// The fields of an NTFS boot sector that the recovery engines use, and the
// checks that decide whether a copy of it can be trusted.
#include <cstdint>
#include <optional>
#include <span>

namespace vantorell {

struct NtfsBootSector {
    // Offset 13: a count, or (from 0xF4 on, clusters above 64 KiB) a negative
    // power of two: 0xF4 gives 2^12 sectors, 2 MiB clusters.
    std::uint32_t sectorsPerCluster = 0;
    std::uint32_t mftCluster = 0;             // offset 48, low 32 bits
    std::uint32_t mirrorCluster = 0;          // offset 56, low 32 bits
    std::uint32_t clustersPerMftRecord = 0;   // offset 64, read as 32 bits
    std::uint32_t clustersPerIndexRecord = 0; // offset 68, read as 32 bits
    bool hasSignature = false;                // 0x55, 0xAA at 510
};

// Decodes the first 512 bytes of `sector`; a shorter span gives a boot
// sector without signature.
NtfsBootSector DecodeNtfsBootSector(std::span<const std::uint8_t> sector);

// True for 1, 2, 4, ... 4096 (2 MiB clusters).
bool IsValidSectorsPerCluster(std::uint32_t sectorsPerCluster);

// Sectors per MFT record: a negative byte n gives 2^-n bytes (0xF6: 1,024
// bytes, 2 sectors; 0xF4: 4,096 bytes, 8 sectors), otherwise the
// field times the sectors per cluster, which must be 2, 4, 6 or 8. Nothing
// when the boot sector gives any other size.
std::optional<std::uint32_t> SectorsPerMftRecord(const NtfsBootSector& boot);

// Sectors per index record: 8 for the field 0xF4 (2^12 bytes, and likewise
// for other negative bytes), otherwise the
// field times the sectors per cluster.
std::uint32_t SectorsPerIndexRecord(const NtfsBootSector& boot);

}  // namespace vantorell
