/*
 * Finds where a PDF or PostScript file ends, even though the format stores no length. After an
 * 8-byte header check, everything is scanned for "%%EOF"; each match, plus up to two following CR
 * or LF bytes, moves the completion point. The walker never finishes by itself, so endAt() uses
 * the last completion point within the cut, or else the cut, marked damaged.
 */
#include "carving/formats/Formats.h"

#include <cstring>

#include "carving/formats/FormatBytes.h"

namespace vantorell {

namespace {

// ---------------------------------------------------------------- PDF
// No length anywhere: the file ends after its last "%%EOF" (and its line end)
// before the cut.
class PdfWalker final : public FormatWalker {
public:
    explicit PdfWalker(bool postScript) : postScript_(postScript) { want(8, true); }

private:
    void onHeader() override {
        const unsigned char* h = header();
        // A PDF header needs a digit from 1 to 9 and a dot after "%PDF-".
        const bool pdf = Is(h, "%PDF-") && h[5] >= '1' && h[5] <= '9' && h[6] == '.';
        if (postScript_ ? !Is(h, "%!PS-Ado") : !pdf) return failHere();
        markHeaderChecked();
        scan();
    }

    std::size_t onScan(const unsigned char* data, std::size_t bytes, std::uint64_t at) override {
        static const char kMark[] = "%%EOF";
        std::size_t i = 0;
        while (i < bytes) {
            // After a mark, each of up to two CR or LF bytes moves the completion point one byte
            // further; any other byte ends that count.
            if (lineEnd_ > 0) {
                if (data[i] == '\r' || data[i] == '\n') {
                    markComplete(at + i + 1);
                    --lineEnd_;
                    ++i;
                    continue;
                }
                lineEnd_ = 0;
            }
            // With no partial match pending, the scan jumps to the next '%', or takes the whole
            // buffer if there is none.
            if (matched_ == 0) {
                const void* found = std::memchr(data + i, '%', bytes - i);
                if (!found) return bytes;
                i = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - data);
            }
            // matched_ survives between calls, so a mark split across two buffers still counts.
            if (data[i] == kMark[matched_]) {
                if (++matched_ == 5) {
                    matched_ = 0;
                    markComplete(at + i + 1);
                    lineEnd_ = 2;
                }
            } else {
                // On a mismatch, a '%' is taken as the possible start of a new mark.
                matched_ = data[i] == '%' ? 1 : 0;
            }
            ++i;
        }
        return bytes;
    }

    bool postScript_;
    int matched_ = 0;
    int lineEnd_ = 0;
};

}  // namespace

std::unique_ptr<FormatWalker> MakePdfWalker() { return std::make_unique<PdfWalker>(false); }
std::unique_ptr<FormatWalker> MakePostScriptWalker() { return std::make_unique<PdfWalker>(true); }

}  // namespace vantorell
