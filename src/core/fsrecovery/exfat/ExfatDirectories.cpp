/*
 * Reads exFAT directories as entry sets and turns them into folder rows and file lists.
 * ReadExfatDirectory chooses a directory's clusters: the recorded stream when the layout is known,
 * else the FAT chain, else following clusters while each one is full. It feeds them to SetParser,
 * which decodes sets that cross cluster edges. FolderScan walks folders breadth first from the
 * root and writes one FolderTable row per first cluster. It also marks the clusters of directories
 * read and of live contiguous files. ScanExfatFolders then reads the rest of the heap for clusters
 * that begin an entry set and adds those as orphans.
 */
#include "fsrecovery/exfat/ExfatDirectories.h"

#include <algorithm>
#include <deque>
#include <unordered_map>

#include "common/Progress.h"
#include "common/Text.h"
#include "fsrecovery/fat/FatNames.h"
#include "fsrecovery/RecoveryTables.h"
#include "storage/DirectReader.h"
#include "storage/SectorReader.h"

namespace vantorell {
namespace {

// A directory holds at most 256 MiB of entries.
constexpr std::uint64_t kMaxDirectoryBytes = 256ull << 20;
// The longest entry set: a File entry, a Stream Extension and 17 File Name entries.
constexpr std::size_t kMaxSetBytes = 19 * kExfatEntrySize;

// Layout word: bits 0–39 hold the data length, bit 40 no-FAT-chain, bit 41 deleted, and bit 42
// marks the word as known. Example: 4096 bytes, contiguous and live, packs to 4096 | 2^40 | 2^42.
constexpr std::uint64_t kLengthMask = (std::uint64_t{1} << 40) - 1;
constexpr std::uint64_t kNoFatChainBit = std::uint64_t{1} << 40;
constexpr std::uint64_t kDeletedBit = std::uint64_t{1} << 41;
constexpr std::uint64_t kKnownBit = std::uint64_t{1} << 42;

// Prints only the low 32 bits of the value.
std::string U32(std::uint64_t value) {
    return Format("%lu", static_cast<unsigned long>(static_cast<std::uint32_t>(value)));
}
std::string U64(std::uint64_t value) { return Format("%llu", static_cast<unsigned long long>(value)); }
std::string I64(std::int64_t value) { return Format("%lld", static_cast<long long>(value)); }

// A type byte that a directory entry can have (in use or not).
bool EntryType(std::uint8_t type) {
    // Masking with 0x7F ignores the top bit, so a type with that bit set or clear is accepted
    // alike.
    switch (type & 0x7F) {
    case 0x01: case 0x02: case 0x03: case 0x05: case 0x20: case 0x21: case 0x22:
    case 0x40: case 0x41: case 0x60: case 0x61:
        return true;
    default:
        return false;
    }
}

// Looks only at the type byte of each entry slot. A cluster without a zero type byte counts as
// full, which lets ReadExfatDirectory continue into the next cluster.
bool HasEndMark(std::span<const std::uint8_t> cluster) {
    for (std::size_t at = 0; at < cluster.size(); at += kExfatEntrySize)
        if (cluster[at] == 0x00) return true;
    return false;
}

// Parses entry sets out of a directory's bytes as they come, cluster by
// cluster; a set that crosses into the next cluster waits for it.
class SetParser {
public:
    // Decoded sets are appended to `out`, which must outlive the parser.
    explicit SetParser(std::vector<ExfatDirItem>& out) : out_(out) {}
    // Adds one cluster; false once the end-of-directory entry was met.
    bool add(std::span<const std::uint8_t> bytes) {
        // Bytes not yet consumed stay in data_. A set begun at the end of one cluster is therefore
        // decoded once the next cluster is appended.
        data_.insert(data_.end(), bytes.begin(), bytes.end());
        parse(false);
        return !ended_;
    }
    // Parses once more without waiting, so a trailing set cut short is still tried rather than
    // held back.
    void finish() { parse(true); }
    [[nodiscard]] bool ended() const { return ended_; }

private:
    void parse(bool last) {
        std::size_t pos = 0;
        // Only whole entries are examined; a partial entry at the end stays for the next add.
        while (!ended_ && pos + kExfatEntrySize <= data_.size()) {
            const std::uint8_t type = data_[pos];
            // Once ended, later add calls parse nothing and keep returning false.
            if (type == 0x00) {
                ended_ = true;
                break;
            }
            // A file entry, in use or not, starts a set.
            if ((type & 0x7F) == (kExfatFileEntry & 0x7F)) {
                // Byte 1 is the count of secondary entries, so a count of 2 needs 3 entries.
                // Example: a 96-byte set at pos 2016 of a 2048-byte buffer waits for the next
                // cluster.
                const std::size_t need = (std::size_t{data_[pos + 1]} + 1) * kExfatEntrySize;
                // Capping the wait at kMaxSetBytes stops a large count (up to 256 entries) from
                // holding back parsing across many clusters. A set longer than the cap is decoded
                // from the bytes present.
                if (!last && pos + std::min(need, kMaxSetBytes) > data_.size()) break;  // wait for the next cluster
                std::size_t consumed = 0;
                const auto set = DecodeExfatEntrySet(std::span<const std::uint8_t>(data_).subspan(pos), consumed);
                if (set) {
                    ExfatDirItem item;
                    item.set = *set;
                    item.name = Utf16ToUtf8(set->name);
                    // base_ counts bytes already erased, so offset is the set's byte position from
                    // the start of the directory.
                    item.offset = base_ + pos;
                    out_.push_back(std::move(item));
                    pos += consumed * kExfatEntrySize;
                    continue;
                }
            }
            // A non-file entry, or a set that fails to decode, moves on by one entry. A file entry
            // among a failed set's secondaries can then still start a set.
            pos += kExfatEntrySize;
        }
        // Consumed bytes are dropped and base_ moves by the same amount. On the end mark pos stops
        // at that entry, so it stays in data_.
        data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(std::min(pos, data_.size())));
        base_ += pos;
    }

    std::vector<ExfatDirItem>& out_;
    std::vector<std::uint8_t> data_;
    std::uint64_t base_ = 0;
    bool ended_ = false;
};

}  // namespace

// Lengths above 2^40 - 1 are stored as that maximum. The known bit is always set, so a packed
// value is never 0.
std::int64_t PackExfatLayout(const ExfatStream& stream, bool deleted) {
    std::uint64_t bits = std::min(stream.dataLength, kLengthMask) | kKnownBit;
    if (stream.noFatChain) bits |= kNoFatChainBit;
    if (deleted) bits |= kDeletedBit;
    return static_cast<std::int64_t>(bits);
}

std::int64_t UnknownExfatLayout() { return 0; }

// The first cluster comes from the row key, not from the packed word; with the known bit clear, it
// is the only field set. validDataLength is not stored and is taken as dataLength.
ExfatLayout UnpackExfatLayout(std::uint64_t key, std::int64_t packed) {
    const auto bits = static_cast<std::uint64_t>(packed);
    ExfatLayout layout;
    layout.stream.firstCluster = static_cast<std::uint32_t>(key);
    layout.known = (bits & kKnownBit) != 0;
    if (!layout.known) return layout;
    layout.stream.dataLength = bits & kLengthMask;
    layout.stream.validDataLength = layout.stream.dataLength;
    layout.stream.noFatChain = (bits & kNoFatChainBit) != 0;
    layout.deleted = (bits & kDeletedBit) != 0;
    return layout;
}

// Left unknown, so ReadExfatDirectory finds the root's clusters from the FAT or by following full
// clusters.
ExfatLayout RootExfatLayout(const VolumeParams& params) {
    ExfatLayout layout;
    layout.stream.firstCluster = static_cast<std::uint32_t>(params.rootStart);
    return layout;
}

std::vector<ExfatDirItem> ReadExfatDirectory(ExfatVolume& volume, const ExfatLayout& layout, std::stop_token stop,
                                             std::vector<std::uint32_t>* dirClusters) {
    std::vector<ExfatDirItem> items;
    const std::uint32_t first = layout.stream.firstCluster;
    // An invalid first cluster, or zero sectors per cluster, gives an empty list.
    if (!volume.validCluster(first) || volume.params().spc == 0) return items;
    // Example: with 4 KiB clusters this allows 65,536 clusters. Clusters larger than 256 MiB still
    // allow one.
    const std::uint64_t maxClusters = std::max<std::uint64_t>(1, kMaxDirectoryBytes / volume.clusterBytes());
    std::vector<std::uint8_t> cluster(static_cast<std::size_t>(volume.clusterBytes()));
    SetParser parser(items);
    // Reads a cluster, records it for the caller and parses it. It returns false once the end mark
    // is met.
    auto visit = [&](std::uint32_t c) {
        volume.readCluster(c, cluster.data());
        if (dirClusters) dirClusters->push_back(c);
        return parser.add(cluster);
    };

    if (layout.known) {
        const std::uint64_t needed = std::min(volume.clustersOf(layout.stream.dataLength), maxClusters);
        // The plan picks the cluster runs from the recorded stream and the deleted flag.
        const ExfatClusterPlan plan = volume.plan(layout.stream, needed, layout.deleted, stop);
        for (const ClusterRun& run : plan.runs) {
            for (std::uint32_t i = 0; i < run.count; ++i) {
                // Reading stops at a stop request or at the end mark. Either way the parser is
                // finished, so a set held back at a cluster edge is still decoded.
                if (stop.stop_requested() || !visit(run.first + i)) {
                    parser.finish();
                    return items;
                }
            }
        }
        parser.finish();
        return items;
    }
    // No record of the layout (the root, a folder found in the heap): the
    // FAT chain where the FAT has one, else the clusters that follow while
    // each continues a full one with directory entries.
    const auto entry = volume.fatEntry(first);
    // A zero FAT entry, or no entry at all, falls through to following clusters.
    if (entry && *entry != 0) {
        for (std::uint32_t c : volume.followChain(first, maxClusters, stop)) {
            if (stop.stop_requested() || !visit(c)) break;
        }
        parser.finish();
        return items;
    }
    // The first cluster is always taken. Each later one is taken only if the previous had no end
    // mark and its own first byte is an entry type. A cluster that fails the type test ends the
    // directory without being recorded or parsed.
    bool full = false;
    for (std::uint64_t c = first, taken = 0; taken < maxClusters && volume.validCluster(c); ++c, ++taken) {
        if (stop.stop_requested()) break;
        if (taken > 0) {
            if (!full) break;
            volume.readCluster(c, cluster.data());
            if (!EntryType(cluster[0])) break;
            if (dirClusters) dirClusters->push_back(static_cast<std::uint32_t>(c));
            if (!parser.add(cluster)) break;
        } else if (!visit(static_cast<std::uint32_t>(c))) {
            break;
        }
        // Set for every cluster taken, the first included, for the next pass to test.
        full = !HasEndMark(cluster);
    }
    parser.finish();
    return items;
}

// Directories are skipped, and deleted files are kept with their flag. Size is the set's data
// length.
std::vector<ExfatFileEntry> ListExfatFolderFiles(ExfatVolume& volume, const ExfatLayout& layout,
                                                 std::stop_token stop) {
    std::vector<ExfatFileEntry> files;
    for (ExfatDirItem& item : ReadExfatDirectory(volume, layout, stop)) {
        if (item.set.isDirectory()) continue;
        ExfatFileEntry file;
        file.name = std::move(item.name);
        file.deleted = item.set.deleted;
        file.size = item.set.dataLength;
        file.stream = item.stream();
        file.attributes = item.set.attributes;
        file.modified = {item.set.modified, item.set.modified10ms, item.set.modifiedUtcOffset};
        file.created = item.set.created;
        file.accessed = item.set.accessed;
        files.push_back(std::move(file));
    }
    return files;
}

namespace {

// Shared state of one folder scan. rows_ maps a folder's first cluster to its FolderTable row, so
// each directory gets one row whether it is reached from the root, from an orphan, or both.
// knownDir_ and fileData_ are per-cluster marks, sized by clusterLimit, that tell the heap pass
// what to skip.
class FolderScan {
public:
    FolderScan(ExfatVolume& volume, RecoveryTable& table, ExfatFolderScan& result, std::stop_token stop)
        : volume_(volume), table_(table), result_(result), stop_(stop),
          knownDir_(static_cast<std::size_t>(volume.clusterLimit()), false),
          fileData_(static_cast<std::size_t>(volume.clusterLimit()), false) {}

    // Walks the folders below a directory, breadth first.
    void walk(std::uint64_t key, const ExfatLayout& layout) {
        // Keys are first clusters (0 for the root), and children store them as their Parent. Rows
        // written under an orphan therefore stay attached when the orphan is later adopted.
        std::deque<std::pair<std::uint64_t, ExfatLayout>> pending{{key, layout}};
        while (!pending.empty() && !stop_.stop_requested()) {
            const auto [dirKey, dirLayout] = pending.front();
            pending.pop_front();
            std::vector<std::uint32_t> clusters;
            const auto items = ReadExfatDirectory(volume_, dirLayout, stop_, &clusters);
            // Every cluster read is marked, deleted directories included. The heap pass then skips
            // them, and addOrphan rejects any of them as a start.
            for (std::uint32_t c : clusters) markKnown(c);
            for (const ExfatDirItem& item : items) {
                if (!item.set.isDirectory()) {
                    markFileData(item);
                    continue;
                }
                const std::uint32_t cluster = item.set.firstCluster;
                // Skipping the root's own cluster keeps an entry that points back at the root from
                // adding it again.
                if (!volume_.validCluster(cluster) || cluster == volume_.params().rootStart) continue;
                const auto found = rows_.find(cluster);
                // A cluster that already has a row is never queued again, so directories that
                // point at each other cannot loop the walk.
                if (found != rows_.end()) {
                    Row& row = found->second;
                    // An orphan found first is this folder; a live record
                    // outranks a deleted one.
                    if (row.orphan || (row.deleted && !item.set.deleted)) {
                        // Rewriting gives the row its real name and parent while its Self key
                        // stays the same. Example: orphan DIR3 at cluster 500, later met as
                        // "Photos" in a walked folder, becomes Photos under that folder, and its
                        // children follow.
                        fill(row.index, item, dirKey);
                        row.orphan = false;
                        row.deleted = item.set.deleted;
                    }
                    continue;
                }
                const std::size_t index = table_.appendRow(item.name);
                fill(index, item, dirKey);
                rows_[cluster] = Row{index, item.set.deleted, false};
                ++result_.directoriesFound;
                // The child is queued with its recorded stream and deleted flag as a known layout.
                pending.emplace_back(cluster, ExfatLayout{item.stream(), item.set.deleted, true});
            }
        }
    }

    // A directory found in the heap, not reached from the root.
    void addOrphan(std::uint32_t cluster) {
        // A cluster inside a directory already read or a live contiguous file, or one that already
        // has a row, is not taken as an orphan.
        if (!volume_.validCluster(cluster) || passOver(cluster) || rows_.count(cluster)) return;
        // Orphans are numbered DIR1, DIR2 and so on, in the order they are accepted.
        const std::size_t index = table_.appendRow("DIR" + std::to_string(++orphanNumber_));
        table_.setCell(index, folder_col::Sector, U32(volume_.clusterSector(cluster)));
        table_.setCell(index, folder_col::Self, U64(cluster));
        table_.setCell(index, folder_col::Parent, U32(kMiscFolderKey));
        // Date 0 and an unknown Time record no timestamp, and the packed layout unpacks as
        // unknown.
        table_.setCell(index, folder_col::Date, "0");
        table_.setCell(index, folder_col::Time, I64(UnknownExfatLayout()));
        table_.setCell(index, folder_col::Size, "0");
        table_.setCell(index, folder_col::Attr, U32(kExfatAttrDirectory));
        table_.setCell(index, folder_col::Type, "FOLDER");
        // Marked as an orphan so that an entry met in a later walk can adopt this row.
        rows_[cluster] = Row{index, false, true};
        ++result_.directoriesFound;
        ++result_.orphansFound;
        ExfatLayout layout;
        layout.stream.firstCluster = cluster;
        // Walking it right away marks its clusters known, so later candidates inside it are passed
        // over.
        walk(cluster, layout);
    }

    [[nodiscard]] bool isKnown(std::uint64_t cluster) const {
        return cluster < knownDir_.size() && knownDir_[static_cast<std::size_t>(cluster)];
    }
    // A cluster the heap pass need not read: a known directory's, or a live
    // contiguous file's.
    [[nodiscard]] bool passOver(std::uint64_t cluster) const {
        return isKnown(cluster) || (cluster < fileData_.size() && fileData_[static_cast<std::size_t>(cluster)]);
    }

private:
    struct Row {
        std::size_t index = 0;
        bool deleted = false;
        bool orphan = false;
    };

    void markKnown(std::uint64_t cluster) {
        if (cluster < knownDir_.size()) knownDir_[static_cast<std::size_t>(cluster)] = true;
    }

    void markFileData(const ExfatDirItem& item) {
        // Only live contiguous files are marked, because their clusters follow from first cluster
        // and length alone. Deleted and FAT-chained files stay open to the heap pass.
        if (item.set.deleted || !item.set.noFatChain) return;
        const std::uint64_t first = item.set.firstCluster;
        // Example: first cluster 100 and a length of 3 clusters mark 100, 101 and 102. The end is
        // clamped to the marks' size and the start to 2.
        const std::uint64_t end = std::min<std::uint64_t>(first + volume_.clustersOf(item.set.dataLength), fileData_.size());
        for (std::uint64_t c = std::max<std::uint64_t>(first, 2); c < end; ++c) fileData_[static_cast<std::size_t>(c)] = true;
    }

    // Folder rows reuse columns: Date holds the packed timestamp, and Time holds the packed layout
    // that UnpackExfatLayout reads back together with the Self key.
    void fill(std::size_t index, const ExfatDirItem& item, std::uint64_t parentKey) {
        const ExfatEntrySet& set = item.set;
        table_.setCell(index, folder_col::Name, item.name);
        table_.setCell(index, folder_col::Sector, U32(volume_.clusterSector(set.firstCluster)));
        table_.setCell(index, folder_col::Self, U64(set.firstCluster));
        table_.setCell(index, folder_col::Parent, U32(parentKey));
        table_.setCell(index, folder_col::Date, I64(PackExfatTime(set.modified, set.modified10ms, set.modifiedUtcOffset)));
        table_.setCell(index, folder_col::Time, I64(PackExfatLayout(item.stream(), set.deleted)));
        table_.setCell(index, folder_col::Size, U32(set.dataLength));
        table_.setCell(index, folder_col::Attr, U32(set.attributes));
        table_.setCell(index, folder_col::Type, "FOLDER");
        // Written as "1" or empty, so adoption by a live entry clears a deleted mark.
        table_.setCell(index, folder_col::Deleted, set.deleted ? "1" : "");
    }

    ExfatVolume& volume_;
    RecoveryTable& table_;
    ExfatFolderScan& result_;
    std::stop_token stop_;
    std::vector<bool> knownDir_;
    std::vector<bool> fileData_;
    std::unordered_map<std::uint32_t, Row> rows_;
    std::uint64_t orphanNumber_ = 0;
};

}  // namespace

// With `found`, those clusters become orphans in the given order and the heap is not read. Without
// it, candidates are collected over the whole heap first and added afterwards.
ExfatFolderScan ScanExfatFolders(ExfatVolume& volume, RecoveryTable& folderTable, ProgressSink& progress,
                                 std::uint64_t firstSector, std::stop_token stop,
                                 const std::vector<std::uint32_t>* found) {
    ExfatFolderScan result;
    const VolumeParams& params = volume.params();
    const std::uint64_t last = params.endSector;
    progress.totalText(Format("sectors scanned of total %llu", static_cast<unsigned long long>(last)));
    // Clusters start at 2, so a limit of 2 or less leaves no heap and the result is empty.
    if (params.spc == 0 || volume.clusterLimit() <= 2) return result;

    FolderScan scan(volume, folderTable, result, stop);
    // The root walk comes first so that its directories and files mark the clusters orphan
    // candidates must avoid.
    scan.walk(0, RootExfatLayout(params));
    if (found) {
        for (std::uint32_t c : *found) {
            if (stop.stop_requested()) {
                result.stopped = true;
                break;
            }
            scan.addOrphan(c);
        }
        return result;
    }

    // The heap pass: clusters that begin with an entry set and belong to no
    // directory met so far (live contiguous files passed over). Small
    // clusters are read in blocks; of clusters of 16 KiB and more only the
    // first two sectors, which hold any entry set that begins there.
    progress.progressRange(last > firstSector ? last - firstSector : 0);
    DirectReader& reader = volume.reader();
    const std::uint64_t spc = params.spc;
    // In heads-only mode, each cluster costs one 2-sector read instead of a whole-cluster read.
    const bool headsOnly = spc >= 32;
    const std::uint64_t limit = volume.clusterLimit();
    // Clusters larger than a block give 1, so a run reads a single cluster.
    const std::uint64_t blockClusters = std::max<std::uint64_t>(1, kCarvingBlockBytes / (spc * kSectorSize));
    std::vector<std::uint8_t> block(static_cast<std::size_t>(headsOnly ? 2 * kSectorSize : blockClusters * spc * kSectorSize));
    std::vector<std::uint32_t> candidates;
    // A candidate needs a file-entry type byte at the cluster's start and a set that decodes. The
    // bytes given run past the cluster, so a set crossing into the next cluster of the same run
    // can still decode.
    auto test = [&](std::uint64_t cluster, std::span<const std::uint8_t> bytes) {
        if (bytes.empty() || (bytes[0] & 0x7F) != (kExfatFileEntry & 0x7F)) return;
        std::size_t consumed = 0;
        if (DecodeExfatEntrySet(bytes, consumed)) candidates.push_back(static_cast<std::uint32_t>(cluster));
    };
    // Stop requests and progress are handled once per blockClusters clusters, not once per read.
    std::uint64_t nextReport = 0;
    for (std::uint64_t cluster = 2; cluster < limit;) {
        if (cluster >= nextReport) {
            if (stop.stop_requested()) {
                result.stopped = true;
                break;
            }
            const std::uint64_t sector = volume.clusterSector(cluster);
            progress.counterText(U64(sector));
            progress.progressValue(sector > firstSector ? sector - firstSector : 0);
            nextReport = cluster + blockClusters;
        }
        // Skipped clusters are stepped over one at a time without being read.
        if (scan.passOver(cluster)) {
            ++cluster;
            continue;
        }
        if (headsOnly) {
            const auto got = ReadSplitting(reader, volume.clusterSector(cluster), block.data(), block.size(),
                                           &result.unreadable);
            // Zero bytes means the device ends. A read with no result is simply passed by.
            if (got && got->bytes == 0) break;  // the device ends here
            if (got) test(cluster, std::span<const std::uint8_t>(block).first(got->bytes));
            ++cluster;
            continue;
        }
        // A run of clusters to read, up to a block.
        std::uint64_t run = 1;
        while (run < blockClusters && cluster + run < limit && !scan.passOver(cluster + run)) ++run;
        // The run ends at a cluster to pass over, at the limit, or at blockClusters. One read
        // therefore covers only consecutive clusters that need testing.
        const auto got = ReadSplitting(reader, volume.clusterSector(cluster), block.data(),
                                       static_cast<std::size_t>(run * spc * kSectorSize), &result.unreadable);
        if (got && got->bytes == 0) break;
        // A failed read tests nothing in the run, and a short read tests only the clusters whose
        // start was read.
        const std::uint64_t have = got ? got->bytes : 0;
        for (std::uint64_t i = 0; i < run; ++i) {
            const std::uint64_t offset = i * spc * kSectorSize;
            if (offset >= have) break;
            test(cluster + i, std::span<const std::uint8_t>(block).subspan(offset, have - offset));
        }
        cluster += run;
    }
    if (!result.stopped) progress.progressValue(last > firstSector ? last - firstSector : 0);
    // Candidates are added only after the whole pass, in ascending cluster order. Each addOrphan
    // walk marks its directory's clusters, so a later candidate inside one already walked is
    // passed over.
    for (std::uint32_t c : candidates) {
        if (stop.stop_requested()) {
            result.stopped = true;
            break;
        }
        scan.addOrphan(c);
    }
    return result;
}

}  // namespace vantorell
