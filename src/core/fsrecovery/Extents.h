#pragma once
// Where a file's bytes lie on its volume: runs of sectors, sparse runs and
// runs that read as zeros, as each file system's records describe them. The
// save job copies them; nothing here reads or writes.
#include <cstdint>
#include <functional>
#include <vector>

#include "fsrecovery/VolumeParams.h"
#include "storage/SectorSource.h"

namespace vantorell {

// A file whose entry records a size of 0 but names data is saved with its
// first 4,096 bytes (what the entry no longer says).
constexpr std::uint64_t kEmptySizeStandIn = 4096;

// Asked between steps of a long walk: true ends it with what it has so far.
using StopCheck = std::function<bool()>;

// One run of a file, `bytes` long. Data is read from the device from
// firstSector on (whole sectors; only `bytes` of them are written). Sparse
// holds no clusters and reads as zeros; ZeroFill holds clusters that read as
// zeros (past NTFS's initialized size, past exFAT's valid data length).
struct Extent {
    enum class Kind { Data, Sparse, ZeroFill };
    Kind kind = Kind::Data;
    std::uint64_t firstSector = 0;
    std::uint64_t bytes = 0;
    bool operator==(const Extent&) const = default;
};

// The runs of a file in order. Adjacent Data runs are read as one.
class ExtentList {
public:
    void addData(std::uint64_t firstSector, std::uint64_t bytes);
    void addSparse(std::uint64_t bytes);
    void addZeroFill(std::uint64_t firstSector, std::uint64_t bytes);
    // The runs cut to `size` bytes: the part of the file past it is dropped.
    void cutTo(std::uint64_t size);
    [[nodiscard]] const std::vector<Extent>& runs() const { return runs_; }
    // Bytes the runs hold (saturating).
    [[nodiscard]] std::uint64_t bytes() const;

private:
    void add(Extent extent);
    std::vector<Extent> runs_;
};

// The sectors a volume's clusters may lie in: from where cluster 0 would
// begin (the device's start when that lies before it) up to the volume's last
// sector (the device's when the volume's end is unknown or lies past the
// device).
SectorRange ClusterArea(const VolumeParams& params, std::uint64_t deviceSectors);

}  // namespace vantorell
