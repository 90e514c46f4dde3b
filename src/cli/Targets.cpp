#include "Targets.h"

#include "common/Text.h"
#include "storage/DirectReader.h"

namespace vantorell::cli {

// First version: whole disks and whole drives only; partitions come with the
// drive tree.
Result<ResolvedTarget> ResolveTarget(CliContext& context, const std::string& name, int mode) {
    ResolvedTarget target;
    if (name.starts_with("disk:") && name.find('/') == std::string::npos) {
        target.diskNumber = static_cast<int>(ParseInt64(name.substr(5)));
        target.devicePath = PhysicalDrivePath(target.diskNumber);
    } else if (name.starts_with("drive:") && name.size() >= 7) {
        target.devicePath = LogicalDrivePath(ToUpper(name.substr(6, 1))[0]);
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
