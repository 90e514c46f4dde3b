/*
 * Implements the "basic" command. It checks the filter and target, runs Basic Search through
 * RunSearchOn, and walks the rebuilt folder tree. Each folder's files are listed as text lines or
 * JSON records, with per-file times added from the file system's own entries, and then summary
 * counts follow. The recovery log is saved last if asked for. The exit code tells an interrupted
 * scan or listing, a failed log save, or sectors that could not be read apart from a complete run.
 */
#include <functional>
#include <ostream>

#include "CliOutput.h"
#include "Commands.h"
#include "FileFilter.h"
#include "Interrupt.h"
#include "SearchRun.h"
#include "Targets.h"
#include "common/Text.h"
#include "common/FileTypes.h"
#include "fsrecovery/ntfs/MftRecordReader.h"
#include "output/FileTimes.h"
#include "output/FolderFiles.h"
#include "output/RecoveryLog.h"

namespace vantorell::cli {
namespace {

// "modified", "created" and "accessed" of a listed file, as far as its file
// system keeps them: FAT and exFAT in local time (FAT's access time is a day),
// NTFS in UTC from the file's record.
void AddFileTimes(ScanContext& state, const FolderFile& file, nlohmann::json& record) {
    const auto put = [&](const char* key, const std::string& value) {
        if (!value.empty()) record[key] = value;
    };
    // A missing time gives an empty string, which put skips, so that key is left out of the record
    // rather than written empty.
    const auto utc = [](std::optional<std::int64_t> seconds) {
        return seconds ? IsoUtc(static_cast<std::time_t>(*seconds)) : std::string();
    };
    if (const auto* fat = std::get_if<FatFileEntry>(&file.entry)) {
        put("modified", FatIso(fat->date, fat->time));
        put("created", FatIso(fat->createdDate, fat->createdTime));
        // The access date is decoded with a zero time and cut to its first ten characters, since
        // FAT keeps no time of day for it.
        put("accessed", FatIso(fat->accessedDate, 0).substr(0, 10));
    } else if (const auto* exfat = std::get_if<ExfatFileEntry>(&file.entry)) {
        put("modified", utc(file.modified));
        // exFAT packs a timestamp as date in the high 16 bits and time in the low 16, so
        // 0x58A45280 splits into date 0x58A4 and time 0x5280 for the same decoder FAT uses.
        const auto local = [](std::uint32_t packed) {
            return FatIso(static_cast<std::uint16_t>(packed >> 16), static_cast<std::uint16_t>(packed & 0xFFFF));
        };
        put("created", local(exfat->created));
        put("accessed", local(exfat->accessed));
    } else if (const auto* ntfs = std::get_if<NtfsFileEntry>(&file.entry)) {
        // If the record's times cannot be read, "modified" falls back to the listing's own value
        // and "created" and "accessed" are left out.
        const auto times = ReadNtfsTimes(state, ntfs->recordSector);
        put("modified", utc(times ? FileTimeToUnix(times->modified) : file.modified));
        if (times) {
            put("created", utc(FileTimeToUnix(times->created)));
            put("accessed", utc(FileTimeToUnix(times->accessed)));
        }
    }
}

class BasicCommand final : public Command {
public:
    const char* name() const override { return "basic"; }
    const char* description() const override { return "Basic Search: rebuild the folder tree of a partition"; }
    void define(CLI::App& sub) override {
        sub.add_option("target", target_, kTargetHelp);
        sub.add_option("--save-log", saveLog_, "Save the recovery log (.KDX) of the results");
        filter_.define(sub);
        sub.footer(ExamplesFooter({
            "vantorell basic card.img",
            "vantorell basic card.img/partition:2 --deleted-only --types jpg,png",
            "vantorell basic /dev/sdb1",
            "vantorell --json basic card.img --newer 2024-05-01 > listing.json",
        }) + "\nA disk whose table holds one partition is read as that partition; with several, name one\n"
             "(--whole-disk reads the bare disk)." + "\nThe folder paths it prints (Root/DCIM/Camera) are what `extract --select` takes.\n");
    }

    int run(CliContext& context) override {
        // A malformed filter is a usage error reported before any target is opened or searched.
        if (auto parsed = filter_.parse(); !parsed) return ReportError(context, kExitUsage, parsed.error().message);
        if (const auto failed = TakeOnlyAttachedImage(context, target_)) return *failed;
        // Ctrl-C ends the scan (the folders found so far are shown) or the listing.
        CommandStop stop;
        SearchRun search;
        // An exit code comes back only when the search could not run; otherwise `search` holds the
        // tree, the outcome and whether Ctrl-C cut the scan.
        if (auto failed = RunSearchOn(context, target_, search, stop.token())) return *failed;
        if (search.interrupted) context.err << "Interrupted: the folders found so far are shown." << '\n';
        print(context, search.tree, search.interrupted, search.outcome, stop.token());
        // Here the scan finished but Ctrl-C came during the listing, so the command ends before
        // saving any log.
        if (!search.interrupted && stop.requested()) {
            context.err << "Interrupted: the listing is cut short." << '\n';
            return kExitInterrupted;
        }
        // An interrupted scan still reaches this point, so the log of a partial tree is saved
        // before kExitInterrupted is returned.
        if (!saveLog_.empty() &&
            !SaveRecoveryLog(context.state, search.tree, kModeBasicSearch, saveLog_, context.prompt))
            return ReportError(context, kExitFailure, "Cannot write the recovery log " + saveLog_);
        if (search.interrupted) return kExitInterrupted;
        // A complete run with unreadable sectors is reported as incomplete rather than done.
        return search.outcome.unreadable.empty() ? kExitDone : kExitIncomplete;
    }

private:
    void print(CliContext& context, const ResultTree& tree, bool interrupted, const BasicSearchOutcome& outcome,
               std::stop_token stop) {
        const UnreadableSectors& unreadable = outcome.unreadable;
        AppState& state = context.state;
        const bool json = context.jsonOutput();
        const bool filtered = filter_.active();
        nlohmann::json folders = nlohmann::json::array();
        std::uint64_t folderCount = 0, fileCount = 0, deletedFiles = 0, deletedFolders = 0, matching = 0;
        auto childPath = [&tree](const std::string& path, TreeItemId child) { return path + "/" + tree.text(child); };
        // The walk builds each folder's path from its parent's, e.g. "Root" and child "DCIM" give
        // "Root/DCIM". Returning true continues it; the stop token can end it early.
        WalkFolders(tree, childPath, [&](const FolderStep& step) {
            const TreeItemId item = step.item;
            const TreeItem entry = tree.item(item);
            const auto node = tree.nodeOf(item);
            const std::uint64_t key = ListedFolderKey(state, tree, item);
            // A folder inside a deleted one is deleted with it.
            const bool folderDeleted = InDeletedFolder(tree, item);
            ++folderCount;
            if (folderDeleted) ++deletedFolders;
            const std::string& path = step.path;
            nlohmann::json files = nlohmann::json::array();
            std::vector<std::string> lines;
            // Totals count every file; the filter only decides which are shown and counted as
            // matching.
            for (const FolderFile& file : ListFolderFiles(state, tree, item, key)) {
                ++fileCount;
                if (file.deleted) ++deletedFiles;
                if (!filter_.matches(file.name, file.size, file.deleted, file.modified)) continue;
                ++matching;
                const std::string type = FileTypeDescriptionOf(file.name);
                if (json) {
                    nlohmann::json record{{"name", file.name}, {"size", file.size}, {"date", file.date},
                                          {"time", file.time}, {"type", type},      {"deleted", file.deleted}};
                    // NTFS files are located by their record's sector, FAT and exFAT files by
                    // their first cluster, so the JSON key names which one it is.
                    record[file.isNtfs() ? "recordSector" : "firstCluster"] =
                        file.location;
                    AddFileTimes(state, file, record);
                    files.push_back(record);
                } else {
                    lines.push_back("    " + file.name + "  |  " + type + "  |  " + std::to_string(file.size) +
                                    "  |  " + file.date + "  |  " + file.time + (file.deleted ? "  |  deleted" : ""));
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
            return true;
        }, stop);

        if (json) {
            const ScanTarget& t = state.target;
            nlohmann::json counts{{"folders", folderCount}, {"files", fileCount}, {"deletedFiles", deletedFiles},
                                  {"deletedFolders", deletedFolders}};
            // "matchingFiles" appears only when a filter is active, so its absence means no
            // filtering was applied.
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
            // Only printed when some sectors could not be read during the search.
            if (!unreadable.empty()) context.out << unreadable.summary() << '\n';
        }
    }

    std::string target_;
    std::string saveLog_;
    FileFilter filter_;
};

}  // namespace

// The command object keeps its parsed options as members, so each call gives a fresh one.
std::unique_ptr<Command> MakeBasicCommand() { return std::make_unique<BasicCommand>(); }

}  // namespace vantorell::cli
