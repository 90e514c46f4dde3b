#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <ostream>
#include <stop_token>
#include <thread>

#include "Commands.h"
#include "Interrupt.h"
#include "Targets.h"
#include "TerminalProgressBar.h"
#include "common/Progress.h"
#include "common/Text.h"
#include "fsrecovery/BasicSearch.h"
#include "fsrecovery/FatDirectories.h"
#include "fsrecovery/FatNames.h"
#include "fsrecovery/FatRecords.h"
#include "fsrecovery/ResultTree.h"
#include "fsrecovery/ntfs/FileTimeText.h"
#include "fsrecovery/ntfs/MftRecord.h"
#include "fsrecovery/ntfs/NtfsFolderListing.h"
#include "output/FileTypes.h"
#include "output/RecoveryLog.h"
#include "storage/SectorReader.h"

namespace vantorell::cli {
namespace {

bool IsFat(const std::string& fsName) { return fsName == "FAT12" || fsName == "FAT16" || fsName == "FAT32"; }

class BasicCommand final : public Command {
public:
    const char* name() const override { return "basic"; }
    const char* description() const override { return "Basic Search: rebuild the folder tree of a partition"; }
    void define(CLI::App& sub) override {
        sub.add_option("target", target_, "disk:N, disk:N/partition:K or drive:E:")->required();
        sub.add_option("--save-log", saveLog_, "Save the recovery log (.KDX) of the results");
    }

    int run(CliContext& context) override {
        auto resolved = ResolveTarget(context, target_, kModeBasicSearch);
        if (!resolved) {
            context.err << resolved.error().message << '\n';
            return kExitFailure;
        }
        AppState& state = context.state;
        if (state.target.fsName.empty() || state.target.fsName == "Unknown")
            state.target.fsName = FileSystemAtTargetStart(state);
        context.err << "Validating Partition ..." << '\n';

        ResultTree tree;
        TerminalProgressBar progress(context.err);
        std::stop_source stop;
        {
            // Ctrl-C asks the scan to stop; the folders found so far are placed.
            InterruptWatcher interrupt([&stop] { stop.request_stop(); });
            RunBasicSearch(state, tree, progress, context.prompt, stop.get_token());
        }
        progress.finish();
        if (stop.stop_requested()) context.err << "Stopped: the folders found so far are shown." << '\n';
        print(context, tree);
        if (!saveLog_.empty() && !SaveRecoveryLog(state, tree, kModeBasicSearch, saveLog_, context.prompt)) {
            context.err << "Cannot write the recovery log " << saveLog_ << '\n';
            return kExitFailure;
        }
        return kExitDone;
    }

private:
    void print(CliContext& context, const ResultTree& tree) {
        AppState& state = context.state;
        const bool fat = IsFat(state.target.fsName);
        const bool ntfs = state.target.fsName == "NTFS";
        nlohmann::json folders = nlohmann::json::array();
        std::uint64_t folderCount = 0, fileCount = 0, deletedFiles = 0, deletedFolders = 0;
        // Depth first in tree order, with a stack of its own instead of
        // recursion: a damaged card may give a very deep chain of folders.
        std::vector<std::pair<TreeItemId, std::string>> pending;
        std::function<void(TreeItemId)> walk = [&](TreeItemId item) {
            const TreeItem entry = tree.item(item);
            const auto node = tree.nodeOf(item);
            // Root is key 0 on FAT volumes and record 5 on NTFS volumes.
            const std::uint64_t key = node ? node->key : (ntfs ? kMftRootRecord : 0);
            const bool deleted = entry.deleted;
            ++folderCount;
            if (deleted) ++deletedFolders;
            const std::string path = pending.back().second;
            pending.pop_back();
            nlohmann::json files = nlohmann::json::array();
            if (!context.options.json) context.out << path << (deleted ? "  [deleted]" : "") << '\n';
            if (fat) {
                for (const FatFileEntry& file : ListFatFolderFiles(state, key)) {
                    ++fileCount;
                    if (file.deleted) ++deletedFiles;
                    const std::string type = FileTypeDescriptionOf(file.name);
                    const std::string date = FormatFatDate(file.date);
                    const std::string time = FormatFatTime(file.time);
                    if (context.options.json) {
                        files.push_back({{"name", file.name}, {"size", file.size}, {"date", date}, {"time", time},
                                         {"type", type}, {"deleted", file.deleted},
                                         {"firstCluster", file.firstCluster}});
                    } else {
                        context.out << "    " << file.name << "  |  " << type << "  |  " << file.size << "  |  "
                                    << date << "  |  " << time << (file.deleted ? "  |  deleted" : "") << '\n';
                    }
                }
            }
            if (ntfs) {
                for (const NtfsFileEntry& file : ListNtfsFolderFiles(state, key)) {
                    ++fileCount;
                    if (file.deleted) ++deletedFiles;
                    const std::string type = FileTypeDescriptionOf(file.name);
                    const std::string date = FormatFileTimeDate(file.creationTime);
                    const std::string time = FormatFileTimeTime(file.creationTime);
                    if (context.options.json) {
                        files.push_back({{"name", file.name}, {"size", file.size}, {"date", date}, {"time", time},
                                         {"type", type}, {"deleted", file.deleted},
                                         {"recordSector", file.recordSector}});
                    } else {
                        context.out << "    " << file.name << "  |  " << type << "  |  " << file.size << "  |  "
                                    << date << "  |  " << time << (file.deleted ? "  |  deleted" : "") << '\n';
                    }
                }
            }
            if (context.options.json) {
                folders.push_back({{"path", path}, {"name", entry.text}, {"key", key},
                                   {"parentKey", node ? node->parentKey : 0}, {"deleted", deleted},
                                   {"files", files}});
            }
            const auto children = tree.children(item);
            for (auto child = children.rbegin(); child != children.rend(); ++child)
                pending.emplace_back(*child, path + "/" + tree.text(*child));
        };
        const auto tops = tree.topLevelItems();
        for (auto top = tops.rbegin(); top != tops.rend(); ++top) pending.emplace_back(*top, tree.text(*top));
        while (!pending.empty()) walk(pending.back().first);

        if (context.options.json) {
            const ScanTarget& t = state.target;
            context.printJson({{"target",
                                {{"disk", t.disk}, {"fsName", t.fsName}, {"modeName", t.modeName},
                                 {"startSector", t.startSector}, {"endSector", t.endSector}}},
                               {"folders", folders},
                               {"counts",
                                {{"folders", folderCount}, {"files", fileCount}, {"deletedFiles", deletedFiles},
                                 {"deletedFolders", deletedFolders}}}});
        } else {
            context.out << "Folders: " << folderCount << " (" << deletedFolders << " deleted), files: " << fileCount
                        << " (" << deletedFiles << " deleted)" << '\n';
        }
    }

    std::string target_;
    std::string saveLog_;
};

}  // namespace

std::unique_ptr<Command> MakeBasicCommand() { return std::make_unique<BasicCommand>(); }

}  // namespace vantorell::cli
