/*
 * Drives every format walker. feed() routes each incoming byte by mode: Want gathers bytes into
 * header_ and then calls onHeader(), Skip passes over a declared body, and Scan hands bytes to
 * onScan(). A subclass steers the walk only from onHeader()/onScan(), by calling want(),
 * skipThen(), scan(), finish() or fail(). The position fields pos_, elementStart_, complete_ and
 * suspect_ record what the walk has learned, and endAt() turns that into the file's end.
 */
#include "carving/formats/FormatWalker.h"

#include <algorithm>
#include <cstring>

namespace vantorell {

// The loop re-reads mode_ on each pass, because onHeader() or onScan() may switch it partway
// through a buffer. Once finish() or fail() leaves Running, the rest of the buffer is ignored and
// pos_ stops there.
void FormatWalker::feed(const unsigned char* data, std::size_t bytes) {
    while (bytes > 0 && state_ == WalkState::Running) {
        switch (mode_) {
            case Mode::Want: {
                // Takes only what the pending header still lacks; for example, with want_ 8, have_
                // 5 and 100 bytes offered, it takes 3 and leaves 97 for the next pass.
                const std::size_t take = std::min(bytes, want_ - have_);
                std::memcpy(header_.data() + have_, data, take);
                have_ += take;
                pos_ += take;
                data += take;
                bytes -= take;
                if (have_ == want_) {
                    have_ = 0;
                    onHeader();
                }
                break;
            }
            case Mode::Skip: {
                const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, skip_));
                skip_ -= take;
                pos_ += take;
                data += take;
                bytes -= take;
                if (skip_ == 0) {
                    // A next size of 0 means no header is wanted after the body, so onHeader()
                    // runs at once with an empty header. This lets the walker act at the body's
                    // end (for example, mark completion) before asking for more.
                    if (next_ == 0) {
                        mode_ = Mode::Want;
                        want_ = 0;
                        onHeader();
                    } else {
                        want(next_, nextBoundary_);
                    }
                }
                break;
            }
            case Mode::Scan: {
                // A walker that runs to the cut takes every byte without calling onScan(). The
                // count onScan() returns is clamped so a walker can never step past the buffer.
                std::size_t used = toCut_ ? bytes : onScan(data, bytes, pos_);
                used = std::min(used, bytes);
                pos_ += used;
                data += used;
                bytes -= used;
                break;
            }
        }
    }
}

void FormatWalker::want(std::size_t bytes, bool boundary) {
    mode_ = Mode::Want;
    // Clamped to kMaxHeader (131072 bytes); header_ only grows, so later smaller requests reuse
    // its storage.
    want_ = std::min(bytes, kMaxHeader);
    have_ = 0;
    boundary_ = boundary;
    // Only a boundary request moves elementStart_, so failHere() rolls back to the start of the
    // element, not to a sub-field inside it.
    if (boundary) {
        elementStart_ = pos_;
        good_ = pos_;
    }
    if (header_.size() < want_) header_.resize(want_);
    // A zero-byte request calls onHeader() right away, inside the current call, instead of waiting
    // for feed().
    if (want_ == 0) onHeader();
}

void FormatWalker::skipThen(std::uint64_t bytes, std::size_t next, bool boundary) {
    // A zero-length body skips Skip mode entirely, so the next header request is made now rather
    // than after the next byte arrives.
    if (bytes == 0) {
        skip_ = 0;
        if (next == 0) {
            mode_ = Mode::Want;
            want_ = 0;
            onHeader();
        } else {
            want(next, boundary);
        }
        return;
    }
    mode_ = Mode::Skip;
    skip_ = bytes;
    next_ = next;
    nextBoundary_ = boundary;
}

void FormatWalker::scan() { mode_ = Mode::Scan; }

void FormatWalker::finish(std::uint64_t end) {
    // Only the first finish() or fail() counts; later calls cannot move the recorded end.
    if (state_ != WalkState::Running) return;
    state_ = WalkState::Ended;
    end_ = end;
}

void FormatWalker::fail(std::uint64_t lastGood) {
    if (state_ != WalkState::Running) return;
    state_ = WalkState::Failed;
    good_ = lastGood;
}

// Example of a failed walk whose header was checked, with no completion mark, suspect_ 4096 and
// good_ 10000: the file ends at 4096, damaged. A header that was never checked is rejected
// outright.
FormatWalker::End FormatWalker::endAt(std::uint64_t cut) const {
    End end;
    if (state_ == WalkState::Ended) {
        end.bytes = end_;
        return end;
    }
    if (state_ == WalkState::Failed) {
        if (!headerChecked_) {
            end.rejected = true;
        } else if (complete_ > 0) {
            end.bytes = complete_;
        } else {
            end.bytes = suspect_ > 0 && suspect_ < good_ ? suspect_ : good_;
            end.damaged = true;
        }
        return end;
    }
    // A file with no end of its own ends whole at the cut. A file still running ends at its last
    // completion point if that lies within the cut, otherwise at the cut (or earlier at the
    // suspect point) and damaged.
    if (toCut_) {
        end.bytes = cut;
    } else if (complete_ > 0 && complete_ <= cut) {
        end.bytes = complete_;
    } else {
        end.bytes = suspect_ > 0 && suspect_ < cut ? suspect_ : cut;
        end.damaged = true;
    }
    return end;
}

}  // namespace vantorell
