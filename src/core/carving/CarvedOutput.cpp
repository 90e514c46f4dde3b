/*
 * Lays out where carved files go and writes them. Paths join the destination, mode and pass
 * folders with names passed through SafeFileName, and HighestNumberedName finds the largest
 * zero-padded number already used. CarvedFileWriter creates a file without replacing one, holds
 * bytes back so writes end on multiples of kWriteGrain, and removes its file when discarded,
 * destroyed, or when a write or close fails. Save failures come back as NoSpace errors naming the
 * file.
 */
#include "carving/CarvedOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "common/DestinationFiles.h"
#include "common/Text.h"
#include "common/SafeNames.h"
#include "storage/DeviceMap.h"
#include "storage/SourceGuard.h"

namespace vantorell {

namespace fs = std::filesystem;

std::string ModeWord(CarvingMode mode) {
    switch (mode) {
        case CarvingMode::Photo: return "Photo";
        case CarvingMode::Video: return "Video";
        case CarvingMode::Signature: return "Signature";
    }
    return "";
}

std::string ModeFolder(CarvingMode mode) { return ModeWord(mode) + " Search"; }

std::string PassFolder(CarvingPass pass) { return pass == CarvingPass::General ? "General" : "Omitted"; }

// Example: prefix "f", extension ".jpg", no suffix and number 42 give "f00042.jpg"; 123456 keeps
// all six digits.
std::string MakeNumberedName(std::string_view prefix, std::string_view extension, std::string_view suffix,
                             std::uint64_t number) {
    if (extension.starts_with('.')) extension.remove_prefix(1);
    std::string digits = std::to_string(number);
    if (digits.size() < 5) digits.insert(0, 5 - digits.size(), '0');
    std::string name(prefix);
    name += digits;
    name += suffix;
    name += '.';
    name += extension;
    return name;
}

std::string CarvedFilePath(const std::string& destination, CarvingMode mode, CarvingPass pass,
                           const std::string& typeFolder, const std::string& name) {
    fs::path path(destination);
    path /= kOutputRootFolder;
    path /= ModeFolder(mode);
    path /= PassFolder(pass);
    // The folder and name come from a definition file's extension: whatever
    // it says, each stays one component under the destination.
    path /= SafeFileName(typeFolder);
    path /= SafeFileName(name);
    return path.string();
}

std::string WhereSavedMessage(CarvingMode mode) {
    const std::string word = ModeWord(mode);
    return "The results of Primary Scanning are saved in folder: Vantorell Android Recovery >> " + word +
           " Search >> General, in selected location by user and (if selected) Thorough Scanning results are saved "
           "in folder: Vantorell Android Recovery >> " +
           word + " Search >> Omitted, in the same path.";
}

static Error SaveFailure(const std::string& path, const std::string& reason) {
    return MakeError(ErrorCode::NoSpace, "The recovered file " + path + " could not be saved (" + reason +
                                             "). The destination may be full or not writable; the search is stopped.");
}

Status CreateParentFolders(const std::string& filePath, const std::string& root) {
    const std::string parent = fs::path(filePath).parent_path().string();
    if (parent.empty()) return Ok();
    int error = 0;
    // An empty path back means the folder could not be made; error holds the errno.
    if (CreateFolderUnder(root, parent, {}, &error).empty())
        return SaveFailure(filePath, error == ENOTDIR ? std::string("a symbolic link or a file holds the name of a "
                                                                    "folder on its way")
                                                      : std::string(std::strerror(error)));
    return Ok();
}

Status WriteWholeFile(const std::string& filePath, const unsigned char* data, std::size_t bytes,
                      const std::string& root) {
    CarvedFileWriter writer;
    if (auto status = writer.create(filePath, root); !status) return status;
    if (auto status = writer.append(data, bytes, true); !status) return status;
    return writer.close();
}

std::uint64_t HighestNumberedName(const std::string& folder, std::string_view prefix, std::string_view extension) {
    if (extension.starts_with('.')) extension.remove_prefix(1);
    std::uint64_t highest = 0;
    std::error_code error;
    // A folder that cannot be listed, or a listing error, ends the scan with the highest number
    // seen, 0 when none.
    fs::directory_iterator it(folder, error), end;
    for (; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= prefix.size() || !EqualsIgnoreCase(std::string_view(name).substr(0, prefix.size()), prefix))
            continue;
        // The last dot splits off the extension, so in "f00001.tar.gz" the digits part is
        // "00001.tar" and is skipped.
        const auto dot = name.rfind('.');
        if (dot == std::string::npos || dot <= prefix.size()) continue;
        if (!extension.empty() && !EqualsIgnoreCase(std::string_view(name).substr(dot + 1), extension)) continue;
        const std::string_view digits = std::string_view(name).substr(prefix.size(), dot - prefix.size());
        // At least five digits as MakeNumberedName writes them; at most 19 so the value fits in 64
        // bits.
        if (digits.size() < 5 || digits.size() > 19) continue;
        bool allDigits = true;
        for (const char c : digits) allDigits = allDigits && c >= '0' && c <= '9';
        if (!allDigits) continue;
        // Example: prefix "f" and extension "jpg" read "F00042.JPG" as 42, case being ignored.
        highest = std::max<std::uint64_t>(highest, ParseUint64(digits));
    }
    return highest;
}

CarvedFileWriter::CarvedFileWriter(CarvedFileWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      written_(std::exchange(other.written_, 0)),
      held_(std::move(other.held_)) {}

CarvedFileWriter& CarvedFileWriter::operator=(CarvedFileWriter&& other) noexcept {
    if (this != &other) {
        // This writer's own open file is removed before it takes the other's.
        discard();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        written_ = std::exchange(other.written_, 0);
        held_ = std::move(other.held_);
    }
    return *this;
}

CarvedFileWriter::~CarvedFileWriter() { discard(); }

// Only a writer with a file still open unlinks it; after close() the descriptor is -1, so the file
// stays.
void CarvedFileWriter::discard() {
    held_.clear();
    written_ = 0;
    if (fd_ < 0) return;
    ::close(std::exchange(fd_, -1));
    ::unlink(path_.c_str());
}

Status CarvedFileWriter::create(const std::string& filePath, const std::string& root) {
    discard();
    path_ = filePath;
    // O_EXCL never opens an existing file, so a name in use is reported instead of overwritten.
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL;
    OpenedFd opened = OpenFileUnder(root, filePath, kFlags, 0644);
    // ENOENT means a folder on the way is missing: they are created and the open is tried once
    // more.
    if (!opened.fd.valid() && opened.error == ENOENT) {  // the first file of its folder
        if (auto status = CreateParentFolders(filePath, root); !status) return status;
        opened = OpenFileUnder(root, filePath, kFlags, 0644);
    }
    if (!opened.fd.valid()) {
        // A link at the name (ELOOP) is a name taken, as a file is.
        if (opened.error == EEXIST || opened.error == ELOOP)
            return MakeError(ErrorCode::Exists, filePath + " already exists");
        if (opened.error == ENOTDIR)
            return SaveFailure(filePath, "a symbolic link or a file holds the name of a folder on its way");
        return SaveFailure(filePath, std::strerror(opened.error));
    }
    fd_ = opened.fd.release();
    return Ok();
}

Status CarvedFileWriter::writeOut(const unsigned char* data, std::size_t bytes) {
    // Held bytes go first, then the new data, in one writev. Example: 100 held and 5000 new with
    // 3000 written gives heldDone 100 and dataDone 2900; the rest goes next round.
    std::size_t heldDone = 0;
    std::size_t dataDone = 0;
    while (heldDone < held_.size() || dataDone < bytes) {
        iovec parts[2];
        int count = 0;
        if (heldDone < held_.size()) parts[count++] = {held_.data() + heldDone, held_.size() - heldDone};
        if (dataDone < bytes) parts[count++] = {const_cast<unsigned char*>(data) + dataDone, bytes - dataDone};
        const ssize_t written = ::writev(fd_, parts, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            const int code = errno;
            // errno is saved before discard() could change it; the file is removed.
            discard();
            return SaveFailure(path_, std::strerror(code));
        }
        const auto done = static_cast<std::size_t>(written);
        written_ += done;
        const std::size_t fromHeld = std::min(done, held_.size() - heldDone);
        heldDone += fromHeld;
        dataDone += done - fromHeld;
    }
    held_.clear();
    return Ok();
}

Status CarvedFileWriter::append(const unsigned char* data, std::size_t bytes, bool last) {
    if (fd_ < 0) return SaveFailure(path_, "the file is not open");
    // The last bytes go out with everything held, whatever grain they end on.
    if (last) return writeOut(data, bytes);
    const std::uint64_t start = written_ + held_.size();
    // Rounds the end down to a multiple of kWriteGrain. Example with grain G: nothing written or
    // held and G + 10 new bytes give grainEnd G, so G bytes are written and 10 held.
    const std::uint64_t grainEnd = (start + bytes) / kWriteGrain * kWriteGrain;
    if (grainEnd <= start) {  // the bytes end inside the grain the held ones are in
        held_.insert(held_.end(), data, data + bytes);
        return Ok();
    }
    const auto now = static_cast<std::size_t>(grainEnd - start);
    if (auto status = writeOut(data, now); !status) return status;
    // The tail is copied, since the caller's buffer is not kept.
    held_.assign(data + now, data + bytes);
    return Ok();
}

Status CarvedFileWriter::truncate(std::uint64_t bytes) {
    if (fd_ < 0) return SaveFailure(path_, "the file is not open");
    // A size within written plus held only trims the held bytes: 8192 written, 100 held, new size
    // 8250 keeps 58 held.
    if (bytes >= written_ && bytes - written_ <= held_.size()) {
        held_.resize(static_cast<std::size_t>(bytes - written_));
        return Ok();
    }
    // Growing past the held bytes: they are written first so ftruncate extends after them.
    if (bytes > written_) {
        if (auto status = writeOut(nullptr, 0); !status) return status;
    }
    held_.clear();
    // lseek moves the write position to the new size, so the next append continues at the new end.
    if (::ftruncate(fd_, static_cast<off_t>(bytes)) != 0 || ::lseek(fd_, static_cast<off_t>(bytes), SEEK_SET) < 0) {
        const int code = errno;
        discard();
        return SaveFailure(path_, std::strerror(code));
    }
    written_ = bytes;
    return Ok();
}

Status CarvedFileWriter::close() {
    // A writer already closed or discarded closes as a success.
    if (fd_ < 0) return Ok();
    if (!held_.empty()) {
        if (auto status = writeOut(nullptr, 0); !status) return status;
    }
    const int fd = std::exchange(fd_, -1);
    written_ = 0;
    // A file whose close failed is removed.
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(path_.c_str());
        return SaveFailure(path_, std::strerror(code));
    }
    return Ok();
}

Status CheckDestinationNotOnSource(const DeviceMap& map, const std::string& devicePath,
                                   const std::string& destination) {
    const std::string refusal = SourceGuard(map, {devicePath}).refusal(destination);
    // An empty refusal means the destination is accepted.
    if (refusal.empty()) return Ok();
    return MakeError(ErrorCode::Invalid, refusal);
}

}  // namespace vantorell
