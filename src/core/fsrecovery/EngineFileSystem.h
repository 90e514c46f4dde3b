#pragma once
// The base of the file systems over the scan engines: the engines read a
// device of a scan's device map, so the volume's source is attached as one.
#include "fsrecovery/FileSystem.h"
#include "fsrecovery/ScanContext.h"

namespace vantorell {

// The engines read a device of the scan's device map: the volume's source is
// attached as one (not owned), and the scan target is the volume.
class EngineFileSystem : public FileSystem {
public:
    explicit EngineFileSystem(const Volume& volume) {
        DeviceEntry entry;
        entry.systemPath = PhysicalDrivePath(0);
        entry.source = std::shared_ptr<SectorSource>(&volume.source, [](SectorSource*) {});
        state_.deviceMap.add(entry);
        state_.devicePath = entry.systemPath;
        state_.selectionKind = "part";
        state_.target.fsName = volume.params.fsName;
        state_.target.startSector = volume.range.first;
        state_.target.endSector = volume.range.last;
        state_.computedParams = volume.params;
        state_.currentParams = volume.params;
    }
    [[nodiscard]] FsKind kind() const override { return state_.currentParams.kind(); }

protected:
    [[nodiscard]] const VolumeParams& params() const { return state_.currentParams; }
    ScanContext state_;
};

}  // namespace vantorell
