/*
 * Turns the result tree's ticks, a folder or chosen list rows into a save plan (folders to make,
 * then files with their destinations), measures what the extractors will write, and runs the job.
 * RunSaveJob makes the plan's folders first, then rewrites every file path through the renames
 * those folders took and hands each file to the FAT, exFAT or NTFS extractor. A VolumeSwitcher,
 * when given, changes ScanContext::currentParams as files of other volumes come up, which is why
 * planning, measuring and saving each load volume row 0 again when they finish.
 */
#include "output/SaveJob.h"

#include "common/DestinationFiles.h"
#include "common/SafeNames.h"
#include "common/Text.h"
#include "fsrecovery/RecoveryTables.h"
#include "fsrecovery/ScanContext.h"
#include "fsrecovery/deep/DeepSearch.h"
#include "fsrecovery/exfat/ExfatExtents.h"
#include "fsrecovery/exfat/ExfatFolders.h"
#include "fsrecovery/fat/FatDirectories.h"
#include "fsrecovery/fat/FatExtents.h"
#include "fsrecovery/ntfs/DataRuns.h"
#include "fsrecovery/ntfs/MftRecord.h"
#include "fsrecovery/ntfs/MftRecordReader.h"
#include "fsrecovery/ntfs/NtfsExtents.h"
#include "fsrecovery/ntfs/NtfsFileIndex.h"
#include "fsrecovery/ntfs/NtfsFolderListing.h"
#include "output/DestinationRules.h"
#include "output/CopyExtents.h"
#include "output/ExtractContext.h"
#include "output/FileExtraction.h"
#include "output/FileListing.h"
#include "output/FileTimes.h"
#include "output/FolderFiles.h"
#include "output/StreamWriter.h"
#include "storage/DirectReader.h"

#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <set>

namespace vantorell {
namespace {

bool IsNtfs(const ScanContext& state) { return ListedFileSystemOf(state) == FsKind::Ntfs; }

// An empty folder yields the bare name, and no slash is doubled: "a/" and "a" with "b" both give
// "a/b".
std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// A listed file as the plan saves it, into `folder`.
SaveFileItem FileItem(const FolderFile& file, const std::string& sourcePath, const std::string& folder,
                      std::uint64_t folderKey) {
    // The destination is `folder` plus the safe form of the listed name; an NTFS entry replaces it
    // with the stream form, and an exFAT entry also carries its valid data length and no-FAT-chain
    // flag into the item.
    SaveFileItem entry;
    entry.sourcePath = sourcePath;
    entry.destination = JoinPath(folder, SafeFileName(file.name));
    entry.displayName = file.name;
    entry.size = file.size;
    entry.location = file.location;
    entry.parentKey = folderKey;
    entry.modified = file.modified;
    entry.deleted = file.deleted;
    if (const auto* ntfs = std::get_if<NtfsFileEntry>(&file.entry)) {
        entry.kind = FsKind::Ntfs;
        // A stream "file:stream" is saved as "file_stream".
        entry.destination = JoinPath(folder, SafeFileName(NtfsStreamFileName(file.name)));
        entry.streamName = ntfs->streamName;
    } else if (const auto* exfat = std::get_if<ExfatFileEntry>(&file.entry)) {
        entry.kind = FsKind::Exfat;
        entry.validSize = exfat->stream.validDataLength;
        entry.contiguous = exfat->stream.noFatChain;
    }
    return entry;
}

// The files of one folder item into `folder`.
void AddFolderFiles(ScanContext& state, const ResultTree& tree, TreeItemId item, const std::string& folder,
                    SavePlan& plan, std::stop_token stop, VolumeSwitcher* volumes);

// Deep Search over FAT volumes: each folder with its volume's parameters,
// "Root" once per volume.
bool AddVolumeFolderFiles(ScanContext& state, const ResultTree& tree, TreeItemId item, const std::string& folder,
                          SavePlan& plan, std::stop_token stop, VolumeSwitcher* volumes) {
    // False hands the item to the plain listing in AddFolderFiles: no switcher, an NTFS-only
    // target, or no volumes.
    const bool everyKind = SearchesAllFileSystems(state.target);
    if (volumes == nullptr || (IsNtfs(state) && !everyKind) || volumes->volumeCount() == 0) return false;
    // Lists the folder with the volume now loaded (no switcher, so no recursion) and tags every
    // file it added with that volume's cluster 0 start, so measuring and saving can load the same
    // volume again.
    auto addWith = [&](std::uint64_t cluster0Start) {
        const std::size_t before = plan.files.size();
        AddFolderFiles(state, tree, item, folder, plan, stop, nullptr);
        for (std::size_t i = before; i < plan.files.size(); ++i) plan.files[i].volumeCluster0Start = cluster0Start;
    };
    // When every file system is searched, the root's own files are not listed; otherwise the root
    // is listed once per volume row, each batch tagged with its row's parameters.
    if (item == tree.firstItem()) {
        if (everyKind) return true;  // "Root" holds the volumes' folders only
        for (std::size_t row = 0; row < volumes->volumeCount() && !stop.stop_requested(); ++row) {
            volumes->loadVolumeRow(row);
            addWith(state.currentParams.cluster0Start);
        }
        // Row 0 is loaded again so the code after planning sees the first volume.
        volumes->loadVolumeRow(0);
        return true;
    }
    const auto node = tree.nodeOf(item);
    // An item with no node adds nothing, yet still counts as handled.
    if (!node) return true;
    volumes->loadVolumeWithCluster0Start(node->cluster0Start);
    addWith(node->cluster0Start);
    return true;
}

void AddFolderFiles(ScanContext& state, const ResultTree& tree, TreeItemId item, const std::string& folder,
                    SavePlan& plan, std::stop_token stop, VolumeSwitcher* volumes) {
    if (AddVolumeFolderFiles(state, tree, item, folder, plan, stop, volumes)) return;
    // Files are keyed by the folder's listing key, and each source path is the tree path of the
    // folder plus "/" plus the file's name.
    const std::uint64_t key = ListedFolderKey(state, tree, item);
    const std::string source = tree.path(item);
    for (const FolderFile& file : ListFolderFiles(state, tree, item, key, stop))
        plan.files.push_back(FileItem(file, source + "/" + file.name, folder, key));
}

// A checked item: its folder, files and whole subtree. Iterative, with every
// item visited once.
void AddSubtree(ScanContext& state, const ResultTree& tree, TreeItemId item, const std::string& folder,
                SavePlan& plan, std::stop_token stop, VolumeSwitcher* volumes = nullptr) {
    // Each child's path is its parent's path plus the safe form of the child's text; each folder
    // is put in plan.folders before its files, so creating the folders in plan order makes a
    // folder before anything is saved into it.
    WalkFolders(
        tree, {{item, folder}},
        [&tree](const std::string& path, TreeItemId child) { return JoinPath(path, SafeFileName(tree.text(child))); },
        [&](const FolderStep& step) {
            plan.folders.push_back(step.path);
            AddFolderFiles(state, tree, step.item, step.path, plan, stop, volumes);
            return true;
        },
        stop);
}

}  // namespace

// Walks parents up to, but not including, the first item, putting each name in front; `guard`
// bounds the walk to the item count so a parent loop cannot spin. The first item itself maps to
// `destination` unchanged, and an item "b" under "a" under the root maps to `destination` joined
// with the safe join of "a" and "b".
std::string FolderDestination(const ResultTree& tree, TreeItemId item, const std::string& destination) {
    std::vector<std::string> names;
    const TreeItemId first = tree.firstItem();
    std::size_t guard = tree.itemCount();
    for (TreeItemId current = item; current != kNoTreeItem && current != first && guard-- > 0;
         current = tree.parent(current))
        names.insert(names.begin(), tree.text(current));
    const std::string relative = JoinSafePath(names);
    return relative.empty() ? destination : JoinPath(destination, relative);
}

// A checked item adds its whole subtree and returns false so the walk does not enter it again; a
// partly checked item adds nothing itself but is entered; an unchecked item and everything under
// it is skipped.
SavePlan PlanTreeSave(ScanContext& state, const ResultTree& tree, const std::string& destination,
                      std::stop_token stop, VolumeSwitcher* volumes) {
    SavePlan plan;
    plan.root = destination;
    // Walk the ticks from the top: checked items bring their subtree,
    // partly checked ones are looked into.
    WalkFolders(
        tree, {},
        [&](const FolderStep& step) {
            const int check = tree.checkState(step.item);
            if (check == kChecked)
                AddSubtree(state, tree, step.item, FolderDestination(tree, step.item, destination), plan, stop, volumes);
            return check == kPartlyChecked;
        },
        stop);
    return plan;
}

void PlanFolderSave(ScanContext& state, const ResultTree& tree, TreeItemId item, const std::string& destination,
                    SavePlan& plan, std::stop_token stop) {
    // An invalid item leaves the plan as it was; the first item saves straight into `destination`,
    // any other item into a subfolder named after it; no volume switcher is used here.
    if (!tree.valid(item)) return;
    const std::string folder =
        item == tree.firstItem() ? destination : JoinPath(destination, SafeFileName(tree.text(item)));
    AddSubtree(state, tree, item, folder, plan, stop);
}

SavePlan PlanRowsSave(ScanContext& state, const ResultTree& tree, const std::vector<FileListRow>& rows,
                      const std::string& destination, std::stop_token stop) {
    // `destination` is the plan's first folder; folder rows expand into their subtrees, file rows
    // are saved flat into `destination` with their listed name as source path, and rows with
    // neither are skipped.
    SavePlan plan;
    plan.root = destination;
    plan.folders.push_back(destination);
    for (const FileListRow& row : rows) {
        if (stop.stop_requested()) break;
        if (row.folder) {
            PlanFolderSave(state, tree, row.folderItem, destination, plan, stop);
            continue;
        }
        if (!row.file) continue;
        plan.files.push_back(FileItem(*row.file, row.file->name, destination, row.parentKey));
    }
    return plan;
}

namespace {

// Folders of a plan that were made under another name (a link or a file
// held theirs): every path below one of them follows it.
class FolderRenames {
public:
    // Walks `wanted` and `made` upward together and records each level whose last names differ.
    // Example: wanted "/out/a/b", made "/out/a_dd_1/b": "b" matches and is not recorded, "/out/a"
    // to "/out/a_dd_1" is, and at "/out" the two are equal, which ends the walk.
    void add(const std::string& wanted, const std::string& made) {
        // Each level that moved is recorded, from the top.
        std::string from = wanted;
        std::string to = made;
        while (from != to && !from.empty() && !to.empty()) {
            if (LastNameOf(from) != LastNameOf(to)) moved_[from] = to;
            const std::string upFrom = ParentFolderOf(from);
            const std::string upTo = ParentFolderOf(to);
            if (upFrom == from || upTo == to) break;
            from = upFrom;
            to = upTo;
        }
    }
    // Tries the whole path first, then each prefix ending before a '/', from longest to shortest,
    // so the deepest moved folder wins. With "/out/a" moved to "/out/a_dd_1", "/out/a/b/c.txt"
    // tries itself and "/out/a/b", then matches "/out/a" and becomes "/out/a_dd_1/b/c.txt".
    [[nodiscard]] std::string apply(const std::string& path) const {
        if (moved_.empty()) return path;
        // The longest moved folder that the path lies in.
        for (std::size_t end = path.size(); end != std::string::npos && end > 0; end = path.rfind('/', end - 1)) {
            const auto found = moved_.find(path.substr(0, end));
            if (found != moved_.end()) return found->second + path.substr(end);
            if (end == 0) break;
        }
        return path;
    }

private:
    std::map<std::string, std::string> moved_;
};

// What the extractor of one file will write.
struct ExpectedFile {
    // The bytes expected in the saved file; `cut` means fewer than the listed size.
    std::uint64_t bytes = 0;
    bool cut = false;
    bool unreadable = false;  // no file at all, or nothing of it
};

ExpectedFile FromCopy(const CopyOutcome& copy) {
    // Any copy end other than Done counts as cut.
    return {copy.written, copy.end != CopyEnd::Done, false};
}

ExpectedFile ExpectFat(const VolumeParams& params, DirectReader& reader, const SaveFileItem& item,
                       const SaveJobState& job) {
    // As ExtractFatFile: an entry with no cluster and no size is an empty
    // file; a size of 0 stands for 4,096 bytes; no data cluster, nothing.
    if (item.size == 0 && item.location == 0) return {};
    // FAT data clusters start at 2, so a lower start cluster, or a volume with no sectors per
    // cluster, expects nothing and counts as cut.
    if (params.spc == 0 || item.location < 2) return {0, true, false};
    const std::uint64_t size = item.size == 0 ? kEmptySizeStandIn : item.size;
    // The callback ends the cluster walk once the job stops or the file is skipped.
    const FatFileLayout layout = FatFileExtents(reader, params, item.location, size, item.deleted,
                                                [&job] { return job.stopRequested() || job.skipFile; });
    return FromCopy(MeasureExtents(layout.extents, size, ClusterArea(params, reader.sectorCount())));
}

ExpectedFile ExpectExfat(const VolumeParams& params, DirectReader& reader, const SaveFileItem& item) {
    const ExfatStream stream{static_cast<std::uint32_t>(item.location), item.size, item.validSize, item.contiguous};
    const ExfatFileSize fileSize = ExfatSizeOf(params, stream, reader.sectorCount());
    ExfatVolume volume(reader, params);
    const ExtentList extents = ExfatFileExtents(volume, params, stream, item.deleted, fileSize);
    ExpectedFile expected =
        FromCopy(MeasureExtents(extents, fileSize.size, ClusterArea(params, reader.sectorCount())));
    // A size flagged as oversized counts as cut even when the extents cover it.
    expected.cut = expected.cut || fileSize.oversized;
    return expected;
}

ExpectedFile ExpectNtfs(const VolumeParams& params, DirectReader& reader, const SaveFileItem& item) {
    // One MFT record is read at the item's location; a short or failed read makes the file
    // unreadable.
    std::vector<std::uint8_t> record(MftRecordBytes(params));
    const auto got = reader.read(item.location, record.data(), record.size());
    if (!got || *got != record.size()) return {0, false, true};
    (void)ApplyUpdateSequence(record);
    const DataAttributeLocation data = FindDataAttribute(record, item.streamName);
    switch (data.kind) {
        case DataAttributeLocation::Kind::Resident:
            // A resident value shorter than its declared length is unreadable.
            if (data.value.size() != data.valueLength) return {0, false, true};
            return {data.valueLength, false, false};
        case DataAttributeLocation::Kind::NonResident: {
            DecodedRuns decoded = DecodeDataRuns(data.runList);
            // With no runs the file is unreadable only when it claims a nonzero real size;
            // otherwise it is empty.
            if (decoded.runs.empty()) return {0, false, data.realSize != 0};
            StreamRuns stream;
            stream.runs = std::move(decoded.runs);
            stream.size = item.size;
            // The initialized size is passed only when it is below the real size and the listed
            // size is nonzero.
            if (item.size != 0 && data.initializedSize < data.realSize) stream.initializedSize = data.initializedSize;
            const std::uint64_t size = item.size == 0 ? kEmptySizeStandIn : item.size;
            // A compressed stream is expanded unit by unit; its size is
            // what it will hold unless a unit cannot be read.
            if (data.compressionUnitClusters != 0) return {size, false, false};
            return FromCopy(MeasureExtents(StreamExtents(params, stream), size,
                                           ClusterArea(params, reader.sectorCount())));
        }
        case DataAttributeLocation::Kind::NotFound:
            // A missing unnamed data stream expects an empty file; a missing named stream is
            // unreadable.
            return {0, false, !item.streamName.empty()};
    }
    return {};
}

void AppendSentence(std::string& text, const std::string& sentence) {
    // A period goes in only when the text lacks closing punctuation: "Read error" and "Done." give
    // "Read error. Done.".
    if (!text.empty() && !text.ends_with('.') && !text.ends_with('!') && !text.ends_with('?')) text.push_back('.');
    if (!text.empty()) text.push_back(' ');
    text.append(sentence);
}
}  // namespace

// Files never created are left alone; Written and Truncated files get the listed modified time.
// Any other outcome checks the file with lstat, so a link is never touched: an empty regular file
// is removed, a non-empty one is renamed to ".partial" (or the next free "_dd_" name when that
// exists), and the message says which.
void FinishSavedFile(const SaveFileItem& item, ExtractResult& result) {
    if (!result.created) return;
    const bool whole = result.outcome == ExtractOutcome::Written || result.outcome == ExtractOutcome::Truncated;
    if (whole) {
        if (item.modified) SetModifiedTime(result.destination, *item.modified);
        return;
    }
    struct stat info {};
    if (::lstat(result.destination.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    if (info.st_size == 0) {
        if (std::remove(result.destination.c_str()) == 0) AppendSentence(result.message, "The empty file was removed.");
        return;
    }
    std::string partial = result.destination + ".partial";
    if (::lstat(partial.c_str(), &info) == 0) partial = NextFreeDdName(partial);
    if (std::rename(result.destination.c_str(), partial.c_str()) != 0) return;
    result.destination = partial;
    result.partial = true;
    AppendSentence(result.message, "Kept the part written as " + partial + ".");
}

// Every file is counted even when the medium cannot be opened, in which case no bytes are added;
// an unreadable file is not also counted as cut. Volumes are switched only for FAT and exFAT
// items, and row 0 is loaded again at the end.
SaveTotals MeasureSavePlan(ScanContext& state, const SavePlan& plan, std::stop_token stop, VolumeSwitcher* volumes) {
    SaveTotals totals;
    DirectReader reader;
    const bool opened = reader.open(state.deviceMap, state.devicePath).ok();
    // A fresh job state, so the stop-or-skip check in ExpectFat only sees its defaults.
    const SaveJobState job;
    for (const SaveFileItem& item : plan.files) {
        if (stop.stop_requested()) break;
        ++totals.files;
        if (!opened) continue;
        if (item.kind != FsKind::Ntfs && volumes != nullptr && volumes->volumeCount() > 0 &&
            state.currentParams.cluster0Start != item.volumeCluster0Start)
            volumes->loadVolumeWithCluster0Start(item.volumeCluster0Start);
        const VolumeParams& params = state.currentParams;
        const ExpectedFile expected = IsFat(item.kind)     ? ExpectFat(params, reader, item, job)
                                      : item.kind == FsKind::Exfat ? ExpectExfat(params, reader, item)
                                                                               : ExpectNtfs(params, reader, item);
        totals.bytes += expected.bytes;
        if (expected.unreadable) ++totals.unreadable;
        else if (expected.cut) ++totals.cut;
    }
    if (volumes != nullptr && volumes->volumeCount() > 0) volumes->loadVolumeRow(0);
    return totals;
}

SaveSummary RunSaveJob(ScanContext& state, SaveJobState& job, Prompt& prompt, SaveProgressSink* sink,
                       const SourceGuard& guard, const SavePlan& plan, const SaveFileReport& report,
                       std::stop_token stop, VolumeSwitcher* volumes) {
    // One open of the medium for the whole job.
    const DeviceMap::Hold hold(state.deviceMap);
    // restart() resets the job, but the answer already chosen for existing files is kept across
    // it.
    const int presetAnswer = job.existingFileAnswer;
    job.restart();
    job.existingFileAnswer = presetAnswer;
    // The worker's stop ends the job the same way as Stop.
    const std::stop_callback forward(stop, [&job] { job.requestStop(); });
    job.filesTotal = plan.files.size();
    job.foldersTotal = plan.folders.size();
    SaveMeter meter(sink);
    SaveSummary summary;
    ExtractContext context{state, job, prompt, meter, guard};

    job.destinationRoot = plan.root;
    // Counters start at zero out of the plan's file total.
    meter.totalFiles(0, job.filesTotal);
    meter.count(0, job.filesTotal);
    FolderRenames renames;
    std::set<std::string> written;  // destinations given out by this job
    // Uses the job's rename counter, so "_dd_" numbers keep rising across folders and files of one
    // job.
    const auto freeName = [&job](const std::string& taken) { return NextFreeDdName(taken, job.renameCounter); };
    for (const std::string& folder : plan.folders) {
        if (job.stopRequested()) break;
        // Earlier renames are applied first, so a folder under a moved parent is made inside the
        // moved one.
        const std::string wanted = renames.apply(folder);
        const std::string made = CreateFolderUnder(plan.root, wanted, freeName);
        // An empty result means no folder was made; it is not counted as created or recorded, but
        // still counts as done.
        if (!made.empty()) {
            ++summary.foldersCreated;
            renames.add(wanted, made);
        }
        ++job.foldersDone;
        meter.folders(job.foldersDone, job.foldersTotal);
    }
    for (const SaveFileItem& planned : plan.files) {
        if (job.stopRequested()) break;
        SaveFileItem item = planned;
        item.destination = renames.apply(planned.destination);
        // Two entries of the plan under one name (a deleted and a live file
        // of a folder): the later one never replaces the earlier, whatever
        // the answer about existing files; it takes the next "_dd_" name.
        if (!written.insert(item.destination).second) {
            item.destination = NextFreeDdName(item.destination, job.renameCounter);
            written.insert(item.destination);
        }
        ExtractResult result;
        // Volumes are switched for FAT and exFAT items, and for NTFS items too when every file
        // system is searched.
        if ((item.kind != FsKind::Ntfs || SearchesAllFileSystems(state.target)) && volumes != nullptr &&
            volumes->volumeCount() > 0 && state.currentParams.cluster0Start != item.volumeCluster0Start)
            volumes->loadVolumeWithCluster0Start(item.volumeCluster0Start);
        if (IsFat(item.kind)) {
            FatExtractRequest request{item.destination, item.displayName, item.size,
                                      static_cast<std::uint32_t>(item.location), true, item.deleted};
            result = ExtractFatFile(context, request);
        } else if (item.kind == FsKind::Exfat) {
            ExfatExtractRequest request{item.destination, item.displayName,
                                        ExfatStream{static_cast<std::uint32_t>(item.location), item.size,
                                                    item.validSize, item.contiguous},
                                        true, item.deleted};
            result = ExtractExfatFile(context, request);
        } else {
            NtfsExtractRequest request{item.destination, item.displayName, item.size, item.location,
                                       item.parentKey, 0, true, item.streamName};
            result = ExtractNtfsFile(context, request);
        }
        // Truncated counts both as written and as truncated; every outcome not named here counts
        // as failed.
        switch (result.outcome) {
            case ExtractOutcome::Written: ++summary.filesWritten; break;
            case ExtractOutcome::Truncated:
                ++summary.filesWritten;
                ++summary.filesTruncated;
                break;
            case ExtractOutcome::SkippedExisting:
            case ExtractOutcome::SkippedByUser: ++summary.filesSkipped; break;
            default: ++summary.filesFailed; break;
        }
        // The name the extractor really used is taken too, so a later duplicate cannot land on it.
        if (!result.destination.empty()) written.insert(result.destination);
        // Only the first out-of-space message becomes the stop reason.
        if (result.outcome == ExtractOutcome::NoSpace && summary.stopReason.empty()) summary.stopReason = result.message;
        // Runs after the tally and before the report, so the report sees a ".partial" name and the
        // extended message.
        FinishSavedFile(item, result);
        summary.bytesWritten += result.bytesWritten;
        summary.unreadableSectors += result.unreadableSectors;
        if (report) report(item, result);
    }
    // Row 0 is loaded again; `stopped` reports a stop from the Stop button or from the worker's
    // token.
    if (volumes != nullptr && volumes->volumeCount() > 0) volumes->loadVolumeRow(0);
    summary.stopped = job.stopRequested();
    return summary;
}

}  // namespace vantorell
