#include "Targets.h"

#include <cctype>
#include <string_view>

#include "common/Text.h"
#include "storage/DirectReader.h"

namespace vantorell::cli {

// First version: whole disks and whole drives only; partitions come with the
// drive tree.
Result<ResolvedTarget> ResolveTarget(CliContext& context, const std::string& name, int mode) {
    ResolvedTarget target;
    // "disk:" takes a plain disk number and "drive:" one letter with an
    // optional colon; anything else is refused rather than read as disk 0.
    const auto allDigits = [](std::string_view text) {
        return !text.empty() && text.size() <= 2 && text.find_first_not_of("0123456789") == std::string_view::npos;
    };
    const std::string_view letter = name.size() >= 7 ? std::string_view(name).substr(6) : std::string_view();
    if (name.starts_with("disk:") && allDigits(std::string_view(name).substr(5))) {
        target.diskNumber = static_cast<int>(ParseInt64(name.substr(5)));
        target.devicePath = PhysicalDrivePath(target.diskNumber);
    } else if (name.starts_with("drive:") && (letter.size() == 1 || (letter.size() == 2 && letter[1] == ':')) &&
               std::isalpha(static_cast<unsigned char>(letter[0]))) {
        target.devicePath = LogicalDrivePath(ToUpper(letter.substr(0, 1))[0]);
    } else {
        return MakeError(ErrorCode::Invalid, "Unknown target: " + name);
    }
    const std::uint64_t sectors = DeviceSectorCount(context.state.deviceMap, target.devicePath);
    if (sectors == 0) return MakeError(ErrorCode::NotFound, "No such device: " + name);
    target.fsName = "Unknown";
    target.lastSector = sectors;
    target.itemEnd = sectors;
    AppState& state = context.state;
    state.mode = mode;
    state.devicePath = target.devicePath;
    if (target.diskNumber >= 0) state.currentDisk = static_cast<std::uint16_t>(target.diskNumber);
    state.target.disk = state.currentDisk;
    state.target.fsName = target.fsName;
    state.target.modeName = ModeName(mode);
    state.target.startSector = target.firstSector;
    state.target.endSector = target.lastSector;
    state.target.itemStart = target.itemStart;
    state.target.itemEnd = target.itemEnd;
    state.target.endByte = target.lastSector * 512;
    return target;
}

}  // namespace vantorell::cli
