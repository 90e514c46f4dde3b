#pragma once
// Reading one MFT record from the device and fixing it up.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "fsrecovery/ntfs/FileNameAttribute.h"

namespace vantorell {

struct ScanContext;
struct VolumeParams;

// The bytes of one record of the volume: the announced record size (2, 4, 6
// or 8 sectors), 1,024 bytes when the parameters give none.
std::size_t MftRecordBytes(const VolumeParams& params);

// Reads the record at `sector` of the state's device into `record` (whose
// size is the number of bytes read, a multiple of 512) and applies the
// update-sequence fixups. False when the read fails, the record has no
// "FILE" signature or its update sequence is damaged.
bool ReadMftRecord(ScanContext& state, const std::string& devicePath, std::uint64_t sector, std::span<std::uint8_t> record);

struct FoundFileName {
    std::uint32_t parentRecord = 0;
    std::int64_t creationTime = 0;
    std::string name;  // UTF-8; only for folder records (flags 2 or 3)
};

// Reads the record at `sector` (current volume parameters) and gives its
// first unnamed file name in namespace `nameNamespace`. Nothing when the
// record cannot be read or has no such name.
std::optional<FoundFileName> FindFileName(ScanContext& state, std::uint64_t sector, std::uint8_t nameNamespace);

// The created, modified and accessed times of the record at `sector`
// (current volume parameters); nothing when it cannot be read.
std::optional<NtfsTimes> ReadNtfsTimes(ScanContext& state, std::uint64_t sector);

}  // namespace vantorell
