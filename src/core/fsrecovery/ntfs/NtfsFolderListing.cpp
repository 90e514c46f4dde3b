#include "fsrecovery/ntfs/NtfsFolderListing.h"

#include <string_view>
#include <unordered_map>

#include "app/AppState.h"
#include "common/Text.h"
#include "fsrecovery/RecoveryTables.h"
#include "fsrecovery/ntfs/FileNameAttribute.h"
#include "fsrecovery/ntfs/MftRecord.h"
#include "fsrecovery/ntfs/MftRecordReader.h"
#include "fsrecovery/ntfs/NtfsFileSize.h"

namespace vantorell {

namespace {

struct FileKey {
    std::int64_t parent = 0;
    std::uint64_t recordSector = 0;
};

// Splits "parent|sector|" at its bars.
FileKey ParseFileKey(std::string_view text) {
    FileKey key;
    const std::size_t bar = text.find('|');
    key.parent = ParseInt64(text.substr(0, bar));
    if (bar != std::string_view::npos) key.recordSector = ParseUint64(text.substr(bar + 1));
    return key;
}

}  // namespace

std::vector<NtfsFileEntry> ListNtfsFolderFiles(AppState& state, std::uint64_t folderKey, std::stop_token stop) {
    std::vector<NtfsFileEntry> entries;
    RecoveryTable& files = state.tables.file;
    const bool isMisc = folderKey == kMiscFolderKey;
    // For the miscellaneous folder: whether a parent number is a folder of the tree.
    std::unordered_map<std::int64_t, bool> parentInTree;
    auto isOrphanParent = [&](std::int64_t parent) {
        if (parent == kMftRootRecord) return false;
        auto [it, inserted] = parentInTree.try_emplace(parent, false);
        if (inserted)
            it->second = state.tables.treeIndex.findFirstCell(Format("%lld", static_cast<long long>(parent))).has_value();
        return !it->second;
    };

    std::vector<std::uint8_t> record(MftRecordBytes(state.currentParams));
    const std::size_t rows = files.rowCount();
    for (std::size_t row = 0; row < rows; ++row) {
        if (stop.stop_requested()) break;
        const FileKey key = ParseFileKey(files.cell(row, file_col::Sector));
        const bool mine = key.parent == static_cast<std::int64_t>(folderKey) ||
                          (isMisc && key.parent != static_cast<std::int64_t>(kMiscFolderKey) && isOrphanParent(key.parent));
        if (!mine) continue;

        NtfsFileEntry entry;
        entry.recordSector = key.recordSector;
        std::string name = files.cell(row, file_col::Name);
        const std::string size = files.cell(row, file_col::Size);
        if (!name.empty() && !size.empty()) {
            entry.name = std::move(name);
            entry.size = ParseUint64(size);
            entry.creationTime = files.cellInt64(row, file_col::Date);
        } else {
            if (!ReadMftRecord(state, state.devicePath, key.recordSector, record)) continue;
            if (auto found = FindFileNameInOrder(record)) {
                entry.name = CleanNtfsName(found->name);
                entry.creationTime = found->creationTime;
            } else {
                // Named by an extension record: the walk stored its name.
                entry.name = CleanNtfsName(std::string_view(name));
                entry.creationTime = files.cellInt64(row, file_col::Date);
            }
            entry.size = NtfsFileSize(record);
            // The walk stored the size of a file whose data lies in an extension record.
            if (entry.size == 0 && !size.empty()) entry.size = ParseUint64(size);
            files.setCell(row, file_col::Name, entry.name);
            files.setCell(row, file_col::Size, Format("%llu", static_cast<unsigned long long>(entry.size)));
            files.setCell(row, file_col::Date, Format("%lld", static_cast<long long>(entry.creationTime)));
        }
        if (entry.name.empty()) continue;
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace vantorell
