#include <ostream>

#include "CliDriveTree.h"
#include "CliOutput.h"
#include "Commands.h"
#include "Targets.h"
#include "app/DriveView.h"

namespace vantorell::cli {
namespace {

// Prints the drive tree: every item's label, then its details rows.
class DrivesCommand final : public Command {
public:
    const char* name() const override { return "drives"; }
    const char* description() const override { return "List the drive tree"; }
    void define(CLI::App& sub) override {
        sub.footer(ExamplesFooter({"vantorell drives", "vantorell --no-devices --image card.img drives",
                                   "vantorell --json drives"}) +
                   "\nEvery disk, partition and drive is shown with the target text the other commands take\n"
                   "(disk:N, disk:N/partition:K, drive:E:).\n");
    }
    int run(CliContext& context) override {
        DriveTree tree;
        BuildDriveTree(context, tree, kModeNone);
        if (context.options.json) {
            context.printJson({{"tree", DriveItemJson(context.state, tree, tree.computer())}});
            return kExitDone;
        }
        // Depth first, parents before children.
        std::vector<std::pair<TreeItemId, int>> pending{{tree.computer(), 0}};
        while (!pending.empty()) {
            const auto [id, depth] = pending.back();
            pending.pop_back();
            const auto item = tree.item(id);
            if (!item) continue;
            const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
            const std::string target = TargetTextOf(tree, id);
            context.out << indent << DriveItemDisplayText(*item) << (target.empty() ? "" : "    target: " + target) << '\n';
            // Where a disk or drive comes from: its system path and what it opens.
            if (item->details)
                if (const auto entry = context.state.deviceMap.find(item->details->devicePath))
                    context.out << indent << "    " << entry->systemPath << "  " << entry->linuxPath << '\n';
            for (const auto& row : DriveItemDetailsRows(context.state, tree, id))
                context.out << indent << "    " << row.name << (row.name.ends_with(' ') ? "" : " ") << row.value
                            << '\n';
            for (auto it = item->children.rbegin(); it != item->children.rend(); ++it)
                pending.emplace_back(*it, depth + 1);
        }
        return kExitDone;
    }
};

}  // namespace

std::unique_ptr<Command> MakeDrivesCommand() { return std::make_unique<DrivesCommand>(); }

}  // namespace vantorell::cli
