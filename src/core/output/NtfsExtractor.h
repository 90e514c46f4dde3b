#pragma once
// Writes one NTFS file from its MFT record: the data stored in the record, or
// the clusters its data runs name.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fsrecovery/ntfs/DataRuns.h"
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
};

// Where the unnamed data attribute of a fixed-up record was found.
struct DataAttributeLocation {
    enum class Kind { NotFound, Resident, NonResident } kind = Kind::NotFound;
    std::size_t offset = 0;                  // of the attribute in the record
    std::span<const std::uint8_t> value;     // resident: the value (empty when it does not fit)
    std::uint32_t valueLength = 0;           // resident: the announced length
    std::span<const std::uint8_t> runList;   // non-resident
};
DataAttributeLocation FindDataAttribute(std::span<const std::uint8_t> record);

// Reads the runs from the device and writes the file: size bytes (4,096 when
// 0), sparse runs as zeros, unreadable sectors as zeros (counted).
ExtractResult WriteDataRuns(ExtractContext& context, const std::string& destination, std::uint64_t size,
                            bool interactive, const std::vector<DataRun>& runs);

ExtractResult ExtractNtfsFile(ExtractContext& context, const NtfsExtractRequest& request);

}  // namespace vantorell
