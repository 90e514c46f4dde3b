/*
 * Opens a recovered volume for browsing. OpenFileSystem picks a FAT, exFAT or NTFS implementation
 * from the kind of the volume's parameters. Each implementation gives a root entry, lists a
 * folder's entries and maps a file to extents on the medium. All three derive from
 * EngineFileSystem, which builds a scan context around the volume so the scanning engines read it
 * as a device of the device map. An entry's key carries what its kind needs to find it again: the
 * first cluster on FAT and exFAT, a record key or record sector on NTFS.
 */
#include "output/FileSystem.h"

#include "common/Progress.h"
#include "common/Prompt.h"
#include "fsrecovery/ExfatDirectories.h"
#include "fsrecovery/ExfatRecords.h"
#include "fsrecovery/FatDirectories.h"
#include "fsrecovery/FatNames.h"
#include "fsrecovery/ResultTree.h"
#include "fsrecovery/ScanContext.h"
#include "fsrecovery/ntfs/DataRuns.h"
#include "fsrecovery/ntfs/FileTimeText.h"
#include "fsrecovery/ntfs/MftRecord.h"
#include "fsrecovery/ntfs/MftRecordReader.h"
#include "fsrecovery/ntfs/NtfsBasicSearch.h"
#include "fsrecovery/ntfs/NtfsFolderListing.h"
#include "output/ExfatExtractor.h"
#include "output/FatExtractor.h"
#include "output/NtfsExtractor.h"
#include "storage/DirectReader.h"

namespace vantorell {

// Lists the whole folder, files included, and keeps only the folder entries. A stop request during
// list shortens the result.
std::vector<FsEntry> FileSystem::childFolders(const FsEntry& folder, std::stop_token stop) {
    std::vector<FsEntry> folders;
    for (FsEntry& entry : list(folder, stop))
        if (entry.folder) folders.push_back(std::move(entry));
    return folders;
}

namespace {

// The engines read a device of the scan's device map: the volume's source is
// attached as one (not owned), and the scan target is the volume.
class EngineFileSystem : public FileSystem {
public:
    // The device path is only the name under which the source is registered here and looked up
    // again through devicePath by every reader the subclasses open.
    explicit EngineFileSystem(const Volume& volume) {
        DeviceEntry entry;
        entry.systemPath = PhysicalDrivePath(0);
        // The shared_ptr has a deleter that does nothing, so the device map holds the source
        // without owning it. The volume must therefore outlive this object.
        entry.source = std::shared_ptr<SectorSource>(&volume.source, [](SectorSource*) {});
        state_.deviceMap.add(entry);
        state_.devicePath = entry.systemPath;
        state_.selectionKind = "part";
        state_.target.fsName = volume.params.fsName;
        state_.target.startSector = volume.range.first;
        state_.target.endSector = volume.range.last;
        // Computed and current parameters both get the volume's parameters, because params() and
        // kind() read the current ones.
        state_.computedParams = volume.params;
        state_.currentParams = volume.params;
    }
    [[nodiscard]] FsKind kind() const override { return state_.currentParams.kind(); }

protected:
    [[nodiscard]] const VolumeParams& params() const { return state_.currentParams; }
    ScanContext state_;
};

class FatFileSystem final : public EngineFileSystem {
public:
    using EngineFileSystem::EngineFileSystem;

    // The FAT root is a folder entry with the default key 0, which list passes to ReadFatDirectory
    // as the folder's cluster.
    [[nodiscard]] FsEntry root() const override {
        FsEntry entry;
        entry.folder = true;
        return entry;
    }

    std::vector<FsEntry> list(const FsEntry& folder, std::stop_token stop) override {
        std::vector<FsEntry> entries;
        for (const FatDirItem& item : ReadFatDirectory(state_, folder.key, stop)) {
            const bool isFolder = item.entry.isDirectory();
            // Every folder is kept; a file is kept only when IsListedFatFile accepts it.
            if (!isFolder && !IsListedFatFile(item)) continue;
            FsEntry entry;
            entry.name = item.name;
            entry.shortName = item.shortName;
            // A folder reports size 0 whatever its directory entry holds.
            entry.size = isFolder ? 0 : item.entry.size;
            entry.date = FormatFatDate(item.entry.date);
            entry.time = FormatFatTime(item.entry.time);
            entry.attributes = item.entry.attributes;
            entry.folder = isFolder;
            entry.deleted = item.deleted;
            // The first cluster serves both as the folder to list for a sub-folder and as the
            // start of a file's extents.
            entry.key = item.firstCluster;
            entries.push_back(std::move(entry));
        }
        return entries;
    }

    // A new reader is opened for each call, and a device that cannot be opened gives no extents.
    // The SaveJobState is a default one, made only because FatFileExtents takes one.
    ExtentList extents(const FsEntry& file, std::stop_token) override {
        DirectReader reader;
        if (!reader.open(state_.deviceMap, state_.devicePath)) return {};
        const SaveJobState job;
        return FatFileExtents(reader, params(), file.key, file.size, file.deleted, job).extents;
    }
};

class ExfatFileSystem final : public EngineFileSystem {
public:
    // reader_ is opened before volume_ is built over it, and list and extents both go through
    // volume_.
    explicit ExfatFileSystem(const Volume& volume) : EngineFileSystem(volume) {
        (void)reader_.open(state_.deviceMap, state_.devicePath);
        volume_ = std::make_unique<ExfatVolume>(reader_, params());
    }

    [[nodiscard]] FsEntry root() const override {
        FsEntry entry;
        entry.folder = true;
        // The root's stream comes from RootExfatLayout, and its key mirrors that stream's first
        // cluster, as the other entries' keys do.
        entry.stream = RootExfatLayout(params()).stream;
        entry.key = entry.stream.firstCluster;
        return entry;
    }

    std::vector<FsEntry> list(const FsEntry& folder, std::stop_token stop) override {
        // The root (no name) is read as the scans read it: its FAT chain.
        ExfatLayout layout = RootExfatLayout(params());
        // Only an entry with a name uses its own stream and deleted flag; the nameless root keeps
        // the root layout.
        if (!folder.name.empty()) layout = {folder.stream, folder.deleted, true};
        std::vector<FsEntry> entries;
        for (const ExfatDirItem& item : ReadExfatDirectory(*volume_, layout, stop)) {
            // The modified timestamp, its 10 ms part and its UTC offset are packed together so the
            // date and time texts come from one value.
            const ExfatTime modified = {item.set.modified, item.set.modified10ms, item.set.modifiedUtcOffset};
            FsEntry entry;
            entry.name = item.name;
            entry.size = item.set.isDirectory() ? 0 : item.set.dataLength;
            entry.date = FormatExfatDate(modified);
            entry.time = FormatExfatTime(modified);
            entry.attributes = item.set.attributes;
            entry.folder = item.set.isDirectory();
            entry.deleted = item.set.deleted;
            entry.stream = item.stream();
            entry.key = entry.stream.firstCluster;
            entries.push_back(std::move(entry));
        }
        return entries;
    }

    // The size comes from ExfatSizeOf, worked out from the stream and the device's sector count,
    // rather than from the entry's size field.
    ExtentList extents(const FsEntry& file, std::stop_token stop) override {
        return ExfatFileExtents(*volume_, params(), file.stream, file.deleted,
                                ExfatSizeOf(params(), file.stream, reader_.sectorCount()), stop);
    }

private:
    DirectReader reader_;
    std::unique_ptr<ExfatVolume> volume_;
};

class NtfsFileSystem final : public EngineFileSystem {
public:
    // Building the object runs a whole NTFS Basic Search into tree_. A null progress and a
    // scripted prompt let it run without a window, and stop is passed on to it.
    NtfsFileSystem(const Volume& volume, std::stop_token stop) : EngineFileSystem(volume) {
        NullProgress progress;
        ScriptedPrompt prompt;
        RunNtfsBasicSearch(state_, tree_, progress, prompt, stop);
    }

    [[nodiscard]] FsEntry root() const override {
        FsEntry entry;
        entry.folder = true;
        entry.key = kMftRootRecord;
        return entry;
    }

    std::vector<FsEntry> list(const FsEntry& folder, std::stop_token stop) override {
        std::vector<FsEntry> entries;
        // Sub-folders come from the Basic Search tree: nodes whose parent key is this folder's
        // key. A node whose own key equals the folder's key is skipped, such as a root that is its
        // own parent, so a folder never lists itself.
        for (const FolderNode& node : tree_.nodes()) {
            if (node.parentKey != folder.key || node.key == folder.key) continue;
            FsEntry entry;
            entry.name = node.name;
            entry.date = FormatFileTimeDate(node.date);
            entry.time = FormatFileTimeTime(node.date);
            entry.folder = true;
            entry.deleted = node.deleted;
            entry.key = node.key;
            entries.push_back(std::move(entry));
        }
        // Files come from the MFT listing. Their key is the record sector, which extents reads
        // back directly.
        for (const NtfsFileEntry& file : ListNtfsFolderFiles(state_, folder.key, stop)) {
            FsEntry entry;
            entry.name = file.name;
            entry.size = file.size;
            entry.date = FormatFileTimeDate(file.modifiedTime);
            entry.time = FormatFileTimeTime(file.modifiedTime);
            entry.deleted = file.deleted;
            entry.key = file.recordSector;
            entry.streamName = file.streamName;
            entries.push_back(std::move(entry));
        }
        return entries;
    }

    // Data kept in the record itself, and compressed data, have no plain
    // extents: the list is empty.
    ExtentList extents(const FsEntry& file, std::stop_token) override {
        std::vector<std::uint8_t> record(MftRecordBytes(params()));
        DirectReader reader;
        if (!reader.open(state_.deviceMap, state_.devicePath)) return {};
        const auto got = reader.read(file.key, record.data(), record.size());
        // A failed open or a short read of the record gives no extents.
        if (!got || *got != record.size()) return {};
        (void)ApplyUpdateSequence(record);
        // The update sequence is put back but its result is ignored, so a damaged record is still
        // searched for the named stream.
        const DataAttributeLocation data = FindDataAttribute(record, file.streamName);
        // Resident data, a missing stream and compressed data (a nonzero compression unit) all
        // give an empty list.
        if (data.kind != DataAttributeLocation::Kind::NonResident || data.compressionUnitClusters != 0) return {};
        StreamRuns stream;
        stream.runs = DecodeDataRuns(data.runList).runs;
        stream.size = file.size;
        // The initialized size is passed on only when it is below the real size.
        if (data.initializedSize < data.realSize) stream.initializedSize = data.initializedSize;
        // A zero-size file gives no extents even when it has runs.
        if (file.size == 0) return {};
        return StreamExtents(params(), stream);
    }

private:
    ResultTree tree_;
};

}  // namespace

// Any other kind gives nullptr. Only NTFS takes the stop token, because only its constructor
// scans.
std::unique_ptr<FileSystem> OpenFileSystem(const Volume& volume, std::stop_token stop) {
    const FsKind kind = volume.params.kind();
    if (IsFat(kind)) return std::make_unique<FatFileSystem>(volume);
    if (kind == FsKind::Exfat) return std::make_unique<ExfatFileSystem>(volume);
    if (kind == FsKind::Ntfs) return std::make_unique<NtfsFileSystem>(volume, stop);
    return nullptr;
}

}  // namespace vantorell
