#pragma once
// Names and folders of carved files: the numbered names, the output tree below
// the destination ("Vantorell Android Recovery" / mode folder / "General" or
// "Omitted" / type folder / name), and the writing of the files themselves.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/Result.h"

namespace vantorell {

class DeviceMap;

enum class CarvingMode { Photo, Video, Signature };
enum class CarvingPass { General, Thorough };

inline constexpr const char* kOutputRootFolder = "Vantorell Android Recovery";

// "Photo", "Video" or "Signature": the word the texts are built with.
std::string ModeWord(CarvingMode mode);
// "Photo Search", "Video Search" or "Signature Search".
std::string ModeFolder(CarvingMode mode);
// "General" or "Omitted".
std::string PassFolder(CarvingPass pass);

// prefix + number (at least five digits) + suffix + "." + extension, with a
// single leading full stop of the extension removed.
std::string MakeNumberedName(std::string_view prefix, std::string_view extension, std::string_view suffix,
                             std::uint64_t number);

// destination / "Vantorell Android Recovery" / mode folder / pass folder /
// type folder / name.
std::string CarvedFilePath(const std::string& destination, CarvingMode mode, CarvingPass pass,
                           const std::string& typeFolder, const std::string& name);

// The step text that tells the user where the results go.
std::string WhereSavedMessage(CarvingMode mode);

// Creates the folders of a file's path as needed. Below `root` (the
// destination; empty: the file's own folder) no symbolic link is followed: a
// link or a file holding a folder's name fails the creation.
Status CreateParentFolders(const std::string& filePath, const std::string& root = {});
// Writes a whole new file (folders created as needed, as above). An existing
// file or link is never replaced (ErrorCode::Exists); a file that cannot be
// written whole is removed again.
Status WriteWholeFile(const std::string& filePath, const unsigned char* data, std::size_t bytes,
                      const std::string& root = {});

// The highest number of the numbered names prefix + digits + "." + extension
// in a folder (0 when there is none or the folder does not exist). An empty
// extension matches any.
std::uint64_t HighestNumberedName(const std::string& folder, std::string_view prefix, std::string_view extension);

// A carved file written piece by piece while it is pending. Only a file that
// was closed after every byte reached it stays on disk: a writer that fails,
// is discarded or destroyed while open removes its file.
//
// The pieces come as the pass reads (from a sector inside a block to the
// block's end), so they fall at any file position. The writer holds back the
// bytes past the last whole kWriteGrain of the file and writes them with the
// next piece: every write but the last starts and ends on a grain, which the
// page cache takes in fewer and larger page operations than pieces that start
// and end inside pages (about a tenth of the pass's processor time on a card
// of pictures). A file smaller than a grain goes out in a single write at
// close. At most a grain is held per open file.
class CarvedFileWriter {
public:
    CarvedFileWriter() = default;
    CarvedFileWriter(const CarvedFileWriter&) = delete;
    CarvedFileWriter& operator=(const CarvedFileWriter&) = delete;
    CarvedFileWriter(CarvedFileWriter&& other) noexcept;
    CarvedFileWriter& operator=(CarvedFileWriter&& other) noexcept;
    ~CarvedFileWriter();

    // Creates the folders and a new file, following no link below `root`
    // (see CreateParentFolders); an existing file is left alone and gives
    // ErrorCode::Exists.
    Status create(const std::string& filePath, const std::string& root = {});
    // Adds bytes at the end; some may be held until the next append or close.
    // `last`: the file is closed next, so everything goes out now.
    Status append(const unsigned char* data, std::size_t bytes, bool last = false);
    // Cuts the file back to `bytes` (bytes written past the file's end).
    Status truncate(std::uint64_t bytes);
    // Writes what is held and closes; a failure removes the file.
    Status close();
    // Closes and removes the file.
    void discard();
    [[nodiscard]] bool isOpen() const { return fd_ >= 0; }
    [[nodiscard]] const std::string& path() const { return path_; }

    static constexpr std::size_t kWriteGrain = std::size_t{64} << 10;

private:
    // Writes the held bytes and then `bytes` of `data`; a failure removes the file.
    Status writeOut(const unsigned char* data, std::size_t bytes);

    int fd_ = -1;
    std::string path_;
    std::uint64_t written_ = 0;          // bytes in the file on disk
    std::vector<unsigned char> held_;    // bytes that follow them, not written yet
};

// Refuses a destination that lies on the device being read, or on any
// attached image, however it is mounted (SourceGuard). The message says why.
Status CheckDestinationNotOnSource(const DeviceMap& map, const std::string& devicePath,
                                   const std::string& destination);

}  // namespace vantorell
