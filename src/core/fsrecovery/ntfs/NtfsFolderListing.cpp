#include "fsrecovery/ntfs/NtfsFolderListing.h"

#include <string_view>
#include <unordered_map>

#include "fsrecovery/ScanContext.h"
#include "common/Text.h"
#include "fsrecovery/RecoveryTables.h"
#include "fsrecovery/deep/DeepSearch.h"
#include "fsrecovery/ntfs/FileNameAttribute.h"
#include "fsrecovery/ntfs/MftRecord.h"
#include "fsrecovery/ntfs/MftRecordReader.h"
#include "fsrecovery/ntfs/NtfsFileIndex.h"
#include "fsrecovery/ntfs/NtfsFileSize.h"

namespace vantorell {

namespace {

// A row the walk could not describe (a log of an older scan): its record is
// read once, and name, size and date go into the row and the table.
bool Describe(ScanContext& state, NtfsFileRow& row, std::size_t tableRow, std::vector<std::uint8_t>& record) {
    RecoveryTable& files = state.tables.file;
    if (!ReadMftRecord(state, state.devicePath, row.recordSector, record)) return false;
    if (auto found = FindFileNameInOrder(record)) {
        row.name = CleanNtfsName(found->name);
        row.modifiedTime = found->modifiedTime;
    } else {
        // Named by an extension record: the walk stored its name.
        row.name = CleanNtfsName(std::string_view(row.name));
    }
    const std::uint64_t size = NtfsFileSize(record);
    if (size != 0 || row.size == 0) row.size = size;
    row.deleted = IsDeletedRecord(DecodeMftRecordHeader(record).flags);
    row.described = true;
    files.setCell(tableRow, file_col::Name, row.name);
    files.setCell(tableRow, file_col::Size, Format("%llu", static_cast<unsigned long long>(row.size)));
    files.setCell(tableRow, file_col::Date, Format("%lld", static_cast<long long>(row.modifiedTime)));
    files.setCell(tableRow, file_col::Time, row.deleted ? kNtfsDeletedMark : "");
    return true;
}

}  // namespace

std::vector<NtfsFileEntry> ListNtfsFolderFiles(ScanContext& state, std::uint64_t folderKey, std::stop_token stop) {
    std::vector<NtfsFileEntry> entries;
    NtfsFileIndex& index = state.ntfsFiles;
    std::lock_guard lock(index.mutex());
    index.syncWith(state.tables.file);

    std::vector<std::uint8_t> record(MftRecordBytes(state.currentParams));
    // A Deep Search of every file system may hold several NTFS volumes: a
    // folder lists the files of the volume loaded.
    const VolumeParams& params = state.currentParams;
    const bool ofVolume = SearchesAllFileSystems(state.target) && params.endSector != 0;
    auto deliver = [&](std::size_t i) {
        NtfsFileRow& row = index.row(i);
        if (ofVolume && (row.recordSector < params.cluster0Start || row.recordSector > params.endSector)) return;
        if (!row.described && !Describe(state, row, i, record)) return;
        if (row.name.empty()) return;
        NtfsFileEntry entry;
        entry.name = row.name;
        entry.size = row.size;
        entry.modifiedTime = row.modifiedTime;
        entry.recordSector = row.recordSector;
        entry.deleted = row.deleted;
        entry.streamName = NtfsStreamOfRowName(row.name);
        entries.push_back(std::move(entry));
    };

    if (folderKey != kMiscFolderKey) {
        for (std::uint32_t i : index.filesOf(folderKey)) {
            if (stop.stop_requested()) break;
            deliver(i);
        }
        return entries;
    }
    // The miscellaneous folder also lists the files whose parent is no
    // folder of the tree, so that no file found stays invisible.
    std::unordered_map<std::uint32_t, bool> parentInTree;
    for (std::size_t i = 0; i < index.size(); ++i) {
        if (stop.stop_requested()) break;
        const std::uint32_t parent = index.row(i).parent;
        bool mine = parent == kMiscFolderKey;
        if (!mine && parent != kMftRootRecord) {
            auto [it, inserted] = parentInTree.try_emplace(parent, false);
            if (inserted) it->second = state.tables.treeIndex.findFirstCell(Format("%u", parent)).has_value();
            mine = !it->second;
        }
        if (mine) deliver(i);
    }
    return entries;
}

}  // namespace vantorell
