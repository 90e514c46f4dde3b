// exFAT as a FileSystem.
#include "fsrecovery/EngineFileSystem.h"
#include "fsrecovery/exfat/ExfatDirectories.h"
#include "fsrecovery/exfat/ExfatExtents.h"
#include "fsrecovery/exfat/ExfatRecords.h"
#include "storage/DirectReader.h"

namespace vantorell {
namespace {

// Serves exFAT folders and files to the engine: list() decodes a directory's entry sets into
// FsEntry rows, and extents() maps a file's stream to device runs, both reading through volume_,
// which the constructor builds over reader_ once the reader is opened.
class ExfatFileSystem final : public EngineFileSystem {
public:
    explicit ExfatFileSystem(const Volume& volume) : EngineFileSystem(volume) {
        (void)reader_.open(state_.deviceMap, state_.devicePath);
        volume_ = std::make_unique<ExfatVolume>(reader_, params());
    }

    [[nodiscard]] FsEntry root() const override {
        FsEntry entry;
        entry.folder = true;
        entry.stream = RootExfatLayout(params()).stream;
        // Entries are keyed by first cluster, so the root's key is the root cluster from the
        // volume parameters.
        entry.key = entry.stream.firstCluster;
        return entry;
    }

    std::vector<FsEntry> list(const FsEntry& folder, std::stop_token stop) override {
        // The root (no name) is read as the scans read it: its FAT chain.
        ExfatLayout layout = RootExfatLayout(params());
        // A named folder is reread from the stream its entry set recorded, with its deleted state,
        // so a deleted directory's clusters are planned the way a deleted file's are.
        if (!folder.name.empty()) layout = {folder.stream, folder.deleted, true};
        std::vector<FsEntry> entries;
        for (const ExfatDirItem& item : ReadExfatDirectory(*volume_, layout, stop)) {
            const ExfatTime modified = {item.set.modified, item.set.modified10ms, item.set.modifiedUtcOffset};
            FsEntry entry;
            entry.name = item.name;
            // Directories report size 0; their data length matters only for rereading them through
            // entry.stream.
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

    ExtentList extents(const FsEntry& file, std::stop_token stop) override {
        // The size is first cut to the cluster heap, or to the device's sector count when the
        // heap's size is unknown, and only then are the runs planned.
        return ExfatFileExtents(*volume_, params(), file.stream, file.deleted,
                                ExfatSizeOf(params(), file.stream, reader_.sectorCount()), stop);
    }

private:
    DirectReader reader_;
    std::unique_ptr<ExfatVolume> volume_;
};

}  // namespace

std::unique_ptr<FileSystem> OpenExfatFileSystem(const Volume& volume, std::stop_token) {
    return std::make_unique<ExfatFileSystem>(volume);
}

}  // namespace vantorell
