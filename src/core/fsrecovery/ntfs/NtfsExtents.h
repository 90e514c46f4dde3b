#pragma once
// Where an NTFS file's data lies: its data attribute in the file's MFT
// record (the data itself when it is kept in the record, else its run list),
// and the runs of a plain stream as extents.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fsrecovery/Extents.h"
#include "fsrecovery/VolumeParams.h"
#include "fsrecovery/ntfs/DataRuns.h"

namespace vantorell {

// Where a data attribute of a fixed-up record was found.
struct DataAttributeLocation {
    enum class Kind { NotFound, Resident, NonResident } kind = Kind::NotFound;
    std::size_t offset = 0;                  // of the attribute in the record
    std::span<const std::uint8_t> value;     // resident: the value (empty when it does not fit)
    std::uint32_t valueLength = 0;           // resident: the announced length
    std::span<const std::uint8_t> runList;   // non-resident
    std::uint64_t realSize = 0;              // non-resident
    std::uint64_t initializedSize = 0;       // non-resident: bytes past it read as zeros
    std::uint32_t compressionUnitClusters = 0;  // non-resident and compressed; 0 otherwise
};
// The unnamed data attribute, or the one named `streamName` (compared as the
// listing shows stream names).
DataAttributeLocation FindDataAttribute(std::span<const std::uint8_t> record, const std::string& streamName = {});

// How a non-resident stream is laid out.
struct StreamRuns {
    std::vector<DataRun> runs;
    std::uint64_t size = 0;             // bytes to write (4,096 when 0)
    std::uint64_t initializedSize = ~std::uint64_t{0};  // bytes past it are zeros
    std::uint32_t compressionUnitClusters = 0;          // LZNT1 units of this many clusters; 0: plain
};

// The extents of a plain (not compressed) stream: its runs cut to its size
// (4,096 bytes when 0), the part past the initialized size zero-filled.
ExtentList StreamExtents(const VolumeParams& params, const StreamRuns& stream);

}  // namespace vantorell
