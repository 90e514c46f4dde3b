#include <cctype>
#include <ostream>

#include "CliDriveTree.h"
#include "Commands.h"
#include "common/Text.h"
#include "storage/PartitionRecognition.h"
#include "storage/PartitionSearch.h"

namespace vantorell::cli {
namespace {

// Passes everything on and keeps the messages, so the closing message can
// also go into the JSON output.
class RecordingPrompt final : public Prompt {
public:
    explicit RecordingPrompt(Prompt& inner) : inner_(inner) {}
    void message(const std::string& text) override {
        messages.push_back(text);
        inner_.message(text);
    }
    bool askYesNo(const std::string& text) override { return inner_.askYesNo(text); }
    PromptAnswer choose(const std::string& title, const std::string& text, const std::vector<std::string>& buttons,
                        const std::string& checkBox) override {
        return inner_.choose(title, text, buttons, checkBox);
    }
    std::vector<std::string> messages;

private:
    Prompt& inner_;
};

// Shows the cylinder counter on standard error.
class CylinderProgress final : public ProgressSink {
public:
    explicit CylinderProgress(std::ostream& err, bool quiet) : err_(err), quiet_(quiet) {}
    void totalText(const std::string& text) override { total_ = text; }
    void counterText(const std::string& text) override {
        if (!quiet_ && ++calls_ % 256 == 0) err_ << '\r' << text << total_ << std::flush;
    }
    ~CylinderProgress() override {
        if (!quiet_ && calls_ >= 256) err_ << '\n';
    }

private:
    std::ostream& err_;
    bool quiet_;
    std::string total_;
    std::uint64_t calls_ = 0;
};

class SearchPartitionsCommand final : public Command {
public:
    const char* name() const override { return "search-partitions"; }
    const char* description() const override {
        return "Search a removable disk for lost partitions, or recognise the partitions inside a drive";
    }
    void define(CLI::App& sub) override { sub.add_option("disk", disk_, "disk:N or drive:E:")->required(); }
    int run(CliContext& context) override {
        if (disk_.starts_with("drive:")) return recognise(context);
        const std::string digits = disk_.starts_with("disk:") ? disk_.substr(5) : std::string();
        if (digits.empty() || digits.size() > 2 || digits.find_first_not_of("0123456789") != std::string::npos) {
            context.err << "Unknown disk: " << disk_ << " (use disk:N)\n";
            return kExitUsage;
        }
        const int number = static_cast<int>(ParseInt64(digits));
        DriveTree tree;
        BuildDriveTree(context, tree, kModeBasicSearch);
        const TreeItemId disk = FindDiskItem(tree, number);
        if (disk == kNoTreeItem) {
            context.err << "No removable disk " << disk_ << '\n';
            return kExitFailure;
        }
        RecordingPrompt prompt(context.prompt);
        const auto request = PreparePartitionSearch(context.state, tree, disk, prompt);
        if (!request) return kExitFailure;
        context.state.partitionsFound = 0;
        {
            CylinderProgress progress(context.err, context.options.json);
            PartitionSearchWorker(context.state, tree, *request, std::stop_token{}, progress, prompt);
        }
        const PartitionRow& row = context.state.partitionList[number];
        nlohmann::json partitions = nlohmann::json::array();
        for (TreeItemId id : tree.children(disk)) {
            const auto item = tree.item(id);
            int index = -1;
            for (int i = 0; i < std::min(row.count, kMaxPartitionsPerDisk); ++i)
                if (row.part[i].treeItem == id) index = i;
            if (!item || index < 0) continue;
            const auto& part = row.part[index];
            if (context.options.json) {
                partitions.push_back({{"label", item->text},
                                      {"fs", row.fsName[index]},
                                      {"start", part.startSector},
                                      {"end", part.endSector},
                                      {"found", item->colour.has_value()}});
            } else {
                context.out << item->text << "  " << row.fsName[index] << "  " << part.startSector << "  "
                            << part.endSector << (item->colour ? "  (found)" : "") << '\n';
            }
        }
        if (context.options.json)
            context.printJson({{"disk", number},
                               {"partitions", partitions},
                               {"message", prompt.messages.empty() ? std::string() : prompt.messages.back()}});
        return kExitDone;
    }

private:
    // The recognition inside a logical drive (Deep Search's way for a drive).
    int recognise(CliContext& context) {
        const std::string letter = disk_.substr(6);
        if (letter.size() < 1 || letter.size() > 2 || !std::isalpha(static_cast<unsigned char>(letter[0])) ||
            (letter.size() == 2 && letter[1] != ':')) {
            context.err << "Unknown drive: " << disk_ << " (use drive:E:)\n";
            return kExitUsage;
        }
        DriveTree tree;
        BuildDriveTree(context, tree, kModeDeepSearch);
        const TreeItemId drive = FindDriveItem(tree, static_cast<char>(std::toupper(letter[0])));
        if (drive == kNoTreeItem) {
            context.err << "No removable drive " << disk_ << '\n';
            return kExitFailure;
        }
        RecordingPrompt prompt(context.prompt);
        RecoveryTable recognised = MakeRecognisedTable();
        CylinderProgress progress(context.err, context.options.json);
        const RecognitionResult result = RecognisePartitions(context.state, tree, drive, recognised, progress, prompt);
        nlohmann::json partitions = nlohmann::json::array();
        for (const RecognisedPartition& found : result.added) {
            if (context.options.json) {
                partitions.push_back({{"label", found.itemText},
                                      {"fs", found.fsName},
                                      {"start", found.startSector},
                                      {"end", found.endSector}});
            } else {
                context.out << found.itemText << "  " << found.fsName << "  " << found.startSector << "  "
                            << found.endSector << '\n';
            }
        }
        if (context.options.json)
            context.printJson({{"drive", tree.text(drive)}, {"partitions", partitions}, {"message", result.message}});
        return kExitDone;
    }

    std::string disk_;
};

}  // namespace

std::unique_ptr<Command> MakeSearchPartitionsCommand() { return std::make_unique<SearchPartitionsCommand>(); }

}  // namespace vantorell::cli
