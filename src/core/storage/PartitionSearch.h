#pragma once
// Finds lost partitions on a removable disk by probing the sectors where
// partitions traditionally begin (cylinder boundaries of the 255 x 63
// geometry) for FAT16, FAT32 and NTFS boot sectors, then where today's tools
// put them (every 1 MiB boundary), on the geometry the volumes found record,
// through extended boot records and through the backup boot sectors of
// volumes whose first sector is gone. When nothing is found, the whole disk
// becomes one pseudo partition so that a scan can still start.
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>

#include "storage/DriveState.h"
#include "common/Progress.h"
#include "common/Prompt.h"

namespace vantorell {

class DriveTree;

struct PartitionSearchRequest {
    int diskNumber = 0;
    TreeItemId diskItem = kNoTreeItem;
    std::uint64_t cylinders = 0;
    std::uint32_t heads = 0;
    std::uint32_t sectorsPerTrack = 0;
    std::uint64_t totalSectors = 0;
    // After the cylinder pass, the extended pass: 1 MiB boundaries, the
    // geometries found boot sectors record, extended boot records met on the
    // way, and backup boot sectors.
    bool extendedPass = true;
};

struct SearchGeometry {
    std::uint64_t cylinders = 0;
    std::uint32_t heads = 0;
    std::uint32_t sectorsPerTrack = 0;
};

// The geometry searched: the disk's own when it has 63 sectors per track,
// otherwise 255 x 63 with the cylinders that cover the same sectors.
SearchGeometry NormaliseSearchGeometry(std::uint64_t cylinders, std::uint32_t heads, std::uint32_t sectorsPerTrack);

struct SearchHit {
    std::string fsName;
    std::uint64_t lengthSectors = 0;
};

// The hit tests on a candidate sector that ends with 0x55 0xAA.
std::optional<SearchHit> TestSearchCandidate(std::span<const std::uint8_t> sector);

// The checks of the "Search More Partitions" button: the selection must be a
// disk item with storage. Shows the refusal on the prompt and gives nothing.
std::optional<PartitionSearchRequest> PreparePartitionSearch(DriveState& state, const DriveTree& tree,
                                                             TreeItemId selected, Prompt& prompt);

// The search itself (runs FinishPartitionSearch at its end, also when
// stopped). The stop token is tested before every read.
void PartitionSearchWorker(DriveState& state, DriveTree& tree, const PartitionSearchRequest& request,
                           std::stop_token stop, ProgressSink& progress, Prompt& prompt);

// The common end: selects the first partition, or makes the pseudo partition,
// and tells the user how many partitions were added.
void FinishPartitionSearch(DriveState& state, DriveTree& tree, const PartitionSearchRequest& request, Prompt& prompt);

// Starts the worker on a thread of its own; the state, tree, sink and prompt
// must outlive it. Destroying the returned thread asks it to stop and waits.
std::jthread StartPartitionSearch(DriveState& state, DriveTree& tree, PartitionSearchRequest request,
                                  ProgressSink& progress, Prompt& prompt);

// Asks "Do you want to stop searching partition?"; on Yes stops the search and
// waits for it to finish. True when it was stopped.
bool StopPartitionSearch(DriveState& state, std::jthread& search, Prompt& prompt);

// Basic and Deep Search: searches every disk queued in state.bareDisks in
// turn, then empties the queue.
void RunBareDiskSearches(DriveState& state, DriveTree& tree, std::stop_token stop, ProgressSink& progress,
                         Prompt& prompt);

}  // namespace vantorell
