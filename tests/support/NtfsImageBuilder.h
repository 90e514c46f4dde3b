#pragma once
// Hand-made NTFS records and volumes for the tests and the benchmark: valid
// records built field by field (with their update sequence), which a test may
// then damage on purpose.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vantorell::test {

using Bytes = std::vector<std::uint8_t>;

std::vector<std::uint16_t> Utf16(const std::string& ascii);

// Attribute builders: each gives one whole attribute (header and value).
Bytes FileNameAttr(std::uint32_t parent, std::int64_t creationTime, const std::vector<std::uint16_t>& name,
                        std::uint8_t nameNamespace = 1, std::uint8_t attributeNameLength = 0);
Bytes ResidentDataAttribute(const Bytes& value, const std::string& streamName = "");
Bytes NonResidentDataAttribute(const Bytes& runList, std::uint64_t realSize, const std::string& streamName = "");
// A resident attribute list with one entry per (type, record) pair.
Bytes AttributeListAttribute(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& entries);
Bytes NonResidentAttributeListAttribute(const Bytes& runList, std::uint64_t realSize);

// A run list: (length, offset) pairs, offsets relative as on disk; an offset
// of std::nullopt-like value kSparse gives a sparse run. Ends with 0.
constexpr std::int64_t kSparse = INT64_MIN;
Bytes RunList(const std::vector<std::pair<std::uint64_t, std::int64_t>>& runs);

// A record of `recordBytes` with the attributes in order and the update
// sequence applied (the sector ends hold the sequence number).
Bytes MftRecord(std::uint8_t flags, const std::vector<Bytes>& attributes, std::size_t recordBytes = 1024);

// A boot sector (512 bytes) with the given fields and the 0x55AA signature.
Bytes NtfsBootSectorBytes(std::uint8_t sectorsPerCluster, std::uint64_t mftCluster, std::uint64_t mirrorCluster,
                          std::uint32_t clustersPerMftRecord, std::uint32_t clustersPerIndexRecord,
                          std::uint64_t totalSectors);

// A small volume laid out as: boot sector at 0, backup at the last sector,
// the MFT (contiguous) at mftCluster, its mirror (records 0-3) at mirrorCluster.
struct NtfsVolumeLayout {
    std::uint8_t sectorsPerCluster = 8;
    std::size_t recordBytes = 1024;
    std::uint64_t totalSectors = 16384;
    std::uint64_t mftCluster = 64;
    std::uint64_t mirrorCluster = 32;
    std::uint64_t mftRecords = 64;  // length of the MFT's data attribute
};

class NtfsVolumeBuilder {
public:
    explicit NtfsVolumeBuilder(NtfsVolumeLayout layout);

    // A folder or file record with a Win32 name under `parent`; returns its record number
    // (records are given out from 16 on; 5 is the root, made by the builder).
    std::uint64_t addFolder(std::uint64_t parent, const std::string& name, bool deleted = false);
    std::uint64_t addFile(std::uint64_t parent, const std::string& name, std::uint64_t size, bool deleted = false);
    // Puts a whole record (built by MftRecord) at a record number.
    void setRecord(std::uint64_t number, Bytes record);
    std::uint64_t nextRecord() const { return next_; }

    std::uint64_t mftSector() const { return layout_.mftCluster * layout_.sectorsPerCluster; }
    std::uint64_t recordSector(std::uint64_t number) const {
        return mftSector() + number * (layout_.recordBytes / 512);
    }
    const NtfsVolumeLayout& layout() const { return layout_; }
    // Writes the volume as a sparse image file.
    void write(const std::filesystem::path& file) const;

    static constexpr std::int64_t kCreationTime = 127224864000000000;  // 2004-02-29 00:00:00 UTC

private:
    NtfsVolumeLayout layout_;
    std::uint64_t next_ = 16;
    std::map<std::uint64_t, Bytes> records_;
};

}  // namespace vantorell::test
