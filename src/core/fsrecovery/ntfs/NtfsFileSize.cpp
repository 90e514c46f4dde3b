/*
 * Reads a file's size from its fixed-up MFT record by stopping at the first unnamed data
 * attribute.
 */
#include "fsrecovery/ntfs/NtfsFileSize.h"

#include "fsrecovery/ntfs/MftRecord.h"

namespace vantorell {

std::uint64_t NtfsFileSize(std::span<const std::uint8_t> record) {
    std::uint64_t size = 0;
    ForEachAttribute(record, [&](const AttributeView& attribute) {
        if (attribute.header.type != kAttrData || attribute.header.nameLength != 0) return true;
        // Resident data has no real size field, so its value length serves as the size.
        size = attribute.header.nonResident ? attribute.header.realSize : attribute.header.valueLength;
        return false;
    });
    return size;
}

}  // namespace vantorell
