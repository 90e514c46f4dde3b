#include "carving/ScanPass.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "carving/CaptureDate.h"
#include "carving/DefinitionFile.h"
#include "common/FileTypes.h"
#include "common/Prompt.h"
#include "common/Text.h"

namespace vantorell {

namespace fs = std::filesystem;

bool ScanPass::open(const CarvingDefinition& record, std::uint64_t startByte, std::size_t o, int matchIndex,
          std::unique_ptr<FormatWalker> walker) {
    // However many records of the definition files start a file at one
    // place, only so many files are written at once (each holds an open
    // file): the rest of the matches are passed over.
    if (pending_.size() >= kMaxFilesAtOnce) return true;
    PendingFile file;
    file.extension = record.extension;
    file.maxSize = record.maxSize;
    // Checked when the definitions were loaded; capped again for sets built otherwise.
    file.maxBytes = std::min<std::uint64_t>(ParseUint64(record.maxSize), kMaxCarvedFileBytes);
    file.matchIndex = matchIndex;
    file.startOffset = o;
    file.firstSector = startByte / kSectorSize;
    file.startByte = startByte;
    file.walker = std::move(walker);
    const std::string bare = ToUpper(file.extension.empty() ? std::string() : file.extension.substr(1));
    if (job_.mode == CarvingMode::Photo) {
        const char* prefix = job_.pass == CarvingPass::General ? "GNDR" : "THDR";
        if (inMemory_) {
            file.name = MakeNumberedName(prefix, file.extension, "", ++pictureCounter_);
            file.content = takeSpareBuffer(file.maxBytes);
        } else {
            // Nobody shows the picture: it goes to disk as it is read.
            const std::string type = file.extension.empty() ? std::string() : file.extension.substr(1);
            const std::string folder =
                context_.photoTypes ? context_.photoTypes->folderOf(file.extension) : type;
            for (int attempt = 0;; ++attempt) {
                file.name = MakeNumberedName(prefix, file.extension, "", ++pictureCounter_);
                file.path = CarvedFilePath(job_.destination, job_.mode, job_.pass, folder, file.name);
                auto status = create(file);
                if (status) break;
                if (status.error().code != ErrorCode::Exists || attempt >= kNameAttempts)
                    return fail(status.error());
            }
        }
    } else {
        if (context_.results && context_.results->types.find(bare) < 0) {
            context_.results->types.addRow(bare);
            continueNumbering(context_.results->types.rows.back());
        }
        const std::string folder = context_.results ? context_.results->types.folderOf(bare) : ToUpper(bare);
        // A name already taken in the folder (an earlier run) is skipped.
        for (int attempt = 0;; ++attempt) {
            const std::uint64_t number =
                context_.results ? context_.results->types.nextNumber(bare) : ++pictureCounter_;
            file.name = MakeNumberedName(bare, bare, "", number);
            file.path = CarvedFilePath(job_.destination, job_.mode, job_.pass, folder, file.name);
            auto status = create(file);
            if (status) break;
            if (status.error().code != ErrorCode::Exists || attempt >= kNameAttempts) return fail(status.error());
        }
    }
    pending_.push_back(std::move(file));
    return true;
}

// Ends a walked file where its format says, the file cut at `cut` (a file
// position) if its walk is still running.
bool ScanPass::finishWalked(PendingFile& file, std::uint64_t cut) {
    const auto end = file.walker->endAt(cut);
    if (end.rejected) {
        ++outcome_.rejected;
        drop(file);
        return true;
    }
    file.damaged = end.damaged;
    if (end.bytes > file.size) {
        const std::size_t available = length_ > file.startOffset ? length_ - file.startOffset : 0;
        const auto bytes = static_cast<std::size_t>(std::min<std::uint64_t>(end.bytes - file.size, available));
        if (!give(file, block_ + file.startOffset, bytes, true)) return false;
    } else if (end.bytes < file.size && !cutBack(file, end.bytes)) {
        return false;
    }
    return finish(file);
}

// Bytes given past the file's end go again.
bool ScanPass::cutBack(PendingFile& file, std::uint64_t bytes) {
    file.size = bytes;
    if (held(file)) {
        heldBytes_ -= file.content.size() - static_cast<std::size_t>(bytes);
        file.content.resize(static_cast<std::size_t>(bytes));
        return true;
    }
    if (file.writer.queue) {
        queue_.truncate(*file.writer.file, bytes);
    } else if (auto status = file.writer.file->truncate(bytes); !status) {
        return fail(status.error());
    }
    return true;
}

// A file that turned out to be none (or too small): nothing of it is kept.
void ScanPass::drop(PendingFile& file) {
    if (held(file))
        release(file);
    else
        file.writer.discard();
}

void ScanPass::release(PendingFile& file) {
    heldBytes_ -= std::min(heldBytes_, file.content.size());
    keepSpareBuffer(std::move(file.content));
}

// Past the memory cap a held picture goes to disk, where it is finished
// like a picture nobody shows (without its thumbnail).
bool ScanPass::spill(PendingFile& file) {
    const std::string folder = context_.photoTypes ? context_.photoTypes->folderOf(file.extension)
                                                   : (file.extension.empty() ? std::string() : file.extension.substr(1));
    for (int attempt = 0;; ++attempt) {
        file.path = CarvedFilePath(job_.destination, job_.mode, job_.pass, folder, file.name);
        auto status = create(file);
        if (status) break;
        if (status.error().code != ErrorCode::Exists || attempt >= kNameAttempts) return fail(status.error());
        file.name = MakeNumberedName(job_.pass == CarvingPass::General ? "GNDR" : "THDR", file.extension, "",
                                     ++pictureCounter_);
    }
    // Written here: nothing of the file was queued yet.
    if (auto status = file.writer.file->append(file.content.data(), file.content.size()); !status)
        return fail(status.error());
    release(file);
    file.spilled = true;
    ++outcome_.spilled;
    return true;
}

// Adds bytes to a pending file: to its picture, or to its file on disk.
// `last`: the file is finished right after (its bytes go out at once).
bool ScanPass::give(PendingFile& file, const unsigned char* data, std::size_t bytes, bool last) {
    file.size += bytes;
    if (held(file) && heldBytes_ + bytes > job_.pendingMemoryBytes && !spill(file)) return false;
    if (held(file)) {
        file.content.insert(file.content.end(), data, data + bytes);
        heldBytes_ += bytes;
        return true;
    }
    if (file.writer.queue) {
        queue_.append(*file.writer.file, data, bytes, last);
    } else if (auto status = file.writer.file->append(data, bytes, last); !status) {
        return fail(status.error());
    }
    return true;
}

bool ScanPass::finish(PendingFile& file) {
    if (file.size < job_.minSize) {
        ++outcome_.tooSmall;
        drop(file);
        return true;
    }
    if (file.damaged) ++outcome_.damaged;
    FinishedFile done;
    done.stopping = stopRequested();
    done.extension = file.extension;
    CarvedFile& carved = done.carved;
    carved.damaged = file.damaged;
    carved.type = file.extension.empty() ? std::string() : file.extension.substr(1);
    if (job_.mode != CarvingMode::Photo) carved.type = ToUpper(carved.type);
    carved.name = file.name;
    carved.pass = job_.pass;
    carved.firstSector = file.firstSector;
    carved.firstByte = file.startByte;
    carved.bytes = file.size;
    if (!held(file)) {
        carved.path = file.path;
        if (file.writer.queue) {
            // Reported once the writer thread has closed it.
            queue_.close(std::move(file.writer.file));
            done.queued = true;
        } else if (auto status = file.writer.file->close(); !status) {
            return fail(status.error());
        }
        // After the files finished before it.
        finished_.push_back(std::move(done));
        return confirmFinished();
    }
    const std::string folder = context_.photoTypes ? context_.photoTypes->folderOf(file.extension) : carved.type;
    for (int attempt = 0;; ++attempt) {
        carved.path = CarvedFilePath(job_.destination, job_.mode, job_.pass, folder, file.name);
        auto status = WriteWholeFile(carved.path, file.content.data(), file.content.size(), job_.destination);
        if (status) break;
        if (status.error().code != ErrorCode::Exists || attempt >= kNameAttempts) return fail(status.error());
        file.name = MakeNumberedName(job_.pass == CarvingPass::General ? "GNDR" : "THDR", file.extension, "",
                                     ++pictureCounter_);
        carved.name = file.name;
    }
    // Files finished before it (spilled to disk) are reported first.
    if (!finished_.empty() && !confirmFinished(true)) return false;
    nameByDate(carved);
    file.name = carved.name;
    report(done);
    if (!done.stopping && context_.thumbnails) context_.thumbnails->addThumbnail(file.content, file.name, carved.path);
    release(file);
    announce(done);
    return true;
}

// A picture or video on disk named after the date it was taken, where
// its metadata holds one.
void ScanPass::nameByDate(CarvedFile& carved) {
    if (!job_.nameByDate || carved.path.empty()) return;
    const FileKind kind = FileKindOf(carved.name);
    if (kind != FileKind::Picture && kind != FileKind::Video) return;
    const auto renamed = RenameByCaptureDate(carved.path);
    if (!renamed) return;
    carved.path = *renamed;
    carved.name = fs::path(*renamed).filename().string();
}

// A finished file in the tables of its pass.
void ScanPass::report(FinishedFile& done) {
    CarvedFile& carved = done.carved;
    if (job_.mode == CarvingMode::Photo) {
        if (context_.photoTypes) context_.photoTypes->countFinished(done.extension);
        carved.listed = !done.stopping;
    } else if (context_.results) {
        if (job_.pass == CarvingPass::General) ++context_.results->generalCounter;
        carved.listed = context_.results->finishCarvedFile(carved.type, carved.name, carved.path, job_.pass,
                                                           done.stopping);
    }
}

void ScanPass::announce(const FinishedFile& done) {
    ++outcome_.filesFinished;
    if (context_.observer) context_.observer->fileCarved(done.carved);
}

// Reports the files the writer thread has closed since the last call, in
// the order they were finished (`wait`: all of them, once it is done).
// False after a failure to save, which stops the pass.
bool ScanPass::confirmFinished(bool wait) {
    if (wait) queue_.drain();
    for (const bool closed : queue_.takeClosed()) closedByQueue_.push_back(closed);
    while (!finished_.empty()) {
        FinishedFile& done = finished_.front();
        if (done.queued) {
            if (closedByQueue_.empty()) break;
            // A file the writer thread could not save stopped the pass there.
            if (!closedByQueue_.front()) saveFailed_ = true;
            closedByQueue_.pop_front();
        } else if (saveFailed_) {
            // Written by the pass after that point: it goes as well.
            ::unlink(done.carved.path.c_str());
        }
        if (!saveFailed_) {
            nameByDate(done.carved);
            report(done);
            announce(done);
        }
        finished_.pop_front();
    }
    if (const auto failure = queue_.failure()) return fail(*failure);
    return true;
}

// A new file on disk for a pending file, at its path. The writer thread
// writes it, unless it is far behind (it does not get the processor it
// needs): the pass then writes the file itself, as if it were alone.
Status ScanPass::create(PendingFile& file) {
    const std::uint64_t done = queue_.completed();
    std::size_t held = 0;  // blocks the writer thread still needs
    for (const std::uint64_t mark : releasedAt_) held += mark > done ? 1 : 0;
    file.writer.queue = held < kInlineWhenBehind ? &queue_ : nullptr;
    if (!file.writer.file) file.writer.file = std::make_unique<CarvedFileWriter>();
    return file.writer.file->create(file.path, job_.destination);
}

// Numbers go on after the highest already in the output folders, so that a
// second run into the same destination keeps the files of the first.
void ScanPass::continueNumbering() {
    if (job_.mode == CarvingMode::Photo) {
        const std::string prefix = job_.pass == CarvingPass::General ? "GNDR" : "THDR";
        const fs::path passFolder = fs::path(CarvedFilePath(job_.destination, job_.mode, job_.pass, "x", "x"))
                                        .parent_path()
                                        .parent_path();
        std::error_code error;
        fs::directory_iterator it(passFolder, error), end;
        for (; !error && it != end; it.increment(error))
            if (it->is_directory(error))
                pictureCounter_ = std::max(pictureCounter_, HighestNumberedName(it->path().string(), prefix, ""));
        return;
    }
    if (!context_.results) {
        pictureCounter_ = 0;
        return;
    }
    for (auto& row : context_.results->types.rows) continueNumbering(row);
}

void ScanPass::continueNumbering(FileTypesTable::Row& row) {
    const std::string& type = row[kTypeColumn];
    std::uint64_t highest = ParseUint64(row[kLastNumberColumn]);
    for (const CarvingPass pass : {CarvingPass::General, CarvingPass::Thorough}) {
        const std::string folder =
            fs::path(CarvedFilePath(job_.destination, job_.mode, pass, row[kFolderColumn], "x")).parent_path();
        highest = std::max(highest, HighestNumberedName(folder, type, type));
    }
    row[kLastNumberColumn] = std::to_string(highest);
}

// Picture buffers are reused: a fresh buffer per picture would be faulted
// in page by page and copied on every growth.
std::vector<unsigned char> ScanPass::takeSpareBuffer(std::uint64_t maxBytes) {
    std::vector<unsigned char> buffer;
    // Most pictures fit a few MiB: room for them up front spares the copies
    // of a growing buffer.
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(maxBytes + kBlockBytes, kFirstPictureBytes));
    if (!spare_.empty()) {
        buffer = std::move(spare_.back());
        spare_.pop_back();
        spareBytes_ -= buffer.capacity();
        buffer.clear();
    }
    buffer.reserve(std::max(wanted, kBlockBytes));
    return buffer;
}

void ScanPass::keepSpareBuffer(std::vector<unsigned char> buffer) {
    if (spareBytes_ + buffer.capacity() > kSpareBufferBytes) return;  // freed here
    spareBytes_ += buffer.capacity();
    spare_.push_back(std::move(buffer));
}

bool ScanPass::fail(const Error& error) {
    if (!outcome_.failure) {
        outcome_.failure = error;
        context_.prompt.message(error.message);
    }
    outcome_.stopped = true;
    return false;
}

}  // namespace vantorell
