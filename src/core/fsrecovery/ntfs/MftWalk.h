#pragma once
// The Basic Search walk over every MFT record: folder records become folders
// of the result tree (or FolderTable rows while their parent is unknown),
// file records become FileTable rows.
#include <cstdint>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "fsrecovery/ntfs/MftExtents.h"
#include "storage/SplitRead.h"

namespace vantorell {

struct ScanContext;
class ProgressSink;
class ResultTree;
class RecoveryTable;
class NtfsFileIndex;
struct NtfsFileRow;

struct MftWalkSummary {
    std::uint64_t recordsVisited = 0;  // counted, read or not
    std::uint64_t recordsRead = 0;     // with a "FILE" signature and sound fixups
    std::uint64_t folders = 0;         // folder records with a file name
    std::uint64_t files = 0;           // FileTable rows added (a file and each named stream)
    std::uint64_t tornRecords = 0;     // skipped: a sector end without the update sequence number
    UnreadableSectors unreadable;      // sectors of records that could not be read (those records skipped)
    bool stopped = false;
    bool deviceOpened = false;
};

// The FileTable key of a file: "%lu|%llu|" of its parent record number and
// the sector of its own record.
std::string NtfsFileKey(std::uint32_t parentRecord, std::uint64_t recordSector);

// The named data streams of a record, (name as listed, size); none for the
// fixed metadata files, records 0-15 ($BadClus:$Bad spans the whole volume).
std::vector<std::pair<std::string, std::uint64_t>> NtfsNamedStreams(std::span<const std::uint8_t> record,
                                                                    std::uint64_t recordNumber);

// Appends the FileTable rows (and their typed twins in `index`) of one file
// record: the file, then each of its named data streams as a "file:stream"
// row. Returns the rows added.
std::size_t AppendNtfsFileRows(RecoveryTable& files, NtfsFileIndex& index, const NtfsFileRow& file,
                               const std::vector<std::pair<std::string, std::uint64_t>>& streams);

// The current local time as a FAT time word (hour * 2048 + minute * 32 +
// second / 2), the time of the "QTX_Miscellaneous" folder.
std::int64_t CurrentFatTimeWord();

// Inserts "QTX_Miscellaneous" under Root (key 268435455, parent 5).
void InsertNtfsMiscFolder(ScanContext& state, ResultTree& tree);

// Walks every record of the MFT extents in disk order, with the current
// volume parameters of `state` and its device. Clears the tree and inserts
// "Root" first. The stop request is checked before every record; what was
// found up to then stays in the tree, FolderTable and FileTable.
MftWalkSummary WalkMft(ScanContext& state, ResultTree& tree, const MftExtents& extents, std::stop_token stop,
                       ProgressSink& progress);

}  // namespace vantorell
