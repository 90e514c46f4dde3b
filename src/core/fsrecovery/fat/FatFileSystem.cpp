// FAT12, FAT16 and FAT32 as a FileSystem.
#include "fsrecovery/EngineFileSystem.h"
#include "fsrecovery/fat/FatDirectories.h"
#include "fsrecovery/fat/FatExtents.h"
#include "fsrecovery/fat/FatNames.h"
#include "storage/BootSector.h"
#include "storage/DirectReader.h"

namespace vantorell {
namespace {

// The FsEntry key carries a directory's or file's first cluster, with 0 for the root. list hands
// it to ReadFatDirectory, and extents hands it to FatFileExtents.
class FatFileSystem final : public EngineFileSystem {
public:
    using EngineFileSystem::EngineFileSystem;

    // Key 0 is what ReadFatDirectory reads as the root directory.
    [[nodiscard]] FsEntry root() const override {
        FsEntry entry;
        entry.folder = true;
        return entry;
    }

    std::vector<FsEntry> list(const FsEntry& folder, std::stop_token stop) override {
        std::vector<FsEntry> entries;
        for (const FatDirItem& item : ReadFatDirectory(state_, folder.key, stop)) {
            const bool isFolder = item.entry.isDirectory();
            // Folders are always listed; other items appear only when IsListedFatFile accepts
            // them, so plain volume labels drop out.
            if (!isFolder && !IsListedFatFile(item)) continue;
            FsEntry entry;
            entry.name = item.name;
            entry.shortName = item.shortName;
            // Folders are given size 0 whatever their entry holds.
            entry.size = isFolder ? 0 : item.entry.size;
            entry.date = FormatFatDate(item.entry.date);
            entry.time = FormatFatTime(item.entry.time);
            entry.attributes = item.entry.attributes;
            entry.folder = isFolder;
            entry.deleted = item.deleted;
            entry.key = item.firstCluster;
            entries.push_back(std::move(entry));
        }
        return entries;
    }

    ExtentList extents(const FsEntry& file, std::stop_token) override {
        DirectReader reader;
        // Each call opens its own reader. A device that cannot be opened yields no extents.
        if (!reader.open(state_.deviceMap, state_.devicePath)) return {};
        // The deleted flag changes the plan: a deleted file accepts only an exact chain, else free
        // clusters.
        return FatFileExtents(reader, params(), file.key, file.size, file.deleted).extents;
    }
};

}  // namespace

std::unique_ptr<FileSystem> OpenFatFileSystem(const Volume& volume, std::stop_token) {
    return std::make_unique<FatFileSystem>(volume);
}

}  // namespace vantorell
