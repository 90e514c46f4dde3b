#pragma once
// Small exFAT volumes built byte by byte: the boot region and its backup with
// their checksum, one FAT, the allocation bitmap, an up-case table, the root
// directory, and folders and files written as entry sets (live or deleted,
// contiguous or chained through the FAT, fragmented on request).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace vantorell::test {

class ExfatImageBuilder {
public:
    // A volume of totalSectors 512-byte sectors with clusters of
    // sectorsPerCluster sectors (a power of two).
    ExfatImageBuilder(std::uint64_t totalSectors, std::uint32_t sectorsPerCluster);

    struct Stamp {
        std::uint32_t timestamp = (45u << 25) | (3u << 21) | (21u << 16) | (14u << 11) | (52u << 5) | 7u;
        std::uint8_t tenMs = 137;             // +1.37 s
        std::uint8_t utcOffset = 0x80 | 8;    // UTC+02:00
    };

    struct FileOptions {
        bool deleted = false;
        bool noFatChain = true;
        // Chained files: the clusters to use, in order (empty: the next free ones).
        std::vector<std::uint32_t> clusters;
        // Deleting clears the FAT entries of a chained file (as exfat-fuse does).
        bool clearFatWhenDeleted = true;
        std::int64_t validLength = -1;  // -1: the whole size
        std::int64_t dataLength = -1;   // -1: the data's size (another: a damaged entry)
        Stamp modified;
    };

    [[nodiscard]] std::uint32_t root() const { return rootCluster_; }
    [[nodiscard]] std::uint32_t clusterBytes() const { return sectorsPerCluster_ * 512; }
    // The first sector of a cluster.
    [[nodiscard]] std::uint64_t clusterSector(std::uint32_t cluster) const;

    // Adds a folder with a directory of `clusters` clusters (chained) to the
    // directory `parent` (0: written in no directory, an orphan); returns the
    // folder's first cluster. A deleted folder's clusters are freed.
    std::uint32_t addFolder(std::uint32_t parent, const std::string& name, bool deleted = false,
                            std::uint32_t clusters = 1);
    // Adds a file; returns its first cluster (0 for an empty file).
    std::uint32_t addFile(std::uint32_t parent, const std::string& name, const std::vector<std::uint8_t>& data,
                          const FileOptions& options);
    std::uint32_t addFile(std::uint32_t parent, const std::string& name, const std::vector<std::uint8_t>& data) {
        return addFile(parent, name, data, FileOptions{});
    }
    // Writes a folder entry into `parent` that names an existing cluster as
    // the folder's directory (a damaged or looping tree).
    void linkFolder(std::uint32_t parent, const std::string& name, std::uint32_t cluster);
    // Sets a FAT entry (a damaged chain).
    void setFatEntry(std::uint32_t cluster, std::uint32_t value) { setFat(cluster, value); }
    // Marks a cluster allocated (reused by a file that is not listed); later
    // clusters are taken after it.
    void allocate(std::uint32_t cluster);
    // The next cluster that addFile would take.
    [[nodiscard]] std::uint32_t nextFree() const { return next_; }

    [[nodiscard]] std::vector<std::uint8_t> build() const;
    // Writes the image as a sparse file.
    void writeTo(const std::filesystem::path& image) const;

    // Test data: `bytes` bytes that differ per seed.
    static std::vector<std::uint8_t> Pattern(std::size_t bytes, std::uint32_t seed);

private:
    using Emit = std::function<void(std::uint64_t offset, std::span<const std::uint8_t> bytes)>;
    // Hands out every written piece of the image.
    void emit(const Emit& out) const;

    struct Directory {
        std::uint32_t firstCluster = 0;
        std::vector<std::uint32_t> clusters;
        std::vector<std::uint8_t> entries;
    };
    Directory& directory(std::uint32_t firstCluster);
    void appendSet(std::uint32_t parent, const std::string& name, std::uint16_t attributes, std::uint32_t firstCluster,
                   std::uint64_t dataLength, std::uint64_t validLength, bool noFatChain, bool deleted,
                   const Stamp& stamp);
    std::uint32_t take();
    void setFat(std::uint32_t cluster, std::uint32_t value);

    std::uint64_t totalSectors_;
    std::uint32_t sectorsPerCluster_;
    std::uint32_t fatOffset_ = 24;
    std::uint32_t fatLength_ = 0;
    std::uint32_t heapOffset_ = 0;
    std::uint32_t clusterCount_ = 0;
    std::uint32_t rootCluster_ = 0;
    std::uint32_t next_ = 2;
    std::vector<std::uint32_t> fat_;
    std::vector<bool> used_;
    std::vector<Directory> directories_;
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> data_;  // cluster -> bytes
};

}  // namespace vantorell::test
