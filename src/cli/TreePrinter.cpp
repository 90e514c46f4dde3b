/*
 * Lists a Deep Search or log result tree folder by folder with the files each folder holds, as
 * text lines or as one JSON document with volumes and counts. PrintResultTree walks the tree and
 * reads each folder with the NTFS, exFAT or FAT reader, all working through the shared AppState.
 * When a VolumeSwitcher applies, it loads the folder's volume into that state before reading and
 * returns to volume row 0 at the end. Totals of folders, files and deleted items are kept across
 * the whole walk.
 */
#include "TreePrinter.h"

#include <ostream>
#include <vector>

#include "common/Text.h"
#include "fsrecovery/fat/FatDirectories.h"
#include "fsrecovery/fat/FatNames.h"
#include "fsrecovery/RecoveryTables.h"
#include "fsrecovery/deep/DeepSearch.h"
#include "fsrecovery/ntfs/FileTimeText.h"
#include "fsrecovery/ntfs/MftRecord.h"
#include "fsrecovery/ntfs/NtfsFolderListing.h"
#include "fsrecovery/exfat/ExfatFolders.h"
#include "output/FileListing.h"
#include "common/FileTypes.h"

namespace vantorell::cli {
namespace {

// Where a folder's volume sits in the volume table and on the disk.
struct VolumeInfo {
    std::size_t number = 0;  // 1-based; 0: none
    std::uint64_t firstSector = 0;
    std::uint64_t cluster0Start = 0;
};

VolumeInfo VolumeOf(const AppState& state, std::uint64_t cluster0Start) {
    const RecoveryTable& volumes = state.tables.volume;
    // Cells hold decimal text, so the value is formatted the same way and compared as a string;
    // when no row matches, the all-zero record is returned, with number 0.
    const std::string wanted = Format("%llu", static_cast<unsigned long long>(cluster0Start));
    for (std::size_t row = 0; row < volumes.rowCount(); ++row) {
        if (volumes.cell(row, boot_col::Cluster0Start) != wanted) continue;
        return {row + 1, ParseUint64(volumes.cell(row, boot_col::Sector)), cluster0Start};
    }
    return {};
}

}  // namespace

void PrintResultTree(CliContext& context, const ResultTree& tree, VolumeSwitcher* volumes) {
    AppState& state = context.state;
    // A Deep Search of every file system: each folder is read with its
    // volume's kind and parameters; "Root" holds the volumes' folders only.
    const bool everyKind = volumes != nullptr && SearchesAllFileSystems(state.target) && volumes->volumeCount() > 0;
    // Starts from the loaded volume or the target; in every-kind mode it is reset per folder from
    // the volume just loaded.
    bool ntfs = state.currentParams.kind() == FsKind::Ntfs || state.target.kind() == FsKind::Ntfs;
    const bool json = context.options.json;
    // Outside every-kind mode, an NTFS target or a switcher with no volumes drops the switcher, so
    // the walk reads everything with the state already loaded.
    if (volumes != nullptr && !everyKind && (ntfs || volumes->volumeCount() == 0)) volumes = nullptr;
    nlohmann::json folders = nlohmann::json::array();
    std::uint64_t folderCount = 0, fileCount = 0, deletedFiles = 0, deletedFolders = 0;

    // Lists one FAT-family folder into files (JSON) or as text lines and bumps the shared
    // counters. An exFAT volume is read through the item's folder layout, and nothing is listed
    // when no layout is found; FAT is read by the folder key.
    auto listFat = [&](std::uint64_t key, TreeItemId item, nlohmann::json& files) {
        if (IsExfatVolume(state.currentParams)) {
            const auto layout = ExfatFolderLayout(state.currentParams, tree, item);
            if (!layout) return;
            for (const ExfatFileEntry& file :
                 ListExfatFiles(state.deviceMap, state.devicePath, state.currentParams, *layout)) {
                ++fileCount;
                if (file.deleted) ++deletedFiles;
                const std::string type = FileTypeDescriptionOf(file.name);
                const std::string date = FormatExfatDate(file.modified);
                const std::string time = FormatExfatTime(file.modified);
                if (json) {
                    files.push_back({{"name", file.name}, {"size", file.size}, {"date", date}, {"time", time},
                                     {"type", type}, {"deleted", file.deleted},
                                     {"firstCluster", file.stream.firstCluster}});
                } else {
                    // Text lines read name | type | size | date | time, with | deleted added for
                    // deleted files; control characters in names are escaped.
                    context.out << "    " << EscapeControls(file.name) << "  |  " << type << "  |  " << file.size << "  |  " << date
                                << "  |  " << time << (file.deleted ? "  |  deleted" : "") << '\n';
                }
            }
            return;
        }
        for (const FatFileEntry& file : ListFatFolderFiles(state, key)) {
            ++fileCount;
            if (file.deleted) ++deletedFiles;
            const std::string type = FileTypeDescriptionOf(file.name);
            const std::string date = FormatFatDate(file.date);
            const std::string time = FormatFatTime(file.time);
            if (json) {
                files.push_back({{"name", file.name}, {"size", file.size}, {"date", date}, {"time", time},
                                 {"type", type}, {"deleted", file.deleted}, {"firstCluster", file.firstCluster}});
            } else {
                context.out << "    " << EscapeControls(file.name) << "  |  " << type << "  |  " << file.size << "  |  " << date
                            << "  |  " << time << (file.deleted ? "  |  deleted" : "") << '\n';
            }
        }
    };

    auto childPath = [&tree](const std::string& path, TreeItemId child) { return path + "/" + tree.text(child); };
    WalkFolders(tree, childPath, [&](const FolderStep& step) {
        const TreeItemId item = step.item;
        const std::string& path = step.path;
        const TreeItem entry = tree.item(item);
        const auto node = tree.nodeOf(item);
        // Only the root has no node. The every-kind root is handled by the first branch below, so
        // the later branches that use node->cluster0Start always see a node.
        const bool isRoot = !node;
        if (everyKind && node) {
            // Each folder is read with its own volume's parameters, so this load must come before
            // the key and the listing below.
            volumes->loadVolumeWithCluster0Start(node->cluster0Start);
            ntfs = state.currentParams.kind() == FsKind::Ntfs;
        }
        // The root has no key of its own: it stands for the MFT root record on NTFS and for key 0
        // on FAT.
        const std::uint64_t key = node ? node->key : (ntfs ? kMftRootRecord : 0);
        ++folderCount;
        if (entry.deleted) ++deletedFolders;
        if (!json) context.out << EscapeControls(path) << (entry.deleted ? "  [deleted]" : "") << '\n';
        nlohmann::json files = nlohmann::json::array();
        nlohmann::json volume;
        if (everyKind && isRoot) {
            // The volumes' folders only.
        } else if (ntfs) {
            if (everyKind) {
                const VolumeInfo info = VolumeOf(state, node->cluster0Start);
                volume = {{"number", info.number}, {"firstSector", info.firstSector},
                          {"cluster0Start", node->cluster0Start}};
            }
            for (const NtfsFileEntry& file : ListNtfsFolderFiles(state, key)) {
                ++fileCount;
                if (file.deleted) ++deletedFiles;
                const std::string type = FileTypeDescriptionOf(file.name);
                const std::string date = FormatFileTimeDate(file.modifiedTime);
                const std::string time = FormatFileTimeTime(file.modifiedTime);
                if (json) {
                    files.push_back({{"name", file.name}, {"size", file.size}, {"date", date}, {"time", time},
                                     {"type", type}, {"deleted", file.deleted},
                                     {"recordSector", file.recordSector}});
                } else {
                    context.out << "    " << EscapeControls(file.name) << "  |  " << type << "  |  " << file.size
                                << "  |  " << date << "  |  " << time << (file.deleted ? "  |  deleted" : "") << '\n';
                }
            }
        } else if (volumes != nullptr && isRoot) {
            // "Root" holds the root files of every volume.
            for (std::size_t row = 0; row < volumes->volumeCount(); ++row) {
                // Each volume row is loaded in turn and its key-0 folder listed, so Root gathers
                // every volume's root files.
                volumes->loadVolumeRow(row);
                listFat(0, item, files);
            }
            // Leaves the state on volume row 0 after the loop.
            volumes->loadVolumeRow(0);
        } else if (volumes != nullptr) {
            volumes->loadVolumeWithCluster0Start(node->cluster0Start);
            const VolumeInfo info = VolumeOf(state, node->cluster0Start);
            volume = {{"number", info.number}, {"firstSector", info.firstSector},
                      {"cluster0Start", node->cluster0Start}};
            // Folders keyed kMiscFolderKey are printed and counted but list no files here; in the
            // single-volume branch below, only the root is exempt from that rule.
            if (key != kMiscFolderKey) listFat(key, item, files);
        } else if (key != kMiscFolderKey || isRoot) {
            listFat(key, item, files);
        }
        if (json) {
            // parentKey is 0 for the root, which has no node.
            nlohmann::json folder{{"path", path}, {"name", entry.text}, {"key", key},
                                  {"parentKey", node ? node->parentKey : 0}, {"deleted", entry.deleted},
                                  {"files", files}};
            // Only folders read in every-kind or multi-volume mode carry a volume object, because
            // only those branches fill it in.
            if (!volume.is_null()) folder["volume"] = volume;
            folders.push_back(std::move(folder));
        }
        return true;
    });
    // Whatever volume the walk loaded last, the state ends on row 0 of the volume table.
    if (volumes != nullptr) volumes->loadVolumeRow(0);

    if (json) {
        const ScanTarget& t = state.target;
        nlohmann::json volumeList = nlohmann::json::array();
        const RecoveryTable& table = state.tables.volume;
        // Every volume table row is reported, numbered from 1 as in VolumeOf, with its numeric
        // cells parsed back from text.
        for (std::size_t row = 0; row < table.rowCount(); ++row) {
            volumeList.push_back({{"number", row + 1},
                                  {"firstSector", ParseUint64(table.cell(row, boot_col::Sector))},
                                  {"cluster0Start", ParseUint64(table.cell(row, boot_col::Cluster0Start))},
                                  {"sectorsPerCluster", ParseUint64(table.cell(row, boot_col::Spc))},
                                  {"fsName", table.cell(row, boot_col::PartType)}});
            if (everyKind) {
                // The folder that holds the volume's tree.
                for (const TreeItemId top : tree.children(tree.firstItem())) {
                    const auto node = tree.nodeOf(top);
                    if (node && node->cluster0Start == ParseUint64(table.cell(row, boot_col::Cluster0Start))) {
                        volumeList.back()["folder"] = tree.text(top);
                        break;
                    }
                }
            }
        }
        context.printJson({{"target",
                            {{"disk", t.disk}, {"fsName", t.fsName}, {"modeName", t.modeName},
                             {"startSector", t.startSector}, {"endSector", t.endSector}}},
                           {"volumes", volumeList},
                           {"folders", folders},
                           {"counts",
                            {{"folders", folderCount}, {"files", fileCount}, {"deletedFiles", deletedFiles},
                             {"deletedFolders", deletedFolders}}}});
    } else {
        // Text mode ends with one summary line, for example "Folders: 12 (2 deleted), files: 40 (5
        // deleted)".
        context.out << "Folders: " << folderCount << " (" << deletedFolders << " deleted), files: " << fileCount
                    << " (" << deletedFiles << " deleted)" << '\n';
    }
}

}  // namespace vantorell::cli
