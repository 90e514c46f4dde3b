/*
 * Saves and reloads a scan's results as a binary recovery log written by LogWriter and read by
 * LogReader. The fields come in a fixed order: selection kind, magic, disk model and search mode;
 * a LOG block (device path and sector count) or a PHY block (disk identity and number); the scan
 * target; two parameter sets; Deep Search volume rows for non-NTFS targets; the folder tree as
 * tab-indented lines, each followed by a record; and, for NTFS, the file rows plus the scan-source
 * rows in Deep Search. LoadRecoveryLogBytes reads in the same order, matches the saved medium
 * against the attached ones, and holds every geometry number to the medium through LogGeometry
 * before rebuilding the tree. A LogCorrupt thrown while reading leaves a partial or root-only
 * tree, reindexed, and a Corrupt outcome.
 */
#include "output/RecoveryLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>

#include "common/Progress.h"
#include "common/Prompt.h"
#include "common/Text.h"
#include "fsrecovery/exfat/ExfatParams.h"
#include "fsrecovery/fat/FatParams.h"
#include "fsrecovery/fat/FatTable.h"
#include "fsrecovery/FolderTree.h"
#include "fsrecovery/RecoveryTables.h"
#include "fsrecovery/ResultTree.h"
#include "fsrecovery/deep/DeepVolumes.h"
#include "fsrecovery/ntfs/NtfsParams.h"
#include "output/LogFormat.h"
#include "storage/DeviceMap.h"
#include "storage/DirectReader.h"

namespace vantorell {
namespace {

// How many strings each row of the volume, file and scan-source tables takes in the log; rows are
// always written and read with exactly this many, whatever the table holds.
constexpr std::size_t kVolumeColumns = 12;
constexpr std::size_t kFileColumns = 6;
constexpr std::size_t kScanSourceColumns = 6;
// The fewest bytes a String takes (the empty one: FF FE FF 00).
constexpr std::uint64_t kMinStringBytes = 4;

// The line that closes the tree section; RebuildTree stops only when it reads this exact text.
std::string EndMarkerLine() { return std::string(kLogMagic) + kLogEndCharacters; }

// Line texts carry the structure (tabs) and end at a line feed: a name's own
// control characters must not add either.
std::string LineText(const std::string& text) {
    // A tab inside a name would add depth and a line feed would split the line, so both become
    // spaces.
    std::string clean = text;
    for (char& c : clean)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return clean;
}

// A name read from a log becomes an item text and, when saved, a file name:
// control characters and path separators are replaced.
std::string SafeLogName(const std::string& name) {
    // For example "a/b" followed by a control byte becomes "a_b_".
    std::string clean = name;
    for (char& c : clean)
        if (static_cast<unsigned char>(c) < 0x20 || c == '/' || c == '\\') c = '_';
    return clean;
}

// The field order must match ReadParams exactly. Each 32-bit field takes the low 32 bits of its
// value.
void WriteParams(LogWriter& w, const VolumeParams& p) {
    w.int32(static_cast<std::uint32_t>(p.spf));
    w.int32(static_cast<std::uint32_t>(p.spc));
    w.int32(static_cast<std::uint32_t>(p.rootSectors));
    w.int32(static_cast<std::uint32_t>(p.rootStart));
    w.int32(static_cast<std::uint32_t>(p.reserveSectors));
    w.int64(p.cluster0Start);
    w.int32(static_cast<std::uint32_t>(p.firstFat));
    w.int32(static_cast<std::uint32_t>(p.secondFat));
    w.int64(p.mftStart);
    w.int64(p.mftMirror);
    w.int32(p.sectorsPerMftRecord);
    w.int32(p.sectorsPerIndexRecord);
}

VolumeParams ReadParams(LogReader& r) {
    VolumeParams p;
    p.spf = r.int32();
    p.spc = r.int32();
    p.rootSectors = r.int32();
    p.rootStart = r.int32();
    p.reserveSectors = r.int32();
    p.cluster0Start = r.int64();
    p.firstFat = r.int32();
    p.secondFat = r.int32();
    p.mftStart = r.int64();
    p.mftMirror = r.int64();
    p.sectorsPerMftRecord = r.int32();
    p.sectorsPerIndexRecord = r.int32();
    return p;
}

// Missing cells are written as empty strings and cells beyond `columns` are dropped, so every row
// has the same size.
void WriteRows(LogWriter& w, const RecoveryTable& table, std::size_t columns) {
    for (std::size_t row = 0; row < table.rowCount(); ++row) {
        const auto cells = table.row(row);
        for (std::size_t column = 0; column < columns; ++column) w.string(column < cells.size() ? cells[column] : "");
    }
}

// A row count is believed only when the rows can be there.
std::uint64_t CheckedCount(const LogReader& r, std::uint64_t count, std::size_t columns) {
    // Every row takes at least kMinStringBytes per column. With 1,000 bytes left and 6 columns,
    // each row needs at least 24 bytes, so any count above 41 throws before a row is read.
    if (count > r.left() / (kMinStringBytes * columns)) throw LogCorrupt();
    return count;
}

// Cell 0 becomes the row key through appendRow. Columns past the table's columnCount are still
// read, which keeps the reader aligned, but they are not stored.
void ReadRows(LogReader& r, RecoveryTable& table, std::uint64_t count, std::size_t columns) {
    table.clear();
    for (std::uint64_t row = 0; row < count; ++row) {
        std::vector<std::string> cells(columns);
        for (std::size_t column = 0; column < columns; ++column) cells[column] = r.string();
        const std::size_t index = table.appendRow(cells[0]);
        for (std::size_t column = 1; column < columns && column < table.columnCount(); ++column)
            table.setCell(index, column, cells[column]);
    }
}

// The LOG block is used for "Logical" selections, and for "Recognised" ones only in Deep Search.
bool IsLogKind(int mode, const std::string& kind) {
    return kind == "Logical" || (mode == kModeDeepSearch && kind == "Recognised");
}

// The first item visited is the root: its line is followed by a zero record named
// kRootItemRecordName. Every later item's line is indented by one tab per level of depth. An item
// with no node gets an empty record, except the one whose text is kRootItemText, which gets its
// line alone. Deep logs add a cluster0Start field to each record.
void WriteTree(LogWriter& w, const ResultTree& tree, bool deep) {
    bool first = true;
    WalkFolders(tree, {}, [&](const FolderStep& step) {
        const TreeItemId item = step.item;
        const std::size_t depth = step.depth;
        const std::string text = tree.text(item);
        const auto node = tree.nodeOf(item);
        if (first) {
            w.line(LineText(text));
            w.string(kRootItemRecordName);
            w.int32(0);
            w.int32(0);
            w.int64(0);
            w.int64(0);
            w.int32(0);
            if (deep) w.int64(0);
            first = false;
        } else {
            w.line(std::string(depth, '\t') + LineText(text));
            if (node) {
                w.string(node->name.empty() ? text : node->name);
                w.int32(static_cast<std::uint32_t>(node->key));
                w.int32(static_cast<std::uint32_t>(node->parentKey));
                w.int64(static_cast<std::uint64_t>(node->date));
                w.int64(static_cast<std::uint64_t>(node->time));
                // Marked deleted when either the node or the tree item carries the flag.
                w.int32(node->deleted || tree.item(item).deleted ? 1 : 0);
                if (deep) w.int64(node->cluster0Start);
            } else if (text != kRootItemText) {
                w.string("");
                w.int32(0);
                w.int32(0);
                w.int64(0);
                w.int64(0);
                w.int32(0);
                if (deep) w.int64(0);
            }
        }
        return true;
    });
    w.line(EndMarkerLine());
}

struct FolderRecord {
    std::string name;
    std::uint32_t key = 0;
    std::uint32_t parent = 0;
    std::int64_t date = 0;
    std::int64_t time = 0;
    bool deleted = false;
    std::uint64_t cluster0Start = 0;
};

// Must mirror the record layout of WriteTree; only the exact value 1 reads as deleted.
FolderRecord ReadRecord(LogReader& r, bool deep) {
    FolderRecord record;
    record.name = r.string();
    record.key = r.int32();
    record.parent = r.int32();
    record.date = static_cast<std::int64_t>(r.int64());
    record.time = static_cast<std::int64_t>(r.int64());
    record.deleted = r.int32() == 1;
    if (deep) record.cluster0Start = r.int64();
    return record;
}

// Rebuilds the tree from the tree section: depth by the leading tabs, one
// record after every line but the end marker.
std::uint64_t RebuildTree(LogReader& r, RecoveryTable& treeIndex, ResultTree& tree, bool deep,
                          std::uint64_t folderCount, ProgressSink& progress,
                          const std::function<bool(std::uint64_t)>& volumeFits) {
    tree.clear();
    // A log always ends its tree with the end marker: one that stops before
    // it was cut short.
    if (folderCount == 0) {
        // With no folders the log holds the root line, the root record and one more line, taken as
        // the end marker without comparing its text.
        if (!r.line()) throw LogCorrupt();
        const TreeItemId root = InsertRootItem(tree);
        ReadRecord(r, deep);
        if (!r.line()) throw LogCorrupt();
        tree.setExpanded(root, true);
        return 0;
    }
    const auto first = r.line();
    if (!first) throw LogCorrupt();
    const TreeItemId root = InsertRootItem(tree);
    // A first line that is exactly one tab is taken to have no record after it.
    if (*first != "\t") ReadRecord(r, deep);
    // folderCount comes from the log, so the progress range is capped by the bytes left.
    progress.progressRange(std::min<std::uint64_t>(folderCount, r.left()));
    const std::string endMarker = EndMarkerLine();
    // The items of the current branch, by depth (the root at 0).
    std::vector<TreeItemId> branch{root};
    std::uint64_t inserted = 0;
    while (true) {
        const auto line = r.line();
        if (!line) throw LogCorrupt();
        if (*line == endMarker) break;
        // Empty lines carry no record and are skipped without reading one.
        if (line->empty()) continue;
        // A line made only of tabs counts all of its characters as depth.
        const std::size_t tabs = line->find_first_not_of('\t') == std::string::npos ? line->size()
                                                                                     : line->find_first_not_of('\t');
        const FolderRecord record = ReadRecord(r, deep);
        // A deep record's volume start must lie on the medium; 0 means no volume and is not
        // checked.
        if (deep && record.cluster0Start != 0 && !volumeFits(record.cluster0Start)) throw LogCorrupt();
        // Deeper than one below the last item: a child of the last item.
        const std::size_t depth = std::min(tabs, branch.size());
        TreeItemId parent = depth >= 1 ? branch[depth - 1] : root;
        FolderInsert folder;
        folder.parent = parent;
        folder.name = SafeLogName(record.name);
        folder.key = record.key;
        folder.parentKey = record.parent;
        folder.date = record.date;
        folder.time = record.time;
        folder.deleted = record.deleted;
        folder.cluster0Start = record.cluster0Start;
        folder.bypassLookup = true;
        const TreeItemId item = InsertFolderItem(treeIndex, tree, folder);
        if (record.deleted) tree.setDeleted(item, true);
        // Cuts the branch to the new depth (never below the root) and appends the item: a depth-1
        // item leaves [root, item].
        branch.resize(std::max<std::size_t>(depth, 1));
        branch.push_back(item);
        // The root is expanded as soon as it has a first child, and again after the loop for a
        // tree with none.
        if (++inserted == 1) tree.setExpanded(root, true);
        progress.progressValue(inserted);
    }
    tree.setExpanded(root, true);
    return inserted;
}

// The trimmed text after the bar, or empty when there is no bar.
std::string TrimmedTail(const std::string& text, std::size_t bar) {
    return Trim(bar == std::string::npos ? std::string() : text.substr(bar + 1));
}

enum class MediumCheck { Found, Refused };

// An entry matching "path|sectors" exactly is accepted at once. Otherwise the first entry with the
// same sector count after its last bar is offered with a question, and a yes switches both device
// paths to that entry's path. No entry of that size shows the media-moved message.
MediumCheck CheckLogMedium(RecoverySession& state, LogReader& r, Prompt& prompt) {
    const std::string path = r.string();
    const std::uint64_t sectors = r.int64();
    state.logicalDevicePath = path;
    state.devicePath = path;
    // The key has the form "path|sectors", for example "X|1000" for a path X with 1,000 sectors.
    const std::string key = path + Format("|%llu", static_cast<unsigned long long>(sectors));
    for (const std::string& entry : state.logicalIdentities)
        if (entry == key) return MediumCheck::Found;
    const std::string wanted = std::to_string(sectors);
    for (const std::string& entry : state.logicalIdentities) {
        const std::size_t bar = entry.rfind('|');
        if (bar == std::string::npos || TrimmedTail(entry, bar) != wanted) continue;
        const std::string other = entry.substr(0, bar);
        const std::string question = "Original Media connection order on Drive letter '" + path +
                                     "' has been replaced with media of drive letter '" + other +
                                     "' since you saved the selected recovery Log.\n\nDo you want to continue?";
        if (!prompt.askYesNo(question)) {
            state.commandLineLog.clear();
            return MediumCheck::Refused;
        }
        state.devicePath = other;
        state.logicalDevicePath = other;
        return MediumCheck::Found;
    }
    prompt.message(kMediaMovedMessage);
    state.commandLineLog.clear();
    return MediumCheck::Refused;
}

// An identity equal to an attached one after trimming is accepted. Otherwise the first entry whose
// text before its bar matches is offered, and a yes takes that entry's disk number in place of the
// saved one.
MediumCheck CheckPhysicalMedium(RecoverySession& state, LogReader& r, Prompt& prompt) {
    const std::string identity = r.string();
    std::optional<int> replacement;
    bool found = false;
    for (const std::string& entry : state.diskIdentities) {
        if (Trim(entry) == Trim(identity)) {
            found = true;
            break;
        }
    }
    if (!found) {
        auto head = [](const std::string& text, std::size_t bar) {
            return bar == std::string::npos ? text : text.substr(0, bar == 0 ? 0 : bar - 1);
        };
        const std::size_t bar = identity.rfind('|');
        for (const std::string& entry : state.diskIdentities) {
            const std::size_t entryBar = entry.rfind('|');
            if (head(entry, entryBar) != head(identity, bar)) continue;
            const std::string question = "Original Media connection order on Disk number '" +
                                         TrimmedTail(identity, bar) + "' has been replaced with media of disk number '" +
                                         TrimmedTail(entry, entryBar) +
                                         "' since you saved the selected recovery Log.\n\nDo you want to continue?";
            if (!prompt.askYesNo(question)) {
                state.commandLineLog.clear();
                return MediumCheck::Refused;
            }
            replacement = static_cast<int>(ParseInt64(TrimmedTail(entry, entryBar)));
            found = true;
            break;
        }
    }
    if (!found) {
        prompt.message(kMediaMovedMessage);
        state.commandLineLog.clear();
        return MediumCheck::Refused;
    }
    // Read only on the accepting paths, as a signed 16-bit number; a refusal leaves it unread
    // because the load is abandoned.
    const int saved = static_cast<std::int16_t>(r.int16());
    const int number = replacement.value_or(saved);
    state.devicePath = PhysicalDrivePath(number);
    state.currentDisk = static_cast<std::uint16_t>(number);
    return MediumCheck::Found;
}

// exFAT's parameters of the scan target into the computed ones.
bool ComputeExfatParamsOf(RecoverySession& state) {
    // False when the device cannot be opened or no exFAT parameters are found; computedParams is
    // changed only on success.
    DirectReader reader;
    if (!reader.open(state.deviceMap, state.devicePath).ok()) return false;
    const auto params = ComputeExfatParams(reader, state.target.startSector, state.target.endSector);
    if (params) state.computedParams = params->params;
    return params.has_value();
}

// The parameters on the medium now, against those the log computed when it
// was saved: a different card of the same size gives others.
bool MediumMatchesParams(RecoverySession& state, const ScanTarget& target, const VolumeParams& logged) {
    if (logged.spc == 0) return true;  // the log had no boot sector to compare with
    // The compute functions work on the session's target and computedParams, so both are swapped
    // for the log's target and restored before any result is used.
    const ScanTarget savedTarget = state.target;
    const VolumeParams savedComputed = state.computedParams;
    state.target = target;
    state.computedParams = VolumeParams{};
    bool ok = false;
    const FsKind kind = target.kind();
    if (IsFat(kind)) ok = ComputeFatParams(state);
    else if (kind == FsKind::Ntfs) ok = ComputeNtfsParams(state).ok;
    else if (kind == FsKind::Exfat) ok = ComputeExfatParamsOf(state);
    else ok = true;
    const VolumeParams now = state.computedParams;
    state.target = savedTarget;
    state.computedParams = savedComputed;
    if (!ok) return false;
    // NTFS compares the cluster size, cluster 0 and both MFT positions; FAT and exFAT compare the
    // FAT layout and root start; other kinds always match.
    if (kind == FsKind::Ntfs)
        return now.spc == logged.spc && now.cluster0Start == logged.cluster0Start && now.mftStart == logged.mftStart &&
               now.mftMirror == logged.mftMirror;
    if (!IsFat(kind) && kind != FsKind::Exfat) return true;
    return now.spc == logged.spc && static_cast<std::uint32_t>(now.spf) == logged.spf &&
           now.cluster0Start == logged.cluster0Start && static_cast<std::uint32_t>(now.firstFat) == logged.firstFat &&
           static_cast<std::uint32_t>(now.secondFat) == logged.secondFat &&
           static_cast<std::uint32_t>(now.rootStart) == logged.rootStart;
}

// The geometry a log gives is believed only where it fits the medium
// attached now: the target inside the medium, the volume's cluster size one
// its file system can have, and every position and size of the parameters
// inside the target. A log whose numbers were changed (a shifted string
// length moves every later field) is refused before anything reads by them,
// so no read it drives is larger than the medium.
class LogGeometry {
public:
    // mediumSectors_ stays 0 when the device cannot be opened, and the checks then fall back to
    // the target's own range.
    LogGeometry(RecoverySession& state, bool deep) : deep_(deep) {
        DirectReader reader;
        if (reader.open(state.deviceMap, state.devicePath).ok()) mediumSectors_ = reader.sectorCount();
    }

    [[nodiscard]] bool targetFits(const ScanTarget& t) const {
        // Reversed ranges are refused; a range ending past a readable medium is refused as well.
        if (t.startSector > t.endSector || t.itemStart > t.itemEnd) return false;
        return mediumSectors_ == 0 || (t.endSector <= mediumSectors_ && t.itemEnd <= mediumSectors_);
    }

    [[nodiscard]] bool paramsFit(const ScanTarget& t, const VolumeParams& p, FsKind kind) const {
        if (p.spc == 0) return true;  // no boot sector was found: nothing is read by them
        if (!ClusterSizeFits(kind, p.spc)) return false;
        // A Deep Search volume may lie partly outside the range searched:
        // its positions are held to the medium only.
        const std::uint64_t first = deep_ ? 0 : t.startSector;
        const std::uint64_t last = deep_ ? mediumLast(t) : lastSector(t);
        // Sector 0 stands for "unset" and always passes.
        auto inside = [&](std::uint64_t sector) { return sector == 0 || (sector >= first && sector <= last); };
        if (!inside(p.firstFat) || !inside(p.secondFat) || p.cluster0Start > last) return false;
        // Neither the FAT size nor the reserved area may exceed the range: a target from 2048 to
        // 1050623 allows at most 1,048,576 sectors.
        if (p.spf > last - first + 1 || p.reserveSectors > last - first + 1) return false;
        if (kind == FsKind::Fat12 || kind == FsKind::Fat16) {
            // The FAT12/16 root directory must start inside the range and end by its last sector.
            if (p.rootSectors > 65536 || !inside(p.rootStart) || p.rootStart + p.rootSectors > last + 1) return false;
        }
        if (kind == FsKind::Ntfs) {
            if (!inside(p.mftStart) || !inside(p.mftMirror)) return false;
            if (p.sectorsPerMftRecord > 128 || p.sectorsPerIndexRecord > 256) return false;
        }
        return true;
    }

    // A Deep Search volume row (cells of the loaded VolumeTable).
    // The size a boot sector claims (totalSectors) is not held to it.
    [[nodiscard]] bool volumeRowFits(const ScanTarget& t, const VolumeRow& v) const {
        const std::uint64_t last = mediumLast(t);
        // A row without a partition type is judged by the target's file system.
        if (v.spc != 0 && !ClusterSizeFits(v.partType.empty() ? t.kind() : FsKindOf(v.partType), v.spc)) return false;
        for (const std::uint64_t sector : {v.sector, v.cluster0Start, v.firstFat, v.secondFat})
            if (sector > last) return false;
        return v.spf <= last + 1 && v.rootSectors <= 65536;
    }

    // A Deep Search folder record's volume.
    [[nodiscard]] bool sectorFits(const ScanTarget& t, std::uint64_t sector) const { return sector <= mediumLast(t); }

private:
    static bool ClusterSizeFits(FsKind kind, std::uint64_t spc) {
        // Only powers of two pass. Callers exclude 0 first, since 0 also passes this test.
        if ((spc & (spc - 1)) != 0) return false;
        if (IsFat(kind)) return spc <= 128;
        if (kind == FsKind::Ntfs) return spc <= 4096;  // 2 MiB clusters
        return spc <= 65536;                           // exFAT: 32 MiB clusters
    }
    // The medium's last sector (the target's when the medium cannot be read).
    [[nodiscard]] std::uint64_t mediumLast(const ScanTarget& t) const {
        // Unlike lastSector, which takes the smaller of the target end and the medium size, this
        // uses the whole medium whenever its size is known.
        return mediumSectors_ == 0 ? std::max(t.endSector, t.itemEnd) : mediumSectors_;
    }
    [[nodiscard]] std::uint64_t lastSector(const ScanTarget& t) const {
        const std::uint64_t end = std::max(t.endSector, t.itemEnd);
        return mediumSectors_ == 0 ? end : std::min(end, mediumSectors_);
    }

    bool deep_;
    std::uint64_t mediumSectors_ = 0;
};

// The folder index mirrors the loaded tree, as it does after a scan: the
// NTFS listing of "QTX_Miscellaneous" asks it which parents are in the tree.
void IndexLoadedTree(RecoveryTable& treeIndex, const ResultTree& tree) {
    // Rebuilt from scratch: one row per node, with the key as the row name and the item id in the
    // TreeItem column, both as decimal text.
    treeIndex.clear();
    for (const FolderNode& node : tree.nodes()) {
        const std::size_t row = treeIndex.appendRow(Format("%llu", static_cast<unsigned long long>(node.key)));
        treeIndex.setCell(row, tree_index_col::TreeItem, Format("%llu", static_cast<unsigned long long>(node.item)));
    }
}

}  // namespace

// The field order here is the order LoadRecoveryLogBytes and PeekLogMode read. The LOG block is
// written only for a log kind not read through the physical disk, and the int32 after the disk
// number is always 0.
std::vector<std::uint8_t> EncodeRecoveryLog(const RecoverySession& state, const ResultTree& tree, int mode) {
    const bool deep = mode == kModeDeepSearch;
    LogWriter w;
    w.string(state.selectionKind);
    w.string(kLogMagic);
    w.string(state.diskModel);
    w.int32(static_cast<std::uint32_t>(mode));
    if (IsLogKind(mode, state.selectionKind) && !state.logicalOnPhysical) {
        w.string("LOG");
        w.string(state.logicalDevicePath);
        w.int64(state.target.itemEnd);
    } else {
        w.string("PHY");
        w.string(state.diskIdentity);
        w.int16(state.currentDisk);
    }
    const ScanTarget& t = state.target;
    w.int16(t.disk);
    w.int32(0);
    w.string(t.fsName);
    w.string(t.modeName);
    w.int64(t.startSector);
    w.int64(t.endSector);
    w.int64(t.itemStart);
    w.int64(t.itemEnd);
    WriteParams(w, state.computedParams);
    WriteParams(w, state.currentParams);
    w.string(state.currentParams.fsName);
    // Volume rows are written only in Deep Search of a non-NTFS target, the same test the loader
    // applies before reading them.
    if (deep && t.kind() != FsKind::Ntfs) {
        w.int64(state.tables.volume.rowCount());
        WriteRows(w, state.tables.volume, kVolumeColumns);
    }
    w.int64(tree.folderCount());
    WriteTree(w, tree, deep);
    // File rows follow the tree only when the current volume is NTFS; the int32 0 after them is
    // read and discarded on load.
    if (state.currentParams.kind() == FsKind::Ntfs) {
        w.int64(state.tables.file.rowCount());
        WriteRows(w, state.tables.file, kFileColumns);
        w.int32(0);
        if (deep) {
            w.int32(static_cast<std::uint32_t>(state.tables.scanSource.rowCount()));
            WriteRows(w, state.tables.scanSource, kScanSourceColumns);
        }
    }
    return w.bytes();
}

bool SaveRecoveryLog(const RecoverySession& state, const ResultTree& tree, int mode, const std::string& path,
                     Prompt& prompt) {
    // An existing file at path is truncated; a new one gets mode 0644.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const std::vector<std::uint8_t> bytes = EncodeRecoveryLog(state, tree, mode);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        // EINTR retries the write; a zero-byte write is treated as an error and reported with the
        // errno text.
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            const std::string reason = std::strerror(errno);
            ::close(fd);
            prompt.message(reason);
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    // A failing close is reported as well, since buffered data may not have been written.
    if (::close(fd) != 0) {
        prompt.message(std::strerror(errno));
        return false;
    }
    prompt.message(kLogSavedMessage);
    return true;
}

std::optional<std::vector<std::uint8_t>> ReadLogFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    in.seekg(0, std::ios::end);
    const auto size = in.tellg();
    // Sizes above kMaxLogBytes are refused before any buffer is allocated.
    if (size < 0 || static_cast<std::uint64_t>(size) > kMaxLogBytes) return std::nullopt;
    in.seekg(0);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return std::nullopt;
    return bytes;
}

LogLoadResult LoadRecoveryLog(RecoverySession& state, ResultTree& tree, int windowMode, const std::string& path,
                              Prompt& prompt, ProgressSink& progress) {
    // The window's mode is recorded even when the file cannot be read.
    state.mode = windowMode;
    const auto bytes = ReadLogFile(path);
    if (!bytes) return {};
    return LoadRecoveryLogBytes(state, tree, windowMode, *bytes, prompt, progress);
}

LogLoadResult LoadRecoveryLogBytes(RecoverySession& state, ResultTree& tree, int windowMode,
                                   std::span<const std::uint8_t> bytes, Prompt& prompt, ProgressSink& progress) {
    LogLoadResult result;
    const std::string savedKind = state.selectionKind;
    // Every abandoned load restores the selection kind read over by the first field.
    auto abandon = [&](LogLoadOutcome outcome) {
        state.selectionKind = savedKind;
        result.outcome = outcome;
        return result;
    };
    const bool deep = windowMode == kModeDeepSearch;
    LogReader r(bytes);
    try {
        state.selectionKind = r.string();
        if (r.string() != kLogMagic) {
            prompt.message(kLogInvalidMessage);
            state.commandLineLog.clear();
            return abandon(LogLoadOutcome::Invalid);
        }
        state.diskModel = r.string();
        const int mode = static_cast<std::int32_t>(r.int32());
        result.logMode = mode;
        // A log from the other search mode asks to switch; after a yes it returns SwitchMode with
        // state.mode set to the log's mode, reading nothing further.
        if ((mode == kModeBasicSearch || mode == kModeDeepSearch) && mode != windowMode) {
            if (!prompt.askYesNo(windowMode == kModeBasicSearch ? kSwitchToDeepQuestion : kSwitchToBasicQuestion))
                return abandon(LogLoadOutcome::Abandoned);
            state.selectionKind = savedKind;
            state.mode = mode;
            result.outcome = LogLoadOutcome::SwitchMode;
            return result;
        }
        // Any other mode value is not a search log and ends the load with the media-moved message.
        if (mode != kModeBasicSearch && mode != kModeDeepSearch) {
            prompt.message(kMediaMovedMessage);
            return abandon(LogLoadOutcome::Abandoned);
        }

        const std::string marker = r.string();
        // In a window where the selection is not a log kind, the medium block is read as PHY
        // whatever its marker says.
        if (IsLogKind(windowMode, state.selectionKind)) {
            if (marker == "LOG") {
                if (CheckLogMedium(state, r, prompt) == MediumCheck::Refused) return abandon(LogLoadOutcome::Abandoned);
            } else if (marker == "PHY") {
                if (CheckPhysicalMedium(state, r, prompt) == MediumCheck::Refused)
                    return abandon(LogLoadOutcome::Abandoned);
            }
        } else if (CheckPhysicalMedium(state, r, prompt) == MediumCheck::Refused) {
            return abandon(LogLoadOutcome::Abandoned);
        }

        ScanTarget target;
        target.disk = r.int16();
        target.reserved = r.int32();
        target.fsName = r.string();
        target.modeName = r.string();
        target.startSector = r.int64();
        target.endSector = r.int64();
        target.itemStart = r.int64();
        target.itemEnd = r.int64();
        // Sectors are taken as 512 bytes: an itemEnd of 1,000 gives 512,000.
        target.endByte = target.itemEnd * 512;
        const VolumeParams computed = ReadParams(r);
        VolumeParams current = ReadParams(r);
        current.fsName = r.string();
        // All geometry checks run before the session or the tree is changed.
        const LogGeometry geometry(state, deep);
        // The current parameters are judged by their own file-system name, or by the target's when
        // that name is empty.
        if (!geometry.targetFits(target) || !geometry.paramsFit(target, computed, target.kind()) ||
            !geometry.paramsFit(target, current, current.fsName.empty() ? target.kind() : current.kind()))
            throw LogCorrupt();
        // Parameters that differ from those now on the medium only ask; a yes loads the log
        // anyway.
        if (!MediumMatchesParams(state, target, computed) && !prompt.askYesNo(kMediumChangedQuestion)) {
            state.commandLineLog.clear();
            return abandon(LogLoadOutcome::Abandoned);
        }

        progress.statusText(kLoadingTreeText);
        // From here the session is overwritten; a later LogCorrupt keeps whatever has been loaded
        // so far.
        tree.clear();
        state.target = target;
        state.computedParams = computed;
        state.computedParams.fsName = target.fsName;
        // Both parameter sets take the end sector from the target, not from the log's parameter
        // fields.
        state.computedParams.endSector = target.endSector;
        state.currentParams = current;
        state.currentParams.endSector = target.endSector;
        if (deep && target.kind() != FsKind::Ntfs) {
            const std::uint64_t rows = CheckedCount(r, r.int64(), kVolumeColumns);
            ReadRows(r, state.tables.volume, rows, kVolumeColumns);
            for (std::size_t row = 0; row < state.tables.volume.rowCount(); ++row)
                if (!geometry.volumeRowFits(target, ReadVolumeRow(state.tables.volume, row))) throw LogCorrupt();
        }
        result.folderCount = r.int64();
        result.itemsInserted = RebuildTree(r, state.tables.treeIndex, tree, deep, result.folderCount, progress,
                                           [&](std::uint64_t sector) { return geometry.sectorFits(target, sector); });
        if (current.kind() == FsKind::Ntfs) {
            const std::uint64_t files = CheckedCount(r, r.int64(), kFileColumns);
            ReadRows(r, state.tables.file, files, kFileColumns);
            // The placeholder int32 written after the file rows is read and discarded.
            r.int32();
            if (deep) {
                // Unlike the other row counts, the scan-source count is stored as 32 bits.
                const std::uint64_t sources = CheckedCount(r, r.int32(), kScanSourceColumns);
                ReadRows(r, state.tables.scanSource, sources, kScanSourceColumns);
            }
        }
    } catch (const LogCorrupt&) {
        prompt.message(kLogCorruptMessage);
        // A root item keeps the tree non-empty after a corrupt load, and the index is rebuilt to
        // match whatever was inserted.
        if (tree.empty()) InsertRootItem(tree);
        IndexLoadedTree(state.tables.treeIndex, tree);
        result.outcome = LogLoadOutcome::Corrupt;
        return result;
    }
    IndexLoadedTree(state.tables.treeIndex, tree);
    state.resultCount[deep ? 1 : 0] = 10;
    progress.statusText("");
    prompt.message(kLogLoadedMessage);
    result.outcome = LogLoadOutcome::Loaded;
    return result;
}

// Reads only the first four fields. An unreadable file returns nullopt without a message; a bad
// magic, an unknown mode or a short file reports corruption and clears commandLineLog.
std::optional<int> PeekLogMode(RecoverySession& state, const std::string& path, Prompt& prompt) {
    const auto bytes = ReadLogFile(path);
    if (!bytes) return std::nullopt;
    LogReader r(*bytes);
    try {
        r.string();
        const std::string magic = r.string();
        r.string();
        const int mode = static_cast<std::int32_t>(r.int32());
        if (magic == kLogMagic && (mode == kModeBasicSearch || mode == kModeDeepSearch)) return mode;
    } catch (const LogCorrupt&) {
    }
    prompt.message(kLogCorruptMessage);
    state.commandLineLog.clear();
    return std::nullopt;
}

}  // namespace vantorell
