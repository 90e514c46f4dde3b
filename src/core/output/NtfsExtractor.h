#pragma once
// Writes one NTFS file from its MFT record: the data stored in the record, or
// the clusters its data runs name.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fsrecovery/ntfs/DataRuns.h"
#include "output/CopyExtents.h"
#include "output/ExtractContext.h"
#include "output/ExtractResult.h"

namespace vantorell {

struct NtfsExtractRequest {
    std::string destination;
    std::string displayName;
    std::uint64_t size = 0;          // the file's data size
    std::uint64_t recordSector = 0;  // absolute sector of the file's MFT record
    std::uint64_t parentKey = 0;     // carried, not used
    std::uint64_t reserved = 0;      // carried, not used
    bool interactive = true;
    // A named data stream ("file:stream" rows); empty: the file's unnamed data.
    std::string streamName;
};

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

// Reads the runs from the device and writes the file: size bytes (4,096 when
// 0), sparse runs and the part past the initialized size as zeros,
// compressed units expanded, unreadable sectors as zeros (counted). Clusters
// past the end of the volume are never read: the file ends there (Truncated).
ExtractResult WriteStream(ExtractContext& context, const std::string& destination, bool interactive,
                          const StreamRuns& stream);
ExtractResult WriteDataRuns(ExtractContext& context, const std::string& destination, std::uint64_t size,
                            bool interactive, const std::vector<DataRun>& runs);

ExtractResult ExtractNtfsFile(ExtractContext& context, const NtfsExtractRequest& request);

}  // namespace vantorell
