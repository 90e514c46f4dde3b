#pragma once
// Reading an exFAT volume through one open device: clusters, entries of the
// active FAT, bits of the allocation bitmap, and which clusters hold a file
// or a directory (its cluster plan).
#include <cstdint>
#include <optional>
#include <stop_token>
#include <vector>

#include "fsrecovery/VolumeParams.h"

namespace vantorell {

class DirectReader;
class UnreadableSectors;

// Where a file's or a directory's data lies, as its Stream Extension entry
// says.
struct ExfatStream {
    std::uint32_t firstCluster = 0;
    std::uint64_t dataLength = 0;
    std::uint64_t validDataLength = 0;
    bool noFatChain = false;  // contiguous clusters; the FAT says nothing
};

// A run of adjacent clusters.
struct ClusterRun {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};

// Which clusters hold a stream of `needed` clusters:
// - Contiguous: NoFatChain, the clusters from the first on;
// - Chain: the FAT chain (a deleted stream's only when it covers the size
//   and every cluster of it is free in the allocation bitmap: a chain whose
//   clusters went to other files is no longer the stream's);
// - FreeClusters: a deleted stream without such a chain: the first cluster,
//   then the clusters that the allocation bitmap marks free, allocated ones
//   skipped, until the size is covered (deleting frees the bitmap bits and
//   may clear the FAT entries, but the clusters keep their data until reused);
// - BrokenChain: a live chain that ends before the size is covered (a
//   damaged FAT): its clusters, then the clusters that follow its last one.
// covered is false when the volume ends first (or the first cluster lies
// outside it).
struct ExfatClusterPlan {
    enum class Kind { Contiguous, Chain, FreeClusters, BrokenChain } kind = Kind::Contiguous;
    std::vector<ClusterRun> runs;
    std::uint64_t clusters = 0;
    bool covered = false;
};

// The first cluster number past the heap that the parameters describe
// (clusters 2 up to it); without a recorded end, the device's last sector
// (deviceSectors) ends it.
std::uint64_t ExfatClusterLimit(const VolumeParams& params, std::uint64_t deviceSectors = 0);
// The bytes of the cluster heap: no file is larger.
std::uint64_t ExfatVolumeBytes(const VolumeParams& params);

class ExfatVolume {
public:
    ExfatVolume(DirectReader& reader, const VolumeParams& params);

    [[nodiscard]] const VolumeParams& params() const { return params_; }
    [[nodiscard]] DirectReader& reader() { return reader_; }
    [[nodiscard]] std::uint64_t clusterBytes() const { return params_.spc * 512; }
    // The first cluster number past the heap.
    [[nodiscard]] std::uint64_t clusterLimit() const { return limit_; }
    [[nodiscard]] bool validCluster(std::uint64_t cluster) const { return cluster >= 2 && cluster < limit_; }
    [[nodiscard]] std::uint64_t clusterSector(std::uint64_t cluster) const {
        return params_.cluster0Start + cluster * params_.spc;
    }

    // Reads one cluster into out (clusterBytes()); sectors that cannot be
    // read are zeros (and added to bad). False when nothing could be read.
    bool readCluster(std::uint64_t cluster, std::uint8_t* out, UnreadableSectors* bad = nullptr);
    // The FAT entry of a cluster; nullopt when its FAT sector cannot be read
    // (from either FAT).
    std::optional<std::uint32_t> fatEntry(std::uint64_t cluster);
    // The allocation bitmap's bit of a cluster; nullopt when the bitmap is
    // unknown or unreadable.
    std::optional<bool> allocated(std::uint64_t cluster);

    // The plan of a stream of `needed` clusters (deleted: the stream's entry
    // set is deleted). A first cluster outside the heap gives no runs.
    ExfatClusterPlan plan(const ExfatStream& stream, std::uint64_t needed, bool deleted, std::stop_token stop = {});
    // The clusters of a stream's dataLength.
    [[nodiscard]] std::uint64_t clustersOf(std::uint64_t bytes) const {
        return (bytes + clusterBytes() - 1) / clusterBytes();
    }

    // The FAT chain from first, at most `limit` clusters: it ends at an end
    // mark, a free or bad entry, a cluster outside the heap, an unreadable
    // FAT sector or a cluster met before (a loop).
    std::vector<std::uint32_t> followChain(std::uint32_t first, std::uint64_t limit, std::stop_token stop = {});

private:
    bool loadBitmap();

    DirectReader& reader_;
    VolumeParams params_;
    std::uint64_t limit_ = 0;
    // One cached FAT sector.
    std::uint64_t fatSectorIndex_ = ~std::uint64_t{0};
    std::vector<std::uint8_t> fatSector_;
    bool fatSectorOk_ = false;
    // The allocation bitmap: found once through the root directory's bitmap
    // entry; its sectors are read as needed.
    bool bitmapLooked_ = false;
    bool bitmapKnown_ = false;
    std::uint32_t bitmapCluster_ = 0;
    std::uint64_t bitmapBytes_ = 0;
    std::vector<std::uint32_t> bitmapClusters_;
    std::uint64_t bitmapSectorIndex_ = ~std::uint64_t{0};
    std::vector<std::uint8_t> bitmapSector_;
    bool bitmapSectorOk_ = false;
};

}  // namespace vantorell
