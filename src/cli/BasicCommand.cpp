#include <functional>
#include <ostream>

#include "CliOutput.h"
#include "Commands.h"
#include "FileFilter.h"
#include "SearchRun.h"
#include "common/Text.h"
#include "fsrecovery/FatDirectories.h"
#include "fsrecovery/FatNames.h"
#include "fsrecovery/FatRecords.h"
#include "fsrecovery/ntfs/FileTimeText.h"
#include "fsrecovery/ntfs/MftRecord.h"
#include "fsrecovery/ntfs/NtfsFolderListing.h"
#include "output/ExfatListing.h"
#include "output/FileTimes.h"
#include "common/FileTypes.h"
#include "output/RecoveryLog.h"

namespace vantorell::cli {
namespace {

class BasicCommand final : public Command {
public:
    const char* name() const override { return "basic"; }
    const char* description() const override { return "Basic Search: rebuild the folder tree of a partition"; }
    void define(CLI::App& sub) override {
        sub.add_option("target", target_, "disk:N, disk:N/partition:K, drive:E:, a /dev path or an image file")
            ->required();
        sub.add_option("--save-log", saveLog_, "Save the recovery log (.KDX) of the results");
        filter_.define(sub);
        sub.footer(ExamplesFooter({
            "vantorell --image card.img basic disk:0/partition:1",
            "vantorell basic /dev/sdb1 --deleted-only --types jpg,png",
            "vantorell --json basic drive:E: --newer 2024-05-01 > listing.json",
        }) + "\nThe folder paths it prints (Root/DCIM/Camera) are what `extract --select` takes.\n");
    }

    int run(CliContext& context) override {
        if (auto parsed = filter_.parse(); !parsed) return ReportError(context, kExitUsage, parsed.error().message);
        SearchRun search;
        if (auto failed = RunSearchOn(context, target_, search)) return *failed;
        if (search.interrupted) context.err << "Interrupted: the folders found so far are shown." << '\n';
        print(context, search.tree, search.interrupted, search.outcome);
        if (!saveLog_.empty() &&
            !SaveRecoveryLog(context.state, search.tree, kModeBasicSearch, saveLog_, context.prompt))
            return ReportError(context, kExitFailure, "Cannot write the recovery log " + saveLog_);
        return search.interrupted ? kExitInterrupted : kExitDone;
    }

private:
    void print(CliContext& context, const ResultTree& tree, bool interrupted, const BasicSearchOutcome& outcome) {
        const UnreadableSectors& unreadable = outcome.unreadable;
        AppState& state = context.state;
        const bool json = context.jsonOutput();
        const bool fat = IsFat(state.target.kind());
        const bool ntfs = state.target.kind() == FsKind::Ntfs;
        const bool exfat = IsExfatVolume(state.currentParams);
        const bool filtered = filter_.active();
        nlohmann::json folders = nlohmann::json::array();
        std::uint64_t folderCount = 0, fileCount = 0, deletedFiles = 0, deletedFolders = 0, matching = 0;
        // Depth first in tree order, with a stack of its own instead of
        // recursion: a damaged card may give a very deep chain of folders.
        std::vector<std::pair<TreeItemId, std::string>> pending;
        std::function<void(TreeItemId)> walk = [&](TreeItemId item) {
            const TreeItem entry = tree.item(item);
            const auto node = tree.nodeOf(item);
            // Root is key 0 on FAT volumes and record 5 on NTFS volumes.
            const std::uint64_t key = node ? node->key : (ntfs ? kMftRootRecord : 0);
            const bool folderDeleted = entry.deleted;
            ++folderCount;
            if (folderDeleted) ++deletedFolders;
            const std::string path = pending.back().second;
            pending.pop_back();
            nlohmann::json files = nlohmann::json::array();
            std::vector<std::string> lines;
            // One file of a FAT or exFAT folder; `modifiedIso` the JSON date.
            auto clusterFile = [&](const std::string& name, std::uint64_t size, bool deleted,
                                   std::optional<std::int64_t> modified, const std::string& modifiedIso,
                                   const std::string& date, const std::string& time, std::uint64_t firstCluster) {
                ++fileCount;
                if (deleted) ++deletedFiles;
                if (!filter_.matches(name, size, deleted, modified)) return;
                ++matching;
                const std::string type = FileTypeDescriptionOf(name);
                if (json) {
                    nlohmann::json record{{"name", name}, {"size", size},       {"date", date},
                                          {"time", time}, {"type", type},       {"deleted", deleted},
                                          {"firstCluster", firstCluster}};
                    if (!modifiedIso.empty()) record["modified"] = modifiedIso;
                    files.push_back(record);
                } else {
                    lines.push_back("    " + name + "  |  " + type + "  |  " + std::to_string(size) + "  |  " + date +
                                    "  |  " + time + (deleted ? "  |  deleted" : ""));
                }
            };
            if (fat) {
                for (const FatFileEntry& file : ListFatFolderFiles(state, key))
                    clusterFile(file.name, file.size, file.deleted, FatToUnix(file.date, file.time),
                                FatIso(file.date, file.time), FormatFatDate(file.date), FormatFatTime(file.time),
                                file.firstCluster);
            }
            const auto layout = exfat ? ExfatFolderLayout(state.currentParams, tree, item) : std::nullopt;
            if (layout) {
                for (const ExfatFileEntry& file :
                     ListExfatFiles(state.deviceMap, state.devicePath, state.currentParams, *layout)) {
                    const auto modified = ExfatToUnix(file.modified);
                    clusterFile(file.name, file.size, file.deleted, modified,
                                modified ? IsoUtc(static_cast<std::time_t>(*modified)) : std::string(),
                                FormatExfatDate(file.modified), FormatExfatTime(file.modified),
                                file.stream.firstCluster);
                }
            }
            if (ntfs) {
                for (const NtfsFileEntry& file : ListNtfsFolderFiles(state, key)) {
                    ++fileCount;
                    if (file.deleted) ++deletedFiles;
                    const auto created = FileTimeToUnix(file.creationTime);
                    if (!filter_.matches(file.name, file.size, file.deleted, created)) continue;
                    ++matching;
                    const std::string type = FileTypeDescriptionOf(file.name);
                    const std::string date = FormatFileTimeDate(file.creationTime);
                    const std::string time = FormatFileTimeTime(file.creationTime);
                    if (json) {
                        nlohmann::json record{{"name", file.name},     {"size", file.size},
                                              {"date", date},          {"time", time},
                                              {"type", type},          {"deleted", file.deleted},
                                              {"recordSector", file.recordSector}};
                        if (created) record["created"] = IsoUtc(static_cast<std::time_t>(*created));
                        files.push_back(record);
                    } else {
                        lines.push_back("    " + file.name + "  |  " + type + "  |  " + std::to_string(file.size) +
                                        "  |  " + date + "  |  " + time + (file.deleted ? "  |  deleted" : ""));
                    }
                }
            }
            // With a filter, only the folders that hold a matching file.
            const bool shown = !filtered || !lines.empty() || !files.empty();
            if (shown && json) {
                folders.push_back({{"path", path}, {"name", entry.text}, {"key", key},
                                   {"parentKey", node ? node->parentKey : 0}, {"deleted", folderDeleted},
                                   {"files", files}});
            } else if (shown) {
                context.out << path << (folderDeleted ? "  [deleted]" : "") << '\n';
                for (const auto& line : lines) context.out << line << '\n';
            }
            const auto children = tree.children(item);
            for (auto child = children.rbegin(); child != children.rend(); ++child)
                pending.emplace_back(*child, path + "/" + tree.text(*child));
        };
        const auto tops = tree.topLevelItems();
        for (auto top = tops.rbegin(); top != tops.rend(); ++top) pending.emplace_back(*top, tree.text(*top));
        while (!pending.empty()) walk(pending.back().first);

        if (json) {
            const ScanTarget& t = state.target;
            nlohmann::json counts{{"folders", folderCount}, {"files", fileCount}, {"deletedFiles", deletedFiles},
                                  {"deletedFolders", deletedFolders}};
            if (filtered) counts["matchingFiles"] = matching;
            context.printJson({{"target",
                                {{"name", target_}, {"disk", t.disk}, {"fsName", t.fsName}, {"modeName", t.modeName},
                                 {"startSector", t.startSector}, {"endSector", t.endSector}}},
                               {"filter", filter_.describe()},
                               {"interrupted", interrupted},
                               {"folders", folders},
                               {"counts", counts},
                               {"unreadableSectors", UnreadableJson(unreadable)},
                               {"damagedRecordsSkipped", outcome.tornRecords}});
        } else {
            context.out << "Folders: " << folderCount << " (" << deletedFolders << " deleted), files: " << fileCount
                        << " (" << deletedFiles << " deleted)";
            if (filtered) context.out << ", matching " << filter_.describe() << ": " << matching;
            context.out << '\n';
            if (!unreadable.empty()) context.out << unreadable.summary() << '\n';
        }
    }

    std::string target_;
    std::string saveLog_;
    FileFilter filter_;
};

}  // namespace

std::unique_ptr<Command> MakeBasicCommand() { return std::make_unique<BasicCommand>(); }

}  // namespace vantorell::cli
