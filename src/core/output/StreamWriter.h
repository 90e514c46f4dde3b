#pragma once
// Writes a stream given by its data runs: plain runs through the copy loop,
// compressed ones one compression unit at a time, expanded.
#include <cstdint>
#include <string>
#include <vector>

#include "fsrecovery/ntfs/NtfsExtents.h"
#include "output/ExtractContext.h"
#include "output/ExtractResult.h"

namespace vantorell {

// Reads the runs from the device and writes the file: size bytes (4,096 when
// 0), sparse runs and the part past the initialized size as zeros,
// compressed units expanded, unreadable sectors as zeros (counted). Clusters
// past the end of the volume are never read: the file ends there (Truncated).
ExtractResult WriteStream(ExtractContext& context, const std::string& destination, bool interactive,
                          const StreamRuns& stream);
ExtractResult WriteDataRuns(ExtractContext& context, const std::string& destination, std::uint64_t size,
                            bool interactive, const std::vector<DataRun>& runs);

}  // namespace vantorell
