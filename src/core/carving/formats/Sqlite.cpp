/*
 * Validates a 100-byte SQLite header and takes the file length as page size times page count. It
 * runs to the cut when that count cannot be relied on, and finishes on a second, empty-header
 * call.
 */
#include "carving/formats/Formats.h"

#include "carving/formats/FormatBytes.h"

namespace vantorell {

namespace {

// ---------------------------------------------------------------- SQLite
class SqliteWalker final : public FormatWalker {
public:
    SqliteWalker() { want(100, true); }

private:
    void onHeader() override {
        if (done_) return finish(position());
        const unsigned char* h = header();
        auto be = bigEndian();
        std::uint32_t pageSize = be.u16(16);
        // A stored value of 1 means a 65536-byte page, which does not fit in 16 bits.
        if (pageSize == 1) pageSize = 65536;
        const bool powerOfTwo = pageSize >= 512 && (pageSize & (pageSize - 1)) == 0;
        // Bytes 18 and 19 must be 1 or 2, and bytes 21 to 23 must be exactly 64, 32 and 32.
        if (!Is(h, "SQLite format 3") || h[15] != 0 || !powerOfTwo || h[18] < 1 || h[18] > 2 || h[19] < 1 ||
            h[19] > 2 || h[21] != 64 || h[22] != 32 || h[23] != 32)
            return failHere();
        markHeaderChecked();
        const std::uint32_t pages = be.u32(28);
        // The page count is used only when the 32-bit fields at offsets 24 and 92 agree and the
        // count is non-zero.
        if (pages == 0 || be.u32(24) != be.u32(92)) return runToCut();  // size field not kept up to date
        done_ = true;
        // Example: 4096-byte pages × 3 = 12288 bytes, minus the 100 already read, leaves 12188 to
        // skip.
        skipThen(std::uint64_t{pageSize} * pages - 100, 0);
    }
    bool done_ = false;
};

}  // namespace

std::unique_ptr<FormatWalker> MakeSqliteWalker() { return std::make_unique<SqliteWalker>(); }

}  // namespace vantorell
