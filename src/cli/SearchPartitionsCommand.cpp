/*
 * Implements the search-partitions command, which takes one of two paths chosen by the canonical
 * target name. For disk:N it runs the partition search over the whole disk, then lists those tree
 * children of the disk that match a slot in the disk's partition row. For drive:E: it recognises
 * partitions inside a logical drive and lists the ones that were added. Both paths wrap the
 * context's prompt in RecordingPrompt, so the last message shown can go into the JSON output, and
 * both show progress on standard error through a ProgressReporter and ScanProgress pair. Ctrl-C
 * ends the disk search; the partitions found so far are still listed, with the interrupted exit
 * code.
 */
#include <cctype>
#include <ostream>

#include "CliDriveTree.h"
#include "CliOutput.h"
#include "Commands.h"
#include "Interrupt.h"
#include "ProgressReporter.h"
#include "Targets.h"
#include "TerminalPrompt.h"
#include "common/Text.h"
#include "storage/PartitionRecognition.h"
#include "storage/PartitionSearch.h"

namespace vantorell::cli {
namespace {

// Passes everything on and keeps the messages, so the closing message can
// also go into the JSON output.
class RecordingPrompt final : public Prompt {
public:
    // Holds a reference, so the wrapped prompt must outlive this object.
    explicit RecordingPrompt(Prompt& inner) : inner_(inner) {}
    void message(const std::string& text) override {
        // The recorded copy is reworded by CommandLineWording, while the inner prompt still gets
        // the text as given.
        messages.push_back(CommandLineWording(text));
        inner_.message(text);
    }
    // Questions and choices pass through without being recorded, so only plain messages can reach
    // the JSON.
    bool askYesNo(const std::string& text) override { return inner_.askYesNo(text); }
    PromptAnswer choose(const std::string& title, const std::string& text, const std::vector<std::string>& buttons,
                        const std::string& checkBox) override {
        return inner_.choose(title, text, buttons, checkBox);
    }
    // run reads only the last entry, as the closing message.
    std::vector<std::string> messages;

private:
    Prompt& inner_;
};

class SearchPartitionsCommand final : public Command {
public:
    const char* name() const override { return "search-partitions"; }
    const char* description() const override {
        return "Search a removable disk for lost partitions, or recognise the partitions inside a drive";
    }
    void define(CLI::App& sub) override {
        // The disk is optional: an empty value is filled in run from the one attached image or
        // volume.
        sub.add_option("disk", given_,
                       "A disk (/dev/sdb, an image file, disk:N) or a logical drive (drive:E:); "
                       "none: the one image attached with --image");
        sub.footer(ExamplesFooter({"vantorell search-partitions wiped-card.img",
                                   "vantorell search-partitions /dev/sdb",
                                   "vantorell --json search-partitions wiped-card.img"}));
    }
    int run(CliContext& context) override {
        // A returned code means no target could be taken. Otherwise given_ now holds a name.
        if (const auto failed = TakeOnlyAttachedImage(context, given_)) return *failed;
        // Paths become disk:N style names here, which may attach an image or node as the next
        // disk.
        auto canonical = CanonicalTargetName(context, given_);
        if (!canonical) return ReportError(context, kExitUsage, canonical.error().message);
        disk_ = *canonical;
        if (disk_.starts_with("drive:")) return recognise(context);
        // Only "disk:" followed by one or two digits is a whole disk. "disk:1/partition:2" leaves
        // "1/partition:2", which fails the digit check and is refused as a partition.
        const std::string digits = disk_.starts_with("disk:") ? disk_.substr(5) : std::string();
        if (digits.empty() || digits.size() > 2 || digits.find_first_not_of("0123456789") != std::string::npos)
            return ReportError(context, kExitUsage,
                               given_ + " is a partition, not a disk: search-partitions searches a whole disk "
                                        "(its node or image file) or recognises the partitions inside a drive:E:");
        // The digits were checked above, so this is 0 to 99.
        const int number = static_cast<int>(ParseInt64(digits));
        DriveTree tree;
        // The tree is built in Basic Search mode so that the disk's item can be found.
        BuildDriveTree(context, tree, kModeBasicSearch);
        const TreeItemId disk = FindDiskItem(tree, number);
        if (disk == kNoTreeItem) {
            std::string list;
            // Lists the disk numbers under the physical root that have details, for the error
            // message.
            for (TreeItemId id : tree.children(tree.physicalRoot()))
                if (const auto item = tree.item(id); item && item->details)
                    list += (list.empty() ? "" : ", ") + ("disk:" + item->details->diskNumberText);
            return ReportError(context, kExitFailure,
                               "No removable disk " + given_ +
                                   (list.empty() ? std::string("; no disk is attached.") : "; valid disks: " + list));
        }
        RecordingPrompt prompt(context.prompt);
        // A null request ends the command with a failure code and no message of its own.
        const auto request = PreparePartitionSearch(context.state, tree, disk, prompt);
        if (!request) return kExitFailure;
        // The found count starts from zero for this search.
        context.state.partitionsFound = 0;
        bool interrupted = false;
        {
            // Ctrl-C ends the search; the partitions found so far are shown.
            CommandStop stop;
            ProgressReporter reporter(context.err, ProgressReporter::StyleFor(context.options));
            ScanProgress progress(reporter);
            PartitionSearchWorker(context.state, tree, *request, stop.token(), progress, prompt);
            interrupted = stop.requested();
        }
        if (interrupted) context.err << "Interrupted: the partitions found so far are shown." << '\n';
        // The partition row is indexed by the disk number.
        const PartitionRow& row = context.state.partitionList[number];
        nlohmann::json partitions = nlohmann::json::array();
        for (TreeItemId id : tree.children(disk)) {
            const auto item = tree.item(id);
            int index = -1;
            // The search is bounded by both the row's count and the fixed slot limit. If two slots
            // name the same item, the last one wins.
            for (int i = 0; i < std::min(row.count, kMaxPartitionsPerDisk); ++i)
                if (row.part[i].treeItem == id) index = i;
            // Tree children with no slot in the row are not listed.
            if (!item || index < 0) continue;
            const auto& part = row.part[index];
            if (context.options.json) {
                partitions.push_back({{"label", item->text},
                                      {"fs", row.fsName[index]},
                                      {"start", part.startSector},
                                      {"end", part.endSector},
                                      {"found", item->found}});
            } else {
                context.out << item->text << "  " << row.fsName[index] << "  " << part.startSector << "  "
                            << part.endSector << (item->found ? "  (found)" : "") << '\n';
            }
        }
        if (context.options.json)
            context.printJson({{"disk", number},
                               {"partitions", partitions},
                               {"message", prompt.messages.empty() ? std::string() : prompt.messages.back()}});
        // An interrupted search still returns after printing its partial results.
        return interrupted ? kExitInterrupted : kExitDone;
    }

private:
    // The recognition inside a logical drive (Deep Search's way for a drive).
    int recognise(CliContext& context) {
        // Takes what follows "drive:", for example "E:" or "e".
        const std::string letter = disk_.substr(6);
        // Accepts one letter, optionally followed by a colon.
        if (letter.size() < 1 || letter.size() > 2 || !std::isalpha(static_cast<unsigned char>(letter[0])) ||
            (letter.size() == 2 && letter[1] != ':')) {
            return ReportError(context, kExitUsage, "Unknown drive: " + disk_ + " (use drive:E:)");
        }
        DriveTree tree;
        BuildDriveTree(context, tree, kModeDeepSearch);
        // The drive letter is looked up in upper case, so "drive:e:" finds E.
        const TreeItemId drive = FindDriveItem(tree, static_cast<char>(std::toupper(letter[0])));
        if (drive == kNoTreeItem) return ReportError(context, kExitFailure, "No removable drive " + disk_);
        RecordingPrompt prompt(context.prompt);
        // The recognised partitions are collected in their own table, and result.added reports
        // them.
        RecoveryTable recognised = MakeRecognisedTable();
        ProgressReporter reporter(context.err, ProgressReporter::StyleFor(context.options));
        ScanProgress progress(reporter);
        // This path has no stop token, so Ctrl-C does not end it through this command.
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

    // Kept as typed so that messages echo the user's own words.
    std::string given_;  // as typed
    std::string disk_;   // "disk:N" or "drive:E:"
};

}  // namespace

// Factory that the command list calls to create this command.
std::unique_ptr<Command> MakeSearchPartitionsCommand() { return std::make_unique<SearchPartitionsCommand>(); }

}  // namespace vantorell::cli
