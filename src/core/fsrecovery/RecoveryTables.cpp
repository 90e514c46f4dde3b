/*
 * Builds the seven recovery tables with their fixed ids and column titles, and finds or empties
 * them as a group.
 */
#include "fsrecovery/RecoveryTables.h"

namespace vantorell {

// The titles follow the order of the column enums in the header: the folder table has twelve,
// ending in "Cluster0Start". The volume table repeats the boot table's eleven titles and adds "End
// Sector".
RecoveryTables::RecoveryTables()
    : folder(kFolderTableId, {"Name", "sector", "self", "parent", "date", "time", "size", "attr", "sysID", "Type",
                              "Deleted", "Cluster0Start"}),
      file(kFileTableId, {"Sector", "name", "size", "date", "time", "type"}),
      foundDir(kFoundDirTableId, {"Sector", "Self Cluster", "Parent Cluster", "File System", "Date", "Time",
                                  "First Run", "Cluster0Start"}),
      foundBoot(kFoundBootTableId, {"Sector", "SPF", "SPC", "Root Sectors", "Root Start", "Reserve Sectors",
                                    "Cluster0Start", "firstFAT", "secondFAT", "TotalSectors", "PartType"}),
      volume(kVolumeTableId, {"Sector", "SPF", "SPC", "Root Sectors", "Root Start", "Reserve Sectors",
                              "Cluster0Start", "firstFAT", "secondFAT", "TotalSectors", "PartType", "End Sector"}),
      treeIndex(kTreeIndexTableId, {"Self_Clu", "TreeItem"}),
      scanSource(kScanSourceTableId, {"Drive", "Part", "St_Sec", "End_Sec", "Clus0", "Drive_E_Sec"}) {}

RecoveryTable* RecoveryTables::byId(int id) {
    // A linear search over the seven tables where the first table whose id matches wins. The seven
    // ids declared in the header are all distinct.
    for (RecoveryTable* table : {&folder, &file, &foundDir, &foundBoot, &volume, &treeIndex, &scanSource}) {
        if (table->id() == id) return table;
    }
    // Any id other than the seven fixed ones, such as 0, gives nullptr, so a caller must check the
    // result before use.
    return nullptr;
}

void RecoveryTables::clearAll() {
    // This walks the same seven tables as byId, so a table added to the struct has to be added to
    // both lists.
    for (RecoveryTable* table : {&folder, &file, &foundDir, &foundBoot, &volume, &treeIndex, &scanSource}) {
        table->clear();
    }
}

}  // namespace vantorell
