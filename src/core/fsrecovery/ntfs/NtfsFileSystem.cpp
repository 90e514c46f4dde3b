// NTFS as a FileSystem.
#include "fsrecovery/EngineFileSystem.h"
#include "common/Progress.h"
#include "common/Prompt.h"
#include "fsrecovery/ResultTree.h"
#include "fsrecovery/ntfs/DataRuns.h"
#include "fsrecovery/ntfs/FileTimeText.h"
#include "fsrecovery/ntfs/MftRecord.h"
#include "fsrecovery/ntfs/MftRecordReader.h"
#include "fsrecovery/ntfs/NtfsBasicSearch.h"
#include "fsrecovery/ntfs/NtfsExtents.h"
#include "fsrecovery/ntfs/NtfsFolderListing.h"
#include "storage/DirectReader.h"

namespace vantorell {
namespace {

// Exposes an NTFS volume through EngineFileSystem. The constructor runs the basic search once to
// fill state_ and tree_, and later calls read those back or reread single records.
class NtfsFileSystem final : public EngineFileSystem {
public:
    NtfsFileSystem(const Volume& volume, std::stop_token stop) : EngineFileSystem(volume) {
        NullProgress progress;
        ScriptedPrompt prompt;
        // With a null progress sink and a scripted prompt, construction blocks until the search
        // returns.
        RunNtfsBasicSearch(state_, tree_, progress, prompt, stop);
    }

    [[nodiscard]] FsEntry root() const override {
        FsEntry entry;
        entry.folder = true;
        // The root folder is keyed by the MFT root record, while file entries are keyed by their
        // record's sector.
        entry.key = kMftRootRecord;
        return entry;
    }

    std::vector<FsEntry> list(const FsEntry& folder, std::stop_token stop) override {
        std::vector<FsEntry> entries;
        for (const FolderNode& node : tree_.nodes()) {
            // Skipping a node whose key equals the folder's keeps a node recorded as its own
            // parent out of its own listing.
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
        // Folders come first, followed by the files in table order from the folder listing.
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
        // file.key holds the sector of the file's MFT record, as set in list.
        std::vector<std::uint8_t> record(MftRecordBytes(params()));
        DirectReader reader;
        if (!reader.open(state_.deviceMap, state_.devicePath)) return {};
        const auto got = reader.read(file.key, record.data(), record.size());
        if (!got || *got != record.size()) return {};
        (void)ApplyUpdateSequence(record);
        const DataAttributeLocation data = FindDataAttribute(record, file.streamName);
        // Resident, compressed or missing data yields no extents.
        if (data.kind != DataAttributeLocation::Kind::NonResident || data.compressionUnitClusters != 0) return {};
        StreamRuns stream;
        stream.runs = DecodeDataRuns(data.runList).runs;
        stream.size = file.size;
        // Otherwise initializedSize keeps its all-ones default, and no zero fill is added.
        if (data.initializedSize < data.realSize) stream.initializedSize = data.initializedSize;
        // An empty file gets no extents here, so StreamExtents never substitutes its own length
        // for size 0.
        if (file.size == 0) return {};
        return StreamExtents(params(), stream);
    }

private:
    ResultTree tree_;
};

}  // namespace

std::unique_ptr<FileSystem> OpenNtfsFileSystem(const Volume& volume, std::stop_token stop) {
    return std::make_unique<NtfsFileSystem>(volume, stop);
}

}  // namespace vantorell
