/*
 * Decides which file-system reader lists the current scan's folders, and collects one folder's
 * files into FolderFile records. Each record holds the display date and time, the time in seconds,
 * a location and the file system's own entry. ListedFileSystemOf and ListedFolderKey must agree,
 * because a key means a record on NTFS and a cluster elsewhere. InDeletedFolder walks up the tree
 * so that a file inherits the deletion of any folder above it.
 */
#include "output/FolderFiles.h"

#include "fsrecovery/exfat/ExfatRecords.h"
#include "fsrecovery/fat/FatNames.h"
#include "fsrecovery/RecoveryTables.h"
#include "fsrecovery/ScanContext.h"
#include "fsrecovery/ntfs/FileTimeText.h"
#include "fsrecovery/ntfs/MftRecord.h"
#include "fsrecovery/exfat/ExfatFolders.h"
#include "output/FileTimes.h"

namespace vantorell {

FsKind ListedFileSystemOf(const ScanContext& state) {
    // NTFS wins when either the current parameters or the scan target say so, even if the other
    // names a different kind.
    if (state.currentParams.kind() == FsKind::Ntfs || state.target.kind() == FsKind::Ntfs) return FsKind::Ntfs;
    if (IsExfatVolume(state.currentParams)) return FsKind::Exfat;
    // Any kind that is neither NTFS, exFAT nor FAT falls back to FAT32.
    return IsFat(state.currentParams.kind()) ? state.currentParams.kind() : FsKind::Fat32;
}

std::uint64_t ListedFolderKey(const ScanContext& state, const ResultTree& tree, TreeItemId item) {
    // The first item is the root. An item that has no node also gives 0, the same key as a
    // non-NTFS root.
    if (item == tree.firstItem()) return ListedFileSystemOf(state) == FsKind::Ntfs ? kMftRootRecord : 0;
    const auto node = tree.nodeOf(item);
    return node ? node->key : 0;
}

bool InDeletedFolder(const ResultTree& tree, TreeItemId item) {
    // The guard limits the walk to the tree's item count, so a cycle among parents cannot loop
    // forever.
    std::size_t guard = tree.itemCount();
    for (TreeItemId current = item; tree.valid(current) && guard-- > 0; current = tree.parent(current)) {
        // Both the item's own flag and its node's flag count as deleted.
        if (tree.item(current).deleted) return true;
        if (const auto node = tree.nodeOf(current); node && node->deleted) return true;
    }
    return false;
}

std::vector<FolderFile> ListFolderFiles(ScanContext& state, const ResultTree& tree, TreeItemId item,
                                        std::uint64_t key, std::stop_token stop) {
    std::vector<FolderFile> files;
    // Deleting a folder deletes its files, whatever their own entries say.
    const bool folderDeleted = InDeletedFolder(tree, item);
    switch (ListedFileSystemOf(state)) {
        case FsKind::Ntfs:
            for (NtfsFileEntry& file : ListNtfsFolderFiles(state, key, stop)) {
                // The texts and times are taken from the entry before the entry itself is moved
                // into the variant. Moving it first would leave them reading a moved-from object.
                FolderFile listed{file.name,
                                  file.size,
                                  file.deleted || folderDeleted,
                                  FormatFileTimeDate(file.modifiedTime),
                                  FormatFileTimeTime(file.modifiedTime),
                                  FileTimeToUnix(file.modifiedTime),
                                  file.recordSector,
                                  {}};
                listed.entry = std::move(file);
                files.push_back(std::move(listed));
            }
            break;
        case FsKind::Exfat: {
            // exFAT finds the folder by its layout rather than by key, so key is not used here. An
            // item without a layout lists no files.
            const auto layout = ExfatFolderLayout(state.currentParams, tree, item);
            if (!layout) break;
            for (ExfatFileEntry& file :
                 ListExfatFiles(state.deviceMap, state.devicePath, state.currentParams, *layout, stop)) {
                FolderFile listed{file.name,
                                  file.size,
                                  file.deleted || folderDeleted,
                                  FormatExfatDate(file.modified),
                                  FormatExfatTime(file.modified),
                                  ExfatToUnix(file.modified),
                                  file.stream.firstCluster,
                                  {}};
                listed.entry = std::move(file);
                files.push_back(std::move(listed));
            }
            break;
        }
        default:
            // The default case covers every FAT kind and anything ListedFileSystemOf maps to
            // FAT32.
            if (key == kMiscFolderKey) break;  // its files are not listed on FAT
            for (FatFileEntry& file : ListFatFolderFiles(state, key, stop)) {
                FolderFile listed{file.name,
                                  file.size,
                                  file.deleted || folderDeleted,
                                  FormatFatDate(file.date),
                                  FormatFatTime(file.time),
                                  FatToUnix(file.date, file.time),
                                  file.firstCluster,
                                  {}};
                listed.entry = std::move(file);
                files.push_back(std::move(listed));
            }
            break;
    }
    return files;
}

}  // namespace vantorell
