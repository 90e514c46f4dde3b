#pragma once
// Where a carved file ends by its own format: walkers that follow a file's
// structure (JPEG markers, PNG chunks, MP4 boxes, ZIP records ...) as its
// bytes arrive during the pass, so the end is found without reading the
// medium again. A walk that breaks keeps the bytes up to its last good point
// ("damaged"); a header that fails its format's first checks is no file at
// all ("rejected").
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/BigEndianReader.h"
#include "common/LittleEndianReader.h"

namespace vantorell {

enum class WalkState { Running, Ended, Failed };

class FormatWalker {
public:
    virtual ~FormatWalker() = default;

    // The next bytes of the file, in order.
    void feed(const unsigned char* data, std::size_t bytes);

    [[nodiscard]] WalkState state() const { return state_; }
    // Bytes fed so far.
    [[nodiscard]] std::uint64_t fed() const { return pos_; }
    // The format's first checks passed: a failure now means damage, before it
    // means the header was no file of this kind.
    [[nodiscard]] bool headerChecked() const { return headerChecked_; }
    // Waiting for the next element's header, none of it read yet: a
    // signature found here may be the file's own next element.
    [[nodiscard]] bool atBoundary() const { return mode_ == Mode::Want && have_ == 0 && boundary_; }
    // Inside an element whose length the file declared: a signature found
    // here is a file inside this one.
    [[nodiscard]] bool inDeclaredSpan() const { return mode_ == Mode::Skip; }

    struct End {
        std::uint64_t bytes = 0;
        bool damaged = false;
        bool rejected = false;
    };
    // Where the file ends now that the walk is over (Ended or Failed), or,
    // while it runs, when the file must end at `cut` (the next file, its
    // maximum size, the end of the range).
    [[nodiscard]] End endAt(std::uint64_t cut) const;

protected:
    enum class Mode { Want, Skip, Scan };

    // Collect `bytes` header bytes (at most kMaxHeader) into header(), then
    // onHeader(). `boundary`: the element starts here.
    void want(std::size_t bytes, bool boundary = false);
    // Pass over `bytes` declared bytes, then collect `next` header bytes.
    void skipThen(std::uint64_t bytes, std::size_t next, bool boundary = true);
    // Hand the bytes to onScan() until it changes the mode.
    void scan();
    void finish(std::uint64_t end);   // the file ends here
    void fail(std::uint64_t lastGood);  // the structure breaks; the bytes before lastGood checked out
    void failHere() { fail(elementStart_); }
    void markHeaderChecked() { headerChecked_ = true; }
    // The file could end here whole (formats without an end mark).
    void markComplete(std::uint64_t at) { complete_ = at; }
    // Where the file most likely broke off, should its walk not end well
    // (the first empty sector inside picture data).
    void markSuspect(std::uint64_t at) {
        if (suspect_ == 0) suspect_ = at;
    }
    // The file has no end of its own: it runs to the cut, whole.
    void runToCut() {
        toCut_ = true;
        scan();
    }

    virtual void onHeader() = 0;
    // Scan mode: consume bytes; `at` is the file position of data[0].
    virtual std::size_t onScan(const unsigned char* /*data*/, std::size_t bytes, std::uint64_t /*at*/) { return bytes; }

    [[nodiscard]] const unsigned char* header() const { return header_.data(); }
    [[nodiscard]] std::size_t headerSize() const { return want_; }
    // The collected header bytes, read in either byte order.
    [[nodiscard]] BigEndianReader bigEndian() const { return BigEndianReader({header_.data(), want_}); }
    [[nodiscard]] LittleEndianReader littleEndian() const { return LittleEndianReader({header_.data(), want_}); }
    [[nodiscard]] std::uint64_t position() const { return pos_; }
    [[nodiscard]] std::uint64_t completeAt() const { return complete_; }

    static constexpr std::size_t kMaxHeader = 1 << 17;

private:
    WalkState state_ = WalkState::Running;
    Mode mode_ = Mode::Want;
    std::vector<unsigned char> header_;
    std::size_t want_ = 0;
    std::size_t have_ = 0;
    bool boundary_ = true;
    std::uint64_t skip_ = 0;
    std::size_t next_ = 0;
    bool nextBoundary_ = true;
    std::uint64_t pos_ = 0;
    std::uint64_t elementStart_ = 0;
    std::uint64_t end_ = 0;
    std::uint64_t good_ = 0;
    std::uint64_t complete_ = 0;
    std::uint64_t suspect_ = 0;
    bool headerChecked_ = false;
    bool toCut_ = false;
};

}  // namespace vantorell
