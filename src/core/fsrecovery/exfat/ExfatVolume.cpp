/*
 * Reads an exFAT volume's clusters and maps files onto them. ExfatClusterLimit bounds the valid
 * cluster numbers. fatEntry and followChain walk the FAT through a one-sector cache, falling back
 * to the second FAT. loadBitmap finds the allocation bitmap once from the root directory, and
 * allocated() reads its bits through a second one-sector cache. plan() combines these to choose a
 * file's clusters; the caches and the bitmap lookup are kept in the object across calls.
 */
#include "fsrecovery/exfat/ExfatVolume.h"

#include <algorithm>
#include <unordered_set>

#include "common/LittleEndianReader.h"
#include "fsrecovery/exfat/ExfatRecords.h"
#include "storage/DirectReader.h"
#include "storage/SectorReader.h"
#include "storage/SplitRead.h"

namespace vantorell {
namespace {

// FAT values from this one up are never followed as next clusters.
constexpr std::uint32_t kExfatBadCluster = 0xFFFFFFF7u;
// Clusters of the root directory looked through for the bitmap entry.
constexpr std::uint64_t kBitmapSearchClusters = 16;

void AddCluster(std::vector<ClusterRun>& runs, std::uint32_t cluster) {
    // Consecutive clusters extend the last run: adding 5, 6, 7 then 9 gives runs {5, 3} and {9,
    // 1}.
    if (!runs.empty() && runs.back().first + runs.back().count == cluster) ++runs.back().count;
    else runs.push_back({cluster, 1});
}

}  // namespace

std::uint64_t ExfatClusterLimit(const VolumeParams& params, std::uint64_t deviceSectors) {
    // Clusters 2 and up from the heap's start (cluster0Start may lie before
    // the volume, even before sector 0: the arithmetic wraps alike).
    const std::uint64_t spc = params.spc;
    const std::uint64_t heapStart = params.cluster0Start + 2 * spc;
    std::uint64_t end = params.endSector;
    if (end == 0 && deviceSectors != 0) end = deviceSectors - 1;
    if (spc == 0 || end < heapStart) return 0;
    // The result is one past the highest cluster number: spc 8 and a heap from sector 2048 to 2847
    // give 800 / 8 + 2 = 102, so clusters 2 through 101.
    return std::min<std::uint64_t>((end - heapStart + 1) / spc + 2, 0xFFFFFFF7u);
}

std::uint64_t ExfatVolumeBytes(const VolumeParams& params) {
    const std::uint64_t limit = ExfatClusterLimit(params);
    return limit > 2 ? (limit - 2) * params.spc * kSectorSize : 0;
}

ExfatVolume::ExfatVolume(DirectReader& reader, const VolumeParams& params)
    : reader_(reader), params_(params), limit_(ExfatClusterLimit(params, reader.sectorCount())) {}

bool ExfatVolume::readCluster(std::uint64_t cluster, std::uint8_t* out, UnreadableSectors* bad) {
    const std::size_t bytes = static_cast<std::size_t>(clusterBytes());
    // The buffer is zero-filled first, so an invalid or unread cluster leaves zeros in out.
    std::fill(out, out + bytes, 0);
    if (!validCluster(cluster)) return false;
    const auto got = ReadSplitting(reader_, clusterSector(cluster), out, bytes, bad);
    // A read that got some bytes counts as success.
    return got && got->bytes > 0 && !got->nothingRead();
}

std::optional<std::uint32_t> ExfatVolume::fatEntry(std::uint64_t cluster) {
    // Each sector holds 128 four-byte entries: cluster 300 is in FAT sector 2 at byte 176.
    const std::uint64_t index = cluster / 128;
    // With no FAT, or an index past its recorded length, there is no entry.
    if (params_.firstFat == 0 || (params_.spf != 0 && index >= params_.spf)) return std::nullopt;
    if (index != fatSectorIndex_) {
        fatSector_.assign(kSectorSize, 0);
        fatSectorIndex_ = index;
        auto readFrom = [&](std::uint64_t fatStart) {
            const auto got = reader_.read(fatStart + index, fatSector_.data(), kSectorSize);
            return got && *got == kSectorSize;
        };
        // The second FAT is tried only when the first one's sector fails; the outcome, failure
        // included, is cached with the index, so the same sector is not read again.
        fatSectorOk_ = readFrom(params_.firstFat) || (params_.secondFat != 0 && readFrom(params_.secondFat));
    }
    if (!fatSectorOk_) return std::nullopt;
    LittleEndianReader in(fatSector_);
    return in.u32((cluster % 128) * 4);
}

std::vector<std::uint32_t> ExfatVolume::followChain(std::uint32_t first, std::uint64_t needed, std::stop_token stop) {
    std::vector<std::uint32_t> chain{first};
    std::unordered_set<std::uint32_t> seen{first};
    std::uint32_t cluster = first;
    // needed counts clusters, the first included; the walk also ends at a missing or out-of-range
    // entry, an end or bad marker, or a cluster already in the chain, so the result may be shorter
    // but never empty.
    while (chain.size() < needed && !stop.stop_requested()) {
        const auto next = fatEntry(cluster);
        if (!next || *next < 2 || *next >= kExfatBadCluster || !validCluster(*next)) break;
        if (!seen.insert(*next).second) break;  // a loop
        chain.push_back(*next);
        cluster = *next;
    }
    return chain;
}

bool ExfatVolume::loadBitmap() {
    // The lookup runs once; later calls return its cached outcome, failure included.
    if (bitmapLooked_) return bitmapKnown_;
    bitmapLooked_ = true;
    if (!validCluster(params_.rootStart)) return false;
    std::vector<std::uint8_t> cluster(static_cast<std::size_t>(clusterBytes()));
    const auto root = followChain(static_cast<std::uint32_t>(params_.rootStart), kBitmapSearchClusters, {});
    for (std::uint32_t c : root) {
        if (!readCluster(c, cluster.data())) return false;
        for (std::size_t at = 0; at + kExfatEntrySize <= cluster.size(); at += kExfatEntrySize) {
            const std::uint8_t type = cluster[at];
            // Type 0 ends the directory, so no bitmap entry can follow.
            if (type == 0x00) return false;
            // Only the bitmap entry whose flags bit 0 is clear is used.
            if (type != kExfatBitmapEntry || (cluster[at + 1] & 1) != 0) continue;
            LittleEndianReader in(std::span<const std::uint8_t>(cluster).subspan(at, kExfatEntrySize));
            bitmapCluster_ = in.u32(20);
            bitmapBytes_ = in.u64(24);
            if (!validCluster(bitmapCluster_) || bitmapBytes_ == 0) return false;
            // One bit a cluster: a recorded length past what the volume's
            // clusters need is damage, not more bitmap.
            bitmapBytes_ = std::min<std::uint64_t>(bitmapBytes_, (limit_ - 2 + 7) / 8);
            const std::uint64_t needed = clustersOf(bitmapBytes_);
            bitmapClusters_ = followChain(bitmapCluster_, needed, {});
            // A chain cut short: the bitmap is written in one piece.
            while (bitmapClusters_.size() < needed && validCluster(bitmapClusters_.back() + 1ULL))
                bitmapClusters_.push_back(bitmapClusters_.back() + 1);
            bitmapKnown_ = bitmapClusters_.size() == needed;
            return bitmapKnown_;
        }
    }
    return false;
}

std::optional<bool> ExfatVolume::allocated(std::uint64_t cluster) {
    if (!validCluster(cluster) || !loadBitmap()) return std::nullopt;
    // Bit n of the bitmap is cluster n + 2; the sector holding it is found through
    // bitmapClusters_: with spc 8, bitmap sector 9 is sector 1 of the bitmap's second cluster.
    const std::uint64_t bit = cluster - 2;
    const std::uint64_t byte = bit / 8;
    if (byte >= bitmapBytes_) return std::nullopt;
    const std::uint64_t sectorsPerCluster = params_.spc;
    const std::uint64_t sectorIndex = byte / kSectorSize;  // within the bitmap
    if (sectorIndex != bitmapSectorIndex_) {
        bitmapSectorIndex_ = sectorIndex;
        bitmapSector_.assign(kSectorSize, 0);
        const std::uint64_t clusterIndex = sectorIndex / sectorsPerCluster;
        const std::uint64_t sector = clusterSector(bitmapClusters_[clusterIndex]) + sectorIndex % sectorsPerCluster;
        const auto got = reader_.read(sector, bitmapSector_.data(), kSectorSize);
        bitmapSectorOk_ = got && *got == kSectorSize;
    }
    // An unreadable sector is cached too, so its bits stay unknown until a different sector is
    // loaded.
    if (!bitmapSectorOk_) return std::nullopt;
    return (bitmapSector_[byte % kSectorSize] >> (bit % 8)) & 1;
}

ExfatClusterPlan ExfatVolume::plan(const ExfatStream& stream, std::uint64_t needed, bool deleted,
                                   std::stop_token stop) {
    ExfatClusterPlan result;
    const std::uint32_t first = stream.firstCluster;
    if (needed == 0) {
        result.covered = true;
        return result;
    }
    if (!validCluster(first)) return result;
    auto take = [&](std::uint32_t cluster) {
        AddCluster(result.runs, cluster);
        ++result.clusters;
    };
    auto takeFollowing = [&](std::uint64_t from) {
        for (std::uint64_t c = from; result.clusters < needed && validCluster(c); ++c) take(static_cast<std::uint32_t>(c));
    };
    if (stream.noFatChain) {
        result.kind = ExfatClusterPlan::Kind::Contiguous;
        takeFollowing(first);
        result.covered = result.clusters == needed;
        return result;
    }
    const std::vector<std::uint32_t> chain = followChain(first, needed, stop);
    bool chainFits = chain.size() == needed;
    // A deleted file's chain is used only when the bitmap marks every cluster in it free; an
    // allocated or unknown bit rejects it.
    if (chainFits && deleted) {
        for (std::uint32_t c : chain) {
            const auto bit = allocated(c);
            if (!bit || *bit) {
                chainFits = false;
                break;
            }
        }
    }
    if (chainFits) {
        result.kind = ExfatClusterPlan::Kind::Chain;
        for (std::uint32_t c : chain) take(c);
        result.covered = true;
        return result;
    }
    if (deleted) {
        result.kind = ExfatClusterPlan::Kind::FreeClusters;
        // The first cluster is taken without a check; after it, clusters marked allocated are
        // skipped and those with unknown bits are taken.
        take(first);
        for (std::uint64_t c = std::uint64_t{first} + 1; result.clusters < needed && validCluster(c); ++c) {
            if (stop.stop_requested()) break;
            const auto bit = allocated(c);
            if (bit && *bit) continue;
            take(static_cast<std::uint32_t>(c));
        }
        result.covered = result.clusters == needed;
        return result;
    }
    result.kind = ExfatClusterPlan::Kind::BrokenChain;
    for (std::uint32_t c : chain) take(c);
    // A live file's short chain is completed with the clusters after its last one: needed 5 and
    // chain 10, 11, 20 give runs {10, 2} and {20, 3}.
    takeFollowing(std::uint64_t{chain.back()} + 1);
    result.covered = result.clusters == needed;
    return result;
}

}  // namespace vantorell
