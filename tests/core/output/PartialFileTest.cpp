// A file that was not written whole never stays under its final name: an
// empty one goes, any other becomes NAME.partial; a whole one gets the date
// of the medium.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "output/FileTimes.h"
#include "output/SaveJob.h"
#include "support/TestSupport.h"

namespace vantorell {
namespace {

namespace fs = std::filesystem;

TEST(FinishSavedFile, PartsAreRenamedEmptyOnesRemovedWholeOnesDated) {
    struct Case {
        ExtractOutcome outcome;
        bool created;
        std::size_t bytes;
        bool existingPartial;      // NAME.partial is taken already
        const char* expectedName;  // nullptr: the file is gone
    } cases[] = {
        {ExtractOutcome::Stopped, true, 5000, false, "IMG.JPG.partial"},
        {ExtractOutcome::SkippedByUser, true, 10, false, "IMG.JPG.partial"},
        {ExtractOutcome::NoSpace, true, 4096, true, "IMG.JPG_dd_0.partial"},
        {ExtractOutcome::CannotCreate, true, 1, false, "IMG.JPG.partial"},  // a write failed
        {ExtractOutcome::Stopped, true, 0, false, nullptr},
        {ExtractOutcome::NoSpace, false, 300, false, "IMG.JPG"},  // not ours: an existing file stays
        {ExtractOutcome::Written, true, 300, false, "IMG.JPG"},
        {ExtractOutcome::Truncated, true, 300, false, "IMG.JPG"},
    };
    const std::int64_t when = *FatToUnix(0x58A4, 0x51E0);  // 04-MAY-2024 10:15:00
    for (const auto& c : cases) {
        test::TempDir dir;
        const fs::path file = dir / "IMG.JPG";
        std::ofstream(file, std::ios::binary) << std::string(c.bytes, 'x');
        // With IMG.JPG.partial taken, the expected name is IMG.JPG_dd_0.partial.
        if (c.existingPartial) std::ofstream(dir / "IMG.JPG.partial") << "older";
        SaveFileItem item;
        item.modified = when;
        ExtractResult result;
        result.outcome = c.outcome;
        result.created = c.created;
        result.destination = file.string();
        result.message = "Stopped after " + std::to_string(c.bytes) + " bytes.";
        FinishSavedFile(item, result);
        const std::string label = std::string(OutcomeName(c.outcome)) + " " + std::to_string(c.bytes);
        // Only a created file of 0 bytes has no expected name.
        if (!c.expectedName) {
            EXPECT_FALSE(fs::exists(file)) << label;
            EXPECT_NE(result.message.find("The empty file was removed."), std::string::npos) << label;
            continue;
        }
        const fs::path kept = dir / c.expectedName;
        ASSERT_TRUE(fs::exists(kept)) << label;
        EXPECT_EQ(fs::file_size(kept), c.bytes) << label;
        EXPECT_EQ(result.destination, kept.string()) << label;
        // Any kept name other than IMG.JPG means a rename: result.partial must be true exactly
        // then, the old name must be gone, and the message must name the new path.
        const bool renamed = std::string(c.expectedName) != "IMG.JPG";
        EXPECT_EQ(result.partial, renamed) << label;
        if (renamed) {
            EXPECT_FALSE(fs::exists(file)) << label;
            EXPECT_NE(result.message.find("Kept the part written as " + kept.string()), std::string::npos) << label;
        }
        struct stat info {};
        ASSERT_EQ(::stat(kept.c_str(), &info), 0);
        // Only Written and Truncated count as whole and get the medium's time. Every other outcome
        // keeps the time the test wrote the file, which is not `when`.
        const bool whole = c.outcome == ExtractOutcome::Written || c.outcome == ExtractOutcome::Truncated;
        EXPECT_EQ(info.st_mtime == when, whole) << label;
    }
}

TEST(FileTimes, FatWordsAndFileTimes) {
    // FAT words read as local time: the broken-down local time matches.
    const auto fat = FatToUnix(0x58A4, 0x51E0);
    ASSERT_TRUE(fat);
    // The value is checked through localtime_r rather than against a fixed Unix number, because
    // that number would change with the machine's time zone.
    const std::time_t t = static_cast<std::time_t>(*fat);
    std::tm parts{};
    localtime_r(&t, &parts);
    EXPECT_EQ(parts.tm_year + 1900, 2024);
    EXPECT_EQ(parts.tm_mon + 1, 5);
    EXPECT_EQ(parts.tm_mday, 4);
    EXPECT_EQ(parts.tm_hour, 10);
    EXPECT_EQ(parts.tm_min, 15);
    EXPECT_FALSE(FatToUnix(0, 0));             // day 0: no date
    // Bits 5 to 8 of a FAT date word hold the month, so OR-ing in 0x1E0 sets all four bits, giving
    // month 15.
    EXPECT_FALSE(FatToUnix(0x58A4 | 0x1E0, 0));  // month 15
    EXPECT_EQ(FileTimeToUnix(116444736000000000LL), 0);  // 1970-01-01
    // FILETIME counts 100 ns ticks from 1601: (133591041000000000 - 116444736000000000) / 10^7 =
    // 1714630500 seconds.
    EXPECT_EQ(FileTimeToUnix(133591041000000000LL), 1714630500);
    EXPECT_FALSE(FileTimeToUnix(0));
    EXPECT_FALSE(FileTimeToUnix(INT64_MAX));
}

}  // namespace
}  // namespace vantorell
