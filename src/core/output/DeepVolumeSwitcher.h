#pragma once
// The volume switch of the browser and the save job over the volumes of a
// Deep Search (VolumeTable).
#include "fsrecovery/ScanContext.h"
#include "fsrecovery/deep/DeepVolumes.h"
#include "output/FileListing.h"

namespace vantorell {

class DeepVolumeSwitcher final : public VolumeSwitcher {
public:
    explicit DeepVolumeSwitcher(ScanContext& state) : state_(state) {}
    std::size_t volumeCount() override { return DeepVolumeCount(state_); }
    void loadVolumeRow(std::size_t row) override { LoadDeepVolume(state_, row); }
    void loadVolumeWithCluster0Start(std::uint64_t cluster0Start) override {
        LoadDeepVolumeWithCluster0Start(state_, cluster0Start);
    }

private:
    ScanContext& state_;
};

}  // namespace vantorell
