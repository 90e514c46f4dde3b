/*
 * Finds the MFT's extents on the device from record 0. LoadMftExtents reads record 0 and turns the
 * runs of its first data attribute into sector extents with AppendRunExtents. It then reads record
 * 0's attribute list. For each data entry naming another record, it finds that record's sector
 * through the extents gathered so far with SectorOfRecord and appends that record's runs too, so
 * an extension record is reached only when it lies inside extents already known.
 */
#include "fsrecovery/ntfs/MftExtents.h"

#include <algorithm>
#include <set>
#include <vector>

#include "fsrecovery/ScanContext.h"
#include "common/LittleEndianReader.h"
#include "fsrecovery/VolumeParams.h"
#include "fsrecovery/ntfs/MftRecord.h"
#include "fsrecovery/ntfs/MftRecordReader.h"
#include "storage/SectorReader.h"

namespace vantorell {

namespace {

// An attribute list larger than this is damaged (real ones stay far below).
constexpr std::uint64_t kMaxAttributeListBytes = 256 * 1024;
// The smallest entry the walk accepts; a shorter length ends it, so each step moves forward.
constexpr std::size_t kAttributeListEntryMinimum = 26;

struct AttributeListEntry {
    std::uint32_t type = 0;        // 0
    std::uint16_t length = 0;      // 4
    std::uint8_t nameLength = 0;   // 6
    std::uint32_t record = 0;      // 16: low 32 bits of the record reference
};

// Walks the entries of an attribute list; stops at an entry that does not fit.
template <class Visit>
void ForEachListEntry(std::span<const std::uint8_t> list, Visit visit) {
    LittleEndianReader reader(list);
    std::size_t offset = 0;
    while (reader.has(offset, kAttributeListEntryMinimum)) {
        AttributeListEntry entry;
        entry.type = reader.u32(offset);
        entry.length = reader.u16(offset + 4);
        entry.nameLength = reader.u8(offset + 6);
        entry.record = reader.u32(offset + 16);
        // Type 0 or 0xFFFFFFFF ends the list, as it ends an attribute walk.
        if (entry.type == 0 || entry.type == 0xFFFFFFFFu) return;
        if (entry.length < kAttributeListEntryMinimum || !reader.has(offset, entry.length)) return;
        visit(entry);
        offset += entry.length;
    }
}

// The unnamed non-resident data attributes of a fixed-up record, decoded.
std::vector<DataRun> DataRunsOfRecord(std::span<const std::uint8_t> record, bool firstOnly) {
    std::vector<DataRun> runs;
    ForEachAttribute(record, [&](const AttributeView& attribute) {
        if (attribute.header.type != kAttrData) return true;
        // With firstOnly the first data attribute decides alone: a resident one ends the walk with
        // no runs, and a non-resident one gives its runs whatever its name. Otherwise every
        // unnamed non-resident data attribute adds its runs in record order.
        if (!attribute.header.nonResident) return !firstOnly;
        if (firstOnly || attribute.header.nameLength == 0) {
            DecodedRuns decoded = DecodeDataRuns(attribute.runList());
            runs.insert(runs.end(), decoded.runs.begin(), decoded.runs.end());
        }
        return !firstOnly;
    });
    return runs;
}

// The bytes of record 0's attribute list: its value when resident, else its
// clusters read from the device (up to its real size, at most 256 KiB).
std::vector<std::uint8_t> AttributeListBytes(ScanContext& state, std::span<const std::uint8_t> record,
                                             const VolumeParams& params) {
    std::vector<std::uint8_t> bytes;
    ForEachAttribute(record, [&](const AttributeView& attribute) {
        if (attribute.header.type != kAttrAttributeList) return true;
        if (!attribute.header.nonResident) {
            auto value = attribute.residentValue();
            bytes.assign(value.begin(), value.end());
            return false;
        }
        // Capped before reading, so a damaged size reads at most 256 KiB.
        const std::uint64_t size = std::min(attribute.header.realSize, kMaxAttributeListBytes);
        if (params.spc == 0 || size == 0) return false;
        const DecodedRuns decoded = DecodeDataRuns(attribute.runList());
        std::vector<std::uint8_t> sector(kSectorSize);
        for (const DataRun& run : decoded.runs) {
            // Reading stops once the bytes reach the size. With 512-byte sectors, a real size of
            // 1,000 reads two sectors (1,024 bytes), cut back to 1,000 after the loop. Sparse
            // sectors add zeros without a read.
            for (std::uint64_t i = 0; i < run.length * params.spc && bytes.size() < size; ++i) {
                std::fill(sector.begin(), sector.end(), std::uint8_t{0});
                if (!run.sparse &&
                    !ReadSectors(state, state.devicePath, params.cluster0Start + run.startCluster * params.spc + i, 1,
                                 sector.data()))
                    return false;  // the list is cut where the read failed
                bytes.insert(bytes.end(), sector.begin(), sector.end());
            }
            if (bytes.size() >= size) break;
        }
        if (bytes.size() > size) bytes.resize(size);
        return false;
    });
    return bytes;
}

}  // namespace

std::uint64_t TotalSectors(const MftExtents& extents) {
    std::uint64_t total = 0;
    for (const MftExtent& extent : extents) total += extent.sectorCount;
    return total;
}

std::optional<std::uint64_t> SectorOfRecord(const MftExtents& extents, std::uint64_t record,
                                            std::uint32_t sectorsPerRecord) {
    // Refuses a record number whose sector offset would overflow 64 bits.
    if (sectorsPerRecord == 0 || record > UINT64_MAX / sectorsPerRecord) return std::nullopt;
    std::uint64_t offset = record * sectorsPerRecord;
    for (const MftExtent& extent : extents) {
        // Example: extents of 8 sectors at 100 and 16 at 500, with two sectors per record. Record
        // 5 is offset 10, past the first extent and 2 into the second, so its sector is 502.
        if (offset < extent.sectorCount) {
            if (extent.sparse) return std::nullopt;
            return extent.firstSector + offset;
        }
        offset -= extent.sectorCount;
    }
    return std::nullopt;
}

void AppendRunExtents(const std::vector<DataRun>& runs, const VolumeParams& params, std::uint64_t endSector,
                      MftExtents& extents) {
    const std::uint64_t spc = params.spc;
    if (spc == 0) return;
    for (const DataRun& run : runs) {
        if (run.length == 0) continue;
        MftExtent extent;
        extent.sparse = run.sparse;
        // Lengths and starts that overflow 64 bits in sectors are damage.
        if (run.length > UINT64_MAX / spc) break;
        extent.sectorCount = run.length * spc;
        if (!run.sparse) {
            // As with the length check above, an overflow stops the whole append, so later runs
            // are dropped too, not just this one.
            if (run.startCluster > (UINT64_MAX - params.cluster0Start) / spc) break;
            extent.firstSector = params.cluster0Start + run.startCluster * spc;
            if (endSector != 0) {
                // A run starting past the last sector is skipped, but later runs are still tried.
                if (extent.firstSector > endSector) continue;
                // The end sector is inclusive: a run at sector 90 with endSector 99 keeps at most
                // 10 sectors.
                extent.sectorCount = std::min(extent.sectorCount, endSector - extent.firstSector + 1);
            }
        } else if (endSector != 0) {
            // A hole cannot be longer than the volume either.
            extent.sectorCount = std::min(extent.sectorCount, endSector - params.cluster0Start + 1);
        }
        extents.push_back(extent);
    }
}

MftExtents LoadMftExtents(ScanContext& state, std::uint64_t mftStart) {
    MftExtents extents;
    const VolumeParams& params = state.currentParams;
    // The volume's own end is preferred; the target's end is used when it is 0.
    const std::uint64_t endSector = params.endSector != 0 ? params.endSector : state.target.endSector;
    const std::size_t recordBytes = MftRecordBytes(params);
    std::vector<std::uint8_t> record(recordBytes);
    // A start of 0 is taken as no MFT location.
    if (mftStart == 0 || !ReadMftRecord(state, state.devicePath, mftStart, record)) return extents;
    AppendRunExtents(DataRunsOfRecord(record, true), params, endSector, extents);

    const std::vector<std::uint8_t> list = AttributeListBytes(state, record, params);
    if (list.empty()) return extents;
    const std::uint32_t sectorsPerRecord = static_cast<std::uint32_t>(recordBytes / kSectorSize);
    // Entries naming record 0, or a record already read, are skipped, so a list that repeats a
    // record reads it once.
    std::set<std::uint32_t> visited{0};  // record 0's own runs are in already
    std::vector<std::uint8_t> extension(recordBytes);
    ForEachListEntry(list, [&](const AttributeListEntry& entry) {
        if (entry.type != kAttrData || entry.nameLength != 0) return;
        if (!visited.insert(entry.record).second) return;
        // Looked up in the extents built so far, which grow during the walk, so list order decides
        // which records can be found.
        const auto sector = SectorOfRecord(extents, entry.record, sectorsPerRecord);
        if (!sector || !ReadMftRecord(state, state.devicePath, *sector, extension)) return;
        AppendRunExtents(DataRunsOfRecord(extension, false), params, endSector, extents);
    });
    return extents;
}

}  // namespace vantorell
