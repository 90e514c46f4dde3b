#pragma once
// The NTFS file rows of FileTable in typed form, indexed by parent folder:
// built once after the walk (or from a loaded log), so that listing a
// folder costs its own files, not the whole table, and reads no text back.
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace vantorell {

class RecoveryTable;

struct NtfsFileRow {
    std::uint32_t parent = 0;
    std::uint64_t recordSector = 0;
    std::string name;            // "file" or "file:stream"
    std::uint64_t size = 0;
    std::int64_t modifiedTime = 0;
    bool deleted = false;
    bool described = false;      // name and size known (else read from the record when listed)
};

// The "time" cell of an NTFS FileTable row: "1" for a file whose record is
// not in use (a deleted file), empty otherwise.
constexpr const char* kNtfsDeletedMark = "1";

// "name:stream" rows name a data stream of the file.
std::string NtfsStreamRowName(const std::string& fileName, const std::string& streamName);
// The stream part of a row name ("" for the file itself).
std::string NtfsStreamOfRowName(const std::string& rowName);
// Where a stream is saved: "file_stream".
std::string NtfsStreamFileName(const std::string& rowName);

class NtfsFileIndex {
public:
    // Empties the index (a new scan).
    void clear();
    // Appends the typed twin of the FileTable row just appended.
    void append(NtfsFileRow row);
    // Rebuilds the index from `files` when it does not mirror the table's
    // rows (a log was loaded, or rows came from elsewhere). One pass.
    void syncWith(const RecoveryTable& files);

    [[nodiscard]] std::size_t size() const { return rows_.size(); }
    NtfsFileRow& row(std::size_t index) { return rows_[index]; }
    // The row indexes of the files of one folder, in table order.
    const std::vector<std::uint32_t>& filesOf(std::uint64_t parent);
    // Lock held by a listing for its whole run (not per cell).
    std::mutex& mutex() { return mutex_; }

private:
    std::vector<NtfsFileRow> rows_;
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> byParent_;
    bool indexed_ = false;
    std::mutex mutex_;
};

}  // namespace vantorell
