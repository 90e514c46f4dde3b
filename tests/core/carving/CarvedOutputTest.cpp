/*
 * Checks how carved files are named, placed and written: numbered names and folder paths, the
 * result list that clears itself every 2000 entries, the per-type tables that hand out numbers and
 * folders, thumbnail fitting and grid layout, the check against saving onto the scanned source,
 * and the writer that holds bytes back, never replaces a file and removes one it could not finish.
 * Two tests lower the process file-size limit and ignore SIGXFSZ, so an oversized write fails with
 * an error instead of ending the process. Both restore the limit and the handler before any
 * assertion that could return early. The tests share no state; each builds its own objects and
 * temporary directory.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "carving/CarvedOutput.h"
#include "carving/CarvingResults.h"
#include "storage/DeviceMap.h"
#include "support/TestSupport.h"

using namespace vantorell;

// The number is zero-padded to five digits, and wider numbers keep every digit (123456 gives
// JPG123456.JPG). An extension without a leading dot gets one ("png" gives X00007.png), but one
// that already starts with dots is kept as it is ("..png").
TEST(MakeNumberedName, PadsToFiveDigits) {
    struct Case {
        const char* prefix;
        const char* extension;
        std::uint64_t number;
        const char* name;
    } cases[] = {
        {"JPG", ".JPG", 1, "JPG00001.JPG"},     {"JPG", ".JPG", 42, "JPG00042.JPG"},
        {"JPG", ".JPG", 999, "JPG00999.JPG"},   {"JPG", ".JPG", 1000, "JPG01000.JPG"},
        {"JPG", ".JPG", 9999, "JPG09999.JPG"},  {"JPG", ".JPG", 10000, "JPG10000.JPG"},
        {"JPG", ".JPG", 123456, "JPG123456.JPG"}, {"GNDR", ".jpg", 1, "GNDR00001.jpg"},
        {"X", "png", 7, "X00007.png"},          {"X", "..png", 7, "X00007..png"},
    };
    // The third argument is an empty suffix here, so the name is only prefix, padded number and
    // extension.
    for (const auto& c : cases) EXPECT_EQ(MakeNumberedName(c.prefix, c.extension, "", c.number), c.name);
    // A suffix goes between the padded number and the extension, not after the extension.
    EXPECT_EQ(MakeNumberedName("A", ".b", "_x", 3), "A00003_x.b");
}

// The path is destination, fixed top folder, the mode's search folder, the pass folder (Thorough
// maps to "Omitted"), the type folder, then the name. A trailing slash on the destination is not
// doubled.
TEST(CarvedOutput, PathsAndWhereSavedMessage) {
    EXPECT_EQ(CarvedFilePath("/dest", CarvingMode::Video, CarvingPass::Thorough, "MP4", "MP400001.MP4"),
              "/dest/Vantorell Android Recovery/Video Search/Omitted/MP4/MP400001.MP4");
    EXPECT_EQ(CarvedFilePath("/dest/", CarvingMode::Photo, CarvingPass::General, "jpg", "GNDR00001.jpg"),
              "/dest/Vantorell Android Recovery/Photo Search/General/jpg/GNDR00001.jpg");
    EXPECT_EQ(WhereSavedMessage(CarvingMode::Signature),
              "The results of Primary Scanning are saved in folder: Vantorell Android Recovery >> Signature Search >> "
              "General, in selected location by user and (if selected) Thorough Scanning results are saved in folder: "
              "Vantorell Android Recovery >> Signature Search >> Omitted, in the same path.");
}

// The listener records each clearing notice and each index the list asks to scroll to, so the test
// can count both.
TEST(CarvingResults, GeneralCounterThroughAClearing) {
    struct Listener : CarvingResultsListener {
        std::vector<std::string> notices;
        std::vector<std::size_t> scrolled;
        void resultsClearing(const std::string& notice) override { notices.push_back(notice); }
        void resultAdded(std::size_t index, const std::string&, bool scrollTo) override {
            if (scrollTo) scrolled.push_back(index);
        }
    } listener;
    CarvingResults results(CarvingMode::Signature);
    // A row for JPG must exist so that the found count below has a cell to land in.
    results.types.addRow("JPG");
    results.listener = &listener;
    // 2001 files: the 2001st pushes the list past 2000 entries, so exactly one clearing happens.
    for (int i = 1; i <= 2001; ++i) {
        // The caller raises generalCounter before each General file; finishCarvedFile resets it on
        // clearing.
        ++results.generalCounter;
        ASSERT_TRUE(results.finishCarvedFile("JPG", MakeNumberedName("JPG", "JPG", "", static_cast<std::uint64_t>(i)), "p", CarvingPass::General, false));
    }
    // After the clearing only the 2001st file is left, and the counter restarts at 1 with it.
    EXPECT_EQ(results.items.size(), 1u);
    EXPECT_EQ(results.items[0], "JPG02001.JPG");
    EXPECT_EQ(results.generalCounter, 1u);
    EXPECT_EQ(results.types.rows[0][kFoundColumn], "2001");  // counting goes on across clearings
    ASSERT_EQ(listener.notices.size(), 1u);
    EXPECT_EQ(listener.notices[0],
              "To maintain the speed of recovery, recovered file window is cleared after every 2000 files.");
    // Scrolling happens on every tenth index: 0, 10, ..., 1990 makes 200, and index 0 after the
    // clearing makes 201.
    EXPECT_EQ(listener.scrolled.size(), 201u);  // 0, 10, ..., 1990 and the first after clearing

    // Thorough files after the General ones count as "Omitted".
    results.finishCarvedFile("JPG", "T1", "p", CarvingPass::Thorough, false);
    // Item numbers here start at 1. Item 1 falls within generalCounter (1), so it is General; item
    // 2, the Thorough file added just above, lies past it and is Omitted.
    EXPECT_EQ(results.passFolderOfItem(1), "General");
    EXPECT_EQ(results.passFolderOfItem(2), "Omitted");
    // The path is built from the item's own name and its type folder, under the pass folder chosen
    // above.
    EXPECT_EQ(results.itemPath("/d", 1), "/d/Vantorell Android Recovery/Signature Search/General/JPG/JPG02001.JPG");
    // The list is made full by hand, with 1500 of the entries counted as General, so the next file
    // forces a clearing.
    results.items.assign(2000, "JPG00001.JPG");
    results.generalCounter = 1500;
    // The Thorough file clears the full list and becomes item 1. Since it is not General, the
    // counter drops to 0.
    results.finishCarvedFile("JPG", "JPG00002.JPG", "p", CarvingPass::Thorough, false);
    EXPECT_EQ(results.generalCounter, 0u);  // every item is from the Thorough pass now
    EXPECT_EQ(results.passFolderOfItem(1), "Omitted");
    EXPECT_EQ(results.itemPath("/d", 1), "/d/Vantorell Android Recovery/Signature Search/Omitted/JPG/JPG00002.JPG");

    // Full list while a stop is in progress: the file is not listed.
    results.items.assign(2000, "x");
    // The last argument marks a stop in progress. With the list full, the call returns false and
    // does not clear or add.
    EXPECT_FALSE(results.finishCarvedFile("JPG", "late", "p", CarvingPass::General, true));
    EXPECT_EQ(results.items.size(), 2000u);

    // Only the noun in the notice follows the mode: videos for Video, files for Signature.
    CarvingResults video(CarvingMode::Video);
    EXPECT_EQ(video.clearingNotice(),
              "To maintain the speed of recovery, recovered file window is cleared after every 2000 videos.");
}

// Numbers are matched to rows ignoring case, so "jpg" counts on the JPG row: four calls hand out 1
// to 4.
TEST(FileTypesTable, NumbersRunOnAcrossPassesAndRowsRememberTheLastFile) {
    FileTypesTable table;
    table.addRow("JPG");
    for (int i = 0; i < 4; ++i) table.nextNumber("jpg");
    // Starting the Thorough pass zeroes each row's count column but keeps its numbering, so the
    // next JPG is 5, not 1.
    table.prepareThoroughPass();
    EXPECT_EQ(table.nextNumber("JPG"), 5u);
    EXPECT_EQ(table.rows[0][kCountColumn], "0");
    // folderOf returns the row's own spelling, not the one asked with.
    EXPECT_EQ(table.folderOf("jpg"), "JPG");
    // An unknown type gets a new row, numbered from 1, which raises the row count to 2.
    EXPECT_EQ(table.nextNumber("PNG"), 1u);  // a type without a row gets one
    EXPECT_EQ(table.rows.size(), 2u);
}

// Both definition sets feed one table. Extensions lose their dot, and rows are merged as the cases
// show.
TEST(PhotoTypeTable, PrefixSearchMergesRows) {
    DefinitionSet general;
    DefinitionSet advance;
    auto add = [](DefinitionSet& set, const char* extension) {
        CarvingDefinition d;
        d.extension = extension;
        set.records.push_back(d);
    };
    // ".JPG" joins the "jpg" row (same letters, other case). ".jpeg" does not, because "jpg" is
    // not a prefix of "jpeg".
    for (const char* e : {".jpg", ".jpeg", ".JPG", ".tiff"}) add(general, e);
    // ".tif" from the second set is a prefix of "tiff" and is merged into that row instead of
    // getting its own.
    add(advance, ".tif");
    PhotoTypeTable table;
    table.build(general, advance);
    ASSERT_EQ(table.rows.size(), 3u);
    EXPECT_EQ(table.rows[0].type, "jpg");
    EXPECT_EQ(table.rows[1].type, "jpeg");
    EXPECT_EQ(table.rows[2].type, "tiff");
    EXPECT_EQ(table.folderOf(".tif"), "tiff");
    EXPECT_EQ(table.folderOf(".JPG"), "jpg");
}

// Pictures are scaled to fit a 100 by 100 box keeping their shape, then centred. 400x300 gives
// 100x75 with y = (100 - 75) / 2 = 12 after integer division; 300x400 gives the same turned, and
// 0x0 gives all zeros.
TEST(Thumbnails, FittingAndLayout) {
    struct Case {
        int w, h;
        ThumbnailFit fit;
    } cases[] = {
        {400, 300, {0, 12, 100, 75}},
        {300, 400, {12, 0, 75, 100}},
        {100, 100, {0, 0, 100, 100}},
        {0, 0, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const auto fit = FitThumbnail(c.w, c.h);
        EXPECT_EQ(fit.x, c.fit.x) << c.w << "x" << c.h;
        EXPECT_EQ(fit.y, c.fit.y) << c.w << "x" << c.h;
        EXPECT_EQ(fit.width, c.fit.width) << c.w << "x" << c.h;
        EXPECT_EQ(fit.height, c.fit.height) << c.w << "x" << c.h;
    }
    // Placements are five to a row at 35 + 135 * column, with rows at 35 + 135 * row (35, 170,
    // 305).
    ThumbnailLayout layout;
    std::vector<ThumbnailPlacement> placed;
    // 2001 placements, so the one at count 2000 shows the grid clearing.
    for (std::size_t count = 0; count < 2001; ++count) placed.push_back(layout.place(count));
    EXPECT_EQ(placed[0].x, 35);
    EXPECT_EQ(placed[4].x, 35 + 4 * 135);
    EXPECT_EQ(placed[5].x, 35);  // 6th starts the second row
    EXPECT_EQ(placed[5].y, 170);
    EXPECT_EQ(placed[10].y, 305);  // 11th starts the third
    // At count 2000 the layout reports a clearing and starts again at index 0 in the top-left
    // cell.
    EXPECT_TRUE(placed[2000].cleared);
    EXPECT_EQ(placed[2000].index, 0u);
    EXPECT_EQ(placed[2000].x, 35);
    EXPECT_EQ(placed[2000].y, 35);
}

TEST(CheckDestinationNotOnSource, RefusesTheImageItselfAndAllowsOtherFolders) {
    vantorell::test::TempDir dir;
    const auto image = dir / "card.img";
    // A 4096-byte sparse file is enough to serve as the card image in the device map.
    vantorell::test::MakeSparseFile(image, 4096);
    DeviceMap map;
    // Physical drive 0 is mapped to the image file, so the destination check has to compare paths
    // against that file.
    map.add({PhysicalDrivePath(0), image.string(), DeviceKind::ImageFile, 0, 0, {}});
    // A folder beside the image is allowed; only the image path itself is refused below.
    EXPECT_TRUE(CheckDestinationNotOnSource(map, PhysicalDrivePath(0), (dir / "out").string()).ok());
    EXPECT_FALSE(CheckDestinationNotOnSource(map, PhysicalDrivePath(0), image.string()).ok());
}

// A carved file never replaces one that is there, and one that cannot be
// written whole is not left behind.
TEST(CarvedFileWriter, NeverReplacesAndLeavesNoPartialFile) {
    vantorell::test::TempDir dir;
    // The subfolder "a" does not exist yet; the first write succeeding shows that WriteWholeFile
    // creates it.
    const std::string taken = (dir / "a" / "JPG00001.JPG").string();
    ASSERT_TRUE(WriteWholeFile(taken, reinterpret_cast<const unsigned char*>("first"), 5).ok());
    // A second write to a taken name fails with Exists and leaves the first five bytes untouched.
    const auto again = WriteWholeFile(taken, reinterpret_cast<const unsigned char*>("second"), 6);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().code, ErrorCode::Exists);
    EXPECT_EQ(vantorell::test::ReadFileBytes(taken).size(), 5u);

    {  // Dropped while open (a failed pass): removed.
        // The writer is dropped without close, so its destructor has to remove the half-written
        // file.
        CarvedFileWriter writer;
        ASSERT_TRUE(writer.create((dir / "a" / "JPG00002.JPG").string()).ok());
        ASSERT_TRUE(writer.append(reinterpret_cast<const unsigned char*>("xyz"), 3).ok());
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "a" / "JPG00002.JPG"));

    // A write that fails half way (the file-size limit stands in for a full disk).
    struct rlimit saved {};
    // The current limit is saved so it can be restored right after the failing write.
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Ignoring SIGXFSZ turns a write past the limit into an error return instead of ending the
    // test process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::vector<unsigned char> big(10000, 0x55);
    // 10000 bytes exceed the 4096-byte limit, so the write fails partway. The failure is reported
    // as NoSpace, and the partial file is removed.
    const auto status = WriteWholeFile((dir / "a" / "JPG00003.JPG").string(), big.data(), big.size());
    // The limit and handler are restored before the assertions, because a failed ASSERT returns
    // early and would otherwise leave them lowered.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().code, ErrorCode::NoSpace);
    EXPECT_FALSE(std::filesystem::exists(dir / "a" / "JPG00003.JPG"));

    // Only JPG00001.JPG survived the writes above, so the highest number is 1.
    EXPECT_EQ(HighestNumberedName((dir / "a").string(), "JPG", "JPG"), 1u);
    ASSERT_TRUE(WriteWholeFile((dir / "a" / "JPG00120.jpg").string(), big.data(), 1).ok());
    ASSERT_TRUE(WriteWholeFile((dir / "a" / "JPG00999.PNG").string(), big.data(), 1).ok());
    ASSERT_TRUE(WriteWholeFile((dir / "a" / "JPG12.JPG").string(), big.data(), 1).ok());
    // The extension is matched ignoring case (.jpg counts for .JPG) and JPG00999.PNG is left out,
    // so 120 wins.
    EXPECT_EQ(HighestNumberedName((dir / "a").string(), "JPG", ".JPG"), 120u);
    // An empty extension accepts any, and the prefix is matched ignoring case, so the PNG's 999
    // counts.
    EXPECT_EQ(HighestNumberedName((dir / "a").string(), "jpg", ""), 999u);
    // A folder that does not exist yields 0, not an error.
    EXPECT_EQ(HighestNumberedName((dir / "missing").string(), "JPG", ""), 0u);
}

// Pieces of any size at any file position, and cuts that fall in the bytes
// still held back or in those already written: the file holds exactly the
// bytes given, cut where asked. A write that fails at close removes the file.
TEST(CarvedFileWriter, PiecesAndCutsGiveTheExactBytes) {
    vantorell::test::TempDir dir;
    std::vector<unsigned char> source(1 << 20);
    // A pattern that shifts every 251 bytes, so a piece written at the wrong offset shows up as a
    // byte mismatch.
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<unsigned char>(i * 131 + i / 251);
    // kGrain is the writer's write unit. Bytes short of a grain are held back until more arrive or
    // the file is closed.
    constexpr std::size_t kGrain = CarvedFileWriter::kWriteGrain;
    struct Step {
        std::size_t append;  // bytes to add
        std::size_t cutTo;   // then cut back to this size (SIZE_MAX: no cut)
    };
    // Each case is a list of appends and optional cuts. Cases cover pieces below, on and across
    // grain boundaries, cuts inside held bytes and inside already written bytes, a cut to zero,
    // and growth past a cut end.
    const std::vector<std::vector<Step>> cases = {
        {{100, SIZE_MAX}},                                                        // under a grain: written at close
        {{kGrain, SIZE_MAX}},                                                     // exactly one grain
        {{262144 - 18944, SIZE_MAX}, {262144, SIZE_MAX}, {5000, SIZE_MAX}},       // block tails, as the pass gives them
        {{1, SIZE_MAX}, {kGrain - 1, SIZE_MAX}, {kGrain + 1, SIZE_MAX}},         // ending on grains
        {{300000, 299000}, {7, SIZE_MAX}},                                        // cut inside the held bytes
        {{300000, 100000}, {70000, SIZE_MAX}},                                    // cut into written bytes, then on
        {{300000, 0}},                                                            // cut to nothing
        {{kGrain * 3, kGrain * 2 + 5}, {kGrain, kGrain * 4}},                     // cut, then past the end again
    };
    int number = 0;
    for (const auto& steps : cases) {
        const std::string path = (dir / "out" / ("F" + std::to_string(++number))).string();
        CarvedFileWriter writer;
        ASSERT_TRUE(writer.create(path).ok());
        std::vector<unsigned char> expected;
        // from tracks how far into source the appends have read, so each step continues where the
        // last one stopped.
        std::size_t from = 0;
        for (const auto& step : steps) {
            ASSERT_TRUE(writer.append(source.data() + from, step.append).ok());
            expected.insert(expected.end(), source.begin() + static_cast<std::ptrdiff_t>(from),
                            source.begin() + static_cast<std::ptrdiff_t>(from + step.append));
            from += step.append;
            if (step.cutTo != SIZE_MAX) {
                ASSERT_TRUE(writer.truncate(step.cutTo).ok());
                // The expected bytes are cut the same way, so the comparison checks the exact file
                // content after each cut.
                expected.resize(step.cutTo);
            }
        }
        ASSERT_TRUE(writer.close().ok());
        EXPECT_EQ(vantorell::test::ReadFileBytes(path), expected) << "case " << number;
    }

    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // The limit leaves room for one grain plus 50 bytes, not for the kGrain + 100 appended.
    small.rlim_cur = kGrain + 50;  // the held bytes do not fit
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    CarvedFileWriter writer;
    const std::string path = (dir / "out" / "partial").string();
    // Results are kept instead of asserted, so the limit is restored before any ASSERT can return
    // early.
    const bool created = writer.create(path).ok();
    // The append succeeds under this limit, so the writer cannot have gone past it yet. The
    // failure only shows when close writes the held bytes.
    const bool appended = created && writer.append(source.data(), kGrain + 100).ok();
    const auto closed = writer.close();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_TRUE(created && appended);
    ASSERT_FALSE(closed.ok());
    EXPECT_EQ(closed.error().code, ErrorCode::NoSpace);
    // A close that fails removes the file, just as a dropped writer does.
    EXPECT_FALSE(std::filesystem::exists(path));
}
