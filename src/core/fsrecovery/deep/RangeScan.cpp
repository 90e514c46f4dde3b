/*
 * Reads a sector range one block at a time through one reader and hands each block to every
 * examiner in turn. It gathers the blocks and sectors that could not be read. Progress shows the
 * current block start as the counter and its distance from `first` as the value.
 */
#include "fsrecovery/deep/RangeScan.h"

#include <algorithm>
#include <vector>

#include "common/Progress.h"
#include "common/Text.h"
#include "storage/DirectReader.h"

namespace vantorell {

RangeRead ReadDeepRange(DirectReader& reader, std::uint64_t first, std::uint64_t last, ProgressSink& progress,
                        std::stop_token stop, std::span<SectorExaminer* const> examiners) {
    RangeRead result;
    constexpr std::uint64_t kBlockSectors = kDeepScanBlockBytes / kSectorSize;
    progress.counterText(Format("%llu", static_cast<unsigned long long>(first)));
    progress.totalText(Format("sectors scanned of total %llu", static_cast<unsigned long long>(last)));
    // The bar spans last minus first. An empty range gives 0, and in that case the loop body never
    // runs.
    progress.progressRange(last > first ? last - first : 0);
    std::vector<std::uint8_t> block(kDeepScanBlockBytes);
    for (std::uint64_t blockStart = first; blockStart <= last; blockStart += kBlockSectors) {
        if (stop.stop_requested()) {
            result.stopped = true;
            break;
        }
        progress.counterText(Format("%llu", static_cast<unsigned long long>(blockStart)));
        progress.progressValue(blockStart - first);
        // Unreadable sectors of the block are added to result.unreadable. If there is no result,
        // or the result has no bytes, the scan ends early.
        const auto split = ReadSplitting(reader, blockStart, block.data(), block.size(), &result.unreadable);
        if (!split || split->bytes == 0) break;
        if (split->unreadable > 0) ++result.blocksUnreadable;
        // The last block may reach past `last`, so examiners are told only how many sectors are in
        // range. Example with 1,024-sector blocks, first 0 and last 1500: the block at 1024
        // reports 1500 - 1024 + 1 = 477 sectors.
        const std::uint64_t sectors = std::min<std::uint64_t>(split->bytes / kSectorSize, last - blockStart + 1);
        const std::span<const std::uint8_t> bytes(block.data(), split->bytes);
        for (SectorExaminer* examiner : examiners) examiner->examine(reader, blockStart, bytes, sectors);
        // With the same numbers, 1024 > 1500 - 1024, so the loop stops here. It does not advance
        // blockStart, which near the top of the 64-bit range could wrap below last.
        if (blockStart > last - kBlockSectors) break;  // the last block (and no wrap past 2^64)
    }
    // A stopped scan leaves the bar where the stop found it.
    if (!result.stopped) progress.progressValue(last > first ? last - first : 0);
    return result;
}

}  // namespace vantorell
