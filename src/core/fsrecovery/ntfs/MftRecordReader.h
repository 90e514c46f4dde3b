#pragma once
// Reading one MFT record from the device and fixing it up.
#include <cstdint>
#include <span>
#include <string>

namespace vantorell {

struct AppState;
struct VolumeParams;

// The bytes of one record of the volume: the announced record size (2, 4, 6
// or 8 sectors), 1,024 bytes when the parameters give none.
std::size_t MftRecordBytes(const VolumeParams& params);

// Reads the record at `sector` of the state's device into `record` (whose
// size is the number of bytes read, a multiple of 512) and applies the
// update-sequence fixups. False when the read fails, the record has no
// "FILE" signature or its update sequence is damaged.
bool ReadMftRecord(AppState& state, const std::string& devicePath, std::uint64_t sector, std::span<std::uint8_t> record);

}  // namespace vantorell
