/*
 * Reads single MFT records from the device and fixes them up, then hands them to the attribute
 * parsers that pull out times or a file name. MftRecordBytes sizes the buffer from the volume
 * parameters, and ReadMftRecord reads into it and applies the update sequence. ReadNtfsTimes and
 * FindFileName each allocate a fresh buffer sized from state.currentParams, so those parameters
 * must be set before either is called.
 */
#include "fsrecovery/ntfs/MftRecordReader.h"

#include <algorithm>

#include <vector>

#include "fsrecovery/ScanContext.h"
#include "fsrecovery/fat/FatNames.h"
#include "fsrecovery/ntfs/FileNameAttribute.h"
#include "fsrecovery/VolumeParams.h"
#include "fsrecovery/ntfs/MftRecord.h"
#include "storage/SectorReader.h"

namespace vantorell {

std::size_t MftRecordBytes(const VolumeParams& params) {
    const std::uint32_t sectors = params.sectorsPerMftRecord;
    // Any sector count from 2 up to kMaxMftRecordBytes / kSectorSize is accepted, so 4 sectors
    // give 2,048 bytes; 0, 1 or a larger count falls back to kMftRecordBytes.
    if (sectors >= 2 && sectors <= kMaxMftRecordBytes / kSectorSize) return std::size_t{sectors} * kSectorSize;
    return kMftRecordBytes;
}

bool ReadMftRecord(ScanContext& state, const std::string& devicePath, std::uint64_t sector, std::span<std::uint8_t> record) {
    // The sector count passed to ReadSectors is size / kSectorSize, so an empty span or a partial
    // sector is refused before any read.
    if (record.empty() || record.size() % kSectorSize != 0) return false;
    std::fill(record.begin(), record.end(), std::uint8_t{0});
    if (!ReadSectors(state, devicePath, sector, static_cast<std::int32_t>(record.size() / kSectorSize), record.data()))
        return false;
    return ApplyUpdateSequence(record);
}

std::optional<NtfsTimes> ReadNtfsTimes(ScanContext& state, std::uint64_t sector) {
    std::vector<std::uint8_t> record(MftRecordBytes(state.currentParams));
    if (!ReadMftRecord(state, state.devicePath, sector, record)) return std::nullopt;
    return FindTimesInRecord(record);
}

std::optional<FoundFileName> FindFileName(ScanContext& state, std::uint64_t sector, std::uint8_t nameNamespace) {
    std::vector<std::uint8_t> record(MftRecordBytes(state.currentParams));
    if (!ReadMftRecord(state, state.devicePath, sector, record)) return std::nullopt;
    const auto found = FindFileNameInRecord(record, nameNamespace);
    if (!found) return std::nullopt;
    FoundFileName result{found->parentRecord, found->creationTime, {}};
    // Only folder records get a name; for a file the result keeps just the parent record and
    // creation time, with an empty name.
    if (IsFolderRecord(DecodeMftRecordHeader(record).flags)) result.name = Utf16ToUtf8(found->name);
    return result;
}

}  // namespace vantorell
