#pragma once
// The seven recovery tables that hold every finding of the file-system scans
// (and that the recovery log stores), with their fixed ids and columns.
#include <cstdint>

#include "common/RecoveryTable.h"

namespace vantorell {

// The key of the "QTX_Miscellaneous" folder, which collects the folders whose
// parent cannot be found.
constexpr std::uint32_t kMiscFolderKey = 268435455;
constexpr std::uint32_t MiscFolderKey = kMiscFolderKey;
constexpr const char* kMiscFolderName = "QTX_Miscellaneous";

// Column positions, by table.
namespace folder_col {
enum : std::size_t { Name, Sector, Self, Parent, Date, Time, Size, Attr, SysId, Type, Deleted, Cluster0Start };
}
namespace file_col {
enum : std::size_t { Sector, Name, Size, Date, Time, Type };
}
namespace found_dir_col {
enum : std::size_t { Sector, SelfCluster, ParentCluster, FileSystem, Date, Time, FirstRun, Cluster0Start };
}
// FoundBootTable and VolumeTable share their first eleven columns.
namespace boot_col {
enum : std::size_t {
    Sector, Spf, Spc, RootSectors, RootStart, ReserveSectors, Cluster0Start, FirstFat, SecondFat,
    TotalSectors, PartType, EndSector /* VolumeTable only */
};
}
namespace tree_index_col {
enum : std::size_t { SelfClu, TreeItem };
}
namespace scan_source_col {
enum : std::size_t { Drive, Part, StSec, EndSec, Clus0, DriveESec };
}

struct RecoveryTables {
    RecoveryTables();

    RecoveryTable folder;      // FolderTable (1086)
    RecoveryTable file;        // FileTable (1119)
    RecoveryTable foundDir;    // FoundDirTable (1090)
    RecoveryTable foundBoot;   // FoundBootTable (1088)
    RecoveryTable volume;      // VolumeTable (1122)
    RecoveryTable treeIndex;   // TreeIndexTable (1123)
    RecoveryTable scanSource;  // ScanSourceTable (1124)

    // The table with the given fixed id, or nullptr.
    RecoveryTable* byId(int id);
    // Empties all seven (leaving the results with Back).
    void clearAll();
};

// The fixed table ids.
constexpr int kFolderTableId = 1086;
constexpr int kFileTableId = 1119;
constexpr int kFoundDirTableId = 1090;
constexpr int kFoundBootTableId = 1088;
constexpr int kVolumeTableId = 1122;
constexpr int kTreeIndexTableId = 1123;
constexpr int kScanSourceTableId = 1124;

}  // namespace vantorell
