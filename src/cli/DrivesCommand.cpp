#include <ostream>

#include "Commands.h"
#include "storage/DirectReader.h"
#include "storage/FormatSize.h"
#include "common/Text.h"

namespace vantorell::cli {
namespace {

// Lists the attached devices. The drive tree with partitions and details
// replaces this listing once discovery is in place.
class DrivesCommand final : public Command {
public:
    const char* name() const override { return "drives"; }
    const char* description() const override { return "List the drive tree"; }
    void define(CLI::App&) override {}
    int run(CliContext& context) override {
        nlohmann::json devices = nlohmann::json::array();
        for (const auto& entry : context.state.deviceMap.entries()) {
            const std::uint64_t sectors = DeviceSectorCount(context.state.deviceMap, entry.systemPath);
            const std::string size = Trim(FormatSize(sectors * kSectorSize));
            if (context.options.json) {
                devices.push_back({{"path", entry.systemPath}, {"source", entry.linuxPath}, {"sectors", sectors},
                                   {"size", size}});
            } else {
                context.out << entry.systemPath << "  " << size << "  " << entry.linuxPath << '\n';
            }
        }
        if (context.options.json) context.printJson({{"devices", devices}});
        return kExitDone;
    }
};

}  // namespace

std::unique_ptr<Command> MakeDrivesCommand() { return std::make_unique<DrivesCommand>(); }

}  // namespace vantorell::cli
