#pragma once
// The files of one NTFS folder, from FileTable, for the result browser.
#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

namespace vantorell {

struct ScanContext;

struct NtfsFileEntry {
    std::string name;
    std::uint64_t size = 0;
    std::int64_t modifiedTime = 0;  // FILETIME: the data last written (the Date cell)
    std::uint64_t recordSector = 0; // where the file's MFT record lies
    bool deleted = false;           // the record is not in use
    std::string streamName;         // a named data stream ("file:stream" rows); empty for the file
};

// The FileTable rows of folder `folderKey`, in table order, through the
// parent index (built once). A row the walk left without name or size (from
// an older log) has its record read the first time it is listed, and its
// name, size, date and deleted mark are stored in the row. The folder
// "QTX_Miscellaneous" (268435455) also lists the files whose parent is no
// folder of the tree, so that no file found stays invisible. Rows whose name
// stays empty are left out; a stop request ends the listing.
std::vector<NtfsFileEntry> ListNtfsFolderFiles(ScanContext& state, std::uint64_t folderKey,
                                               std::stop_token stop = {});

}  // namespace vantorell
