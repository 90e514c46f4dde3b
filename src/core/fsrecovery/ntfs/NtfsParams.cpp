/*
 * Finds an NTFS volume's layout from its boot sector and records it for the scan.
 * ComputeNtfsParams clears the folder, file and found-folder tables. It then reads the boot sector
 * at the target's first sector, or else the backup at its last. It falls back to the other copy
 * when one gives unusable sizes or an MFT location not starting with "FILE". The values reach
 * state.computedParams only when the MFT or its mirror is found.
 */
#include "fsrecovery/ntfs/NtfsParams.h"

#include <array>
#include <optional>

#include "fsrecovery/ScanContext.h"
#include "fsrecovery/ntfs/NtfsBootSector.h"
#include "storage/SectorReader.h"

namespace vantorell {

namespace {

// A failed read gives nullopt, and callers also check hasSignature on what was decoded.
std::optional<NtfsBootSector> ReadBootCopy(ScanContext& state, std::uint64_t sector) {
    std::array<std::uint8_t, kSectorSize> buffer{};
    if (!ReadSectors(state, state.devicePath, sector, 1, buffer.data())) return std::nullopt;
    return DecodeNtfsBootSector(buffer);
}

bool Usable(const NtfsBootSector& boot) {
    return IsValidSectorsPerCluster(boot.sectorsPerCluster) && SectorsPerMftRecord(boot).has_value();
}

// Checks the first four bytes of one sector for the "FILE" signature of an MFT record.
bool BeginsWithFile(ScanContext& state, const std::string& devicePath, std::uint64_t sector) {
    std::array<std::uint8_t, kSectorSize> buffer{};
    if (!ReadSectors(state, devicePath, sector, 1, buffer.data())) return false;
    return buffer[0] == 'F' && buffer[1] == 'I' && buffer[2] == 'L' && buffer[3] == 'E';
}

}  // namespace

bool WantsPartitionSearch(const ScanContext& state) {
    if (state.selectionKind != "Physical Drives") return false;
    if (state.currentDisk >= state.partitionList.size()) return false;
    // The search is wanted only for a whole physical disk with no partition listed and no
    // partition search already running.
    return state.partitionList[state.currentDisk].count == 0 && state.partitionSearchActive.load() == 0;
}

NtfsParamsOutcome ComputeNtfsParams(ScanContext& state) {
    state.tables.folder.clear();
    state.tables.file.clear();
    state.tables.foundDir.clear();

    NtfsParamsOutcome outcome;
    const std::uint64_t first = state.target.startSector;
    const std::uint64_t last = state.target.endSector;

    // 1. The boot sector, or its backup at the volume's last sector.
    std::optional<NtfsBootSector> atFirst = ReadBootCopy(state, first);
    std::optional<NtfsBootSector> atLast;
    bool usingFirst = true;
    if (!atFirst || !atFirst->hasSignature) {
        atLast = ReadBootCopy(state, last);
        if (!atLast || !atLast->hasSignature) {
            outcome.wantsPartitionSearch = WantsPartitionSearch(state);
            return outcome;
        }
        usingFirst = false;
    }
    // Reads the copy not in use only while it has not yet been read, and keeps the result for
    // later calls.
    auto otherCopy = [&]() -> std::optional<NtfsBootSector>& {
        if (usingFirst) {
            if (!atLast) atLast = ReadBootCopy(state, last);
            return atLast;
        }
        if (!atFirst) atFirst = ReadBootCopy(state, first);
        return atFirst;
    };

    // 2, 3. Sectors per cluster and per MFT record, from the other copy when
    // this one gives impossible values.
    NtfsBootSector boot = usingFirst ? *atFirst : *atLast;
    if (!Usable(boot)) {
        std::optional<NtfsBootSector>& other = otherCopy();
        if (!other || !Usable(*other)) return outcome;
        boot = *other;
        // The values now come from the other copy, so otherCopy turns back to the one first
        // chosen.
        usingFirst = !usingFirst;
    }
    const std::uint64_t spc = boot.sectorsPerCluster;

    // 4, 5. The MFT and its mirror must begin with "FILE"; otherwise the
    // other copy's cluster numbers are tried.
    auto locate = [&](std::uint32_t NtfsBootSector::*field) -> std::uint64_t {
        // Example: mftCluster 4 with spc 8 on a volume starting at sector 2048 gives 2048 + 32 =
        // 2080.
        const std::uint64_t sector = first + std::uint64_t{boot.*field} * spc;
        if (BeginsWithFile(state, state.devicePath, sector)) return sector;
        std::optional<NtfsBootSector>& other = otherCopy();
        if (!other || !IsValidSectorsPerCluster(other->sectorsPerCluster)) return 0;
        // The other copy's cluster number is scaled by its own sectors per cluster, which may
        // differ from boot's.
        const std::uint64_t relative = std::uint64_t{(*other).*field} * other->sectorsPerCluster;
        // A logical drive is checked through its own device, where sectors count from the volume
        // start, but the returned sector still counts from first.
        if (state.selectionKind == "Logical" && !state.logicalDevicePath.empty()) {
            // The logical drive's own device counts its sectors from the volume start.
            return BeginsWithFile(state, state.logicalDevicePath, relative) ? first + relative : 0;
        }
        return BeginsWithFile(state, state.devicePath, first + relative) ? first + relative : 0;
    };
    const std::uint64_t mftStart = locate(&NtfsBootSector::mftCluster);
    const std::uint64_t mftMirror = locate(&NtfsBootSector::mirrorCluster);
    // Either the MFT or its mirror is enough, and a missing one stays 0.
    if (mftStart == 0 && mftMirror == 0) return outcome;

    VolumeParams& params = state.computedParams;
    // Resetting first ensures that no value from an earlier volume survives.
    params = VolumeParams{};
    params.spc = spc;
    params.cluster0Start = first;
    params.fsName = "NTFS";
    params.mftStart = mftStart;
    params.mftMirror = mftMirror;
    params.sectorsPerMftRecord = *SectorsPerMftRecord(boot);
    params.sectorsPerIndexRecord = SectorsPerIndexRecord(boot);
    params.endSector = last;
    outcome.ok = true;
    return outcome;
}

}  // namespace vantorell
