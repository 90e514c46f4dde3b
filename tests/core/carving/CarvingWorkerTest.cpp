/*
 * Runs the two-pass carving end to end against a 4,194,304-byte sparse image file registered in
 * the device map as physical drive 0, with .jpg and .png headers written at fixed sectors. Each
 * test writes General and Advance definition files into a temp directory and builds a
 * CarvingContext around the fixture's state, prompt and progress. It then checks outcome flags,
 * block counts, and the names and paths of files reported to an observer. Photo Search goes
 * through LoadPhotoDefinitions and then RunPhotoSearch. Signature Search needs FillExtensionList
 * and StartVideoSignatureScan before RunVideoSignatureSearch. The page checks on sector text and
 * checked extensions, and the numbering of a second run into the same destination, are tested as
 * well.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "app/AppState.h"
#include "carving/CarvingWorker.h"
#include "common/Progress.h"
#include "common/Prompt.h"
#include "support/TestSupport.h"

using namespace vantorell;
using vantorell::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Keeps every file the run reports, in report order, so tests can index them; the expectations
// below put the General-pass files first and the Thorough-pass files after them.
struct Collect : CarvedFileObserver {
    std::vector<CarvedFile> files;
    void fileCarved(const CarvedFile& file) override { files.push_back(file); }
};

// Records only the name of each thumbnail it is handed, ignoring the bytes and the third argument,
// so tests can count thumbnails against carved files.
struct Thumbs : ThumbnailSink {
    std::vector<std::string> names;
    void addThumbnail(const std::vector<unsigned char>&, const std::string& name, const std::string&) override {
        names.push_back(name);
    }
};

// Builds one six-line definition record with a 1,048,576-byte maximum size and offset 1 unless
// given; joining the results of several calls gives a multi-record file.
std::string Record(const std::string& extension, const std::string& signature, int offset = 1) {
    return "Extension:" + extension + "\nMax Size:1048576\nSignature:" + signature + "\nOffset:" +
           std::to_string(offset) + "\nReserved:0\nDescription:d\n";
}

// Members are built in declaration order, so dir exists before image and dest are computed from
// it; the image is 8192 sectors of 512 bytes, with the output folder beside it.
struct Fixture {
    TempDir dir;
    AppState state;
    fs::path image = dir / "card.img";
    std::string dest = (dir / "out").string();
    ScriptedPrompt prompt;
    NullProgress progress;
    Collect collect;

    // Registers the image as physical drive 0 and passes on the optional per-sector predicate that
    // the bad-sector case uses; with pictures false the card stays all zeros.
    explicit Fixture(bool pictures = true, std::function<bool(std::uint64_t)> unreadable = {}) {
        vantorell::test::MakeSparseFile(image, 8192 * 512);
        state.deviceMap.add({PhysicalDrivePath(0), image.string(), DeviceKind::ImageFile, 0, 0, std::move(unreadable)});
        if (!pictures) return;
        // Four pictures with the General and the Advance signature, one PNG.
        for (std::uint64_t sector : {100, 200, 300, 400}) vantorell::test::WriteAt(image, sector * 512, {0xFF, 0xD8, 0xFF, 0xE1});
        // The .png header sits at byte 512,000, after the .jpg headers at bytes 51,200 to 204,800,
        // so it is the fifth and last General hit.
        vantorell::test::WriteAt(image, 1000 * 512, {0x89, 0x50, 0x4E, 0x47});
    }
    // Writes the text in binary mode so line ends stay exactly as given, and returns the path for
    // the loaders.
    std::string write(const std::string& name, const std::string& text) {
        const auto path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // Headers only, no pictures behind them: the rule of hits and maximum sizes.
    CarvingRequest request(bool thorough = true) {
        // Sectors 0 to 8191 cover the whole image, which the counts below read as 16 blocks of
        // 262,144 bytes; the last field decides whether the Thorough pass runs.
        CarvingRequest request{PhysicalDrivePath(0), 0, 8191, dest, thorough};
        request.cutAtFormatEnd = false;
        return request;
    }
};

}  // namespace

// General loads .jpg and .png records, and Advance loads only a shorter .jpg signature. The
// General pass therefore finds 4 + 1 = 5 files (GNDR00001 to GNDR00005, with the .png last), and
// the Thorough pass adds the four .jpg hits again as THDR00001 to THDR00004, 9 in all.
TEST(PhotoSearch, ThoroughPassFindsAgainUnderThdrNames) {
    for (bool thorough : {false, true}) {
        Fixture f;
        ASSERT_TRUE(LoadPhotoDefinitions(f.state, f.write("g.dll", Record(".jpg", "FFD8FFE1") + Record(".png", "89504E47")), "General", f.state.prompt).ok());
        ASSERT_TRUE(LoadPhotoDefinitions(f.state, f.write("a.dll", Record(".jpg", "FFD8FF")), "Advance", f.state.prompt).ok());
        Thumbs thumbs;
        // The trailing {} is a default-constructed stop token, which can never signal a stop.
        CarvingContext context{f.state, f.state.deviceMap, f.progress, f.prompt, {}};
        context.thumbnails = &thumbs;
        context.observer = &f.collect;
        const auto outcome = RunPhotoSearch(f.request(thorough), context);
        EXPECT_EQ(outcome.thoroughRan, thorough);
        const std::size_t expected = thorough ? 9u : 5u;
        ASSERT_EQ(f.collect.files.size(), expected);
        EXPECT_EQ(f.collect.files[0].name, "GNDR00001.jpg");
        EXPECT_EQ(f.collect.files[4].name, "GNDR00005.png");
        // General-pass files land under General/<type>, and Thorough-pass files under
        // Omitted/<type>.
        EXPECT_TRUE(fs::exists(fs::path(f.dest) / "Vantorell Android Recovery/Photo Search/General/png/GNDR00005.png"));
        // files[8] is the .jpg at byte 204,800. It has 262,144 − 204,800 = 57,344 bytes to the end
        // of block 0, and three more blocks bring it to 843,776 bytes; a fourth block would reach
        // 1,105,920, past the 1,048,576 maximum.
        if (thorough) {
            EXPECT_EQ(f.collect.files[5].name, "THDR00001.jpg");
            EXPECT_TRUE(fs::exists(fs::path(f.dest) / "Vantorell Android Recovery/Photo Search/Omitted/jpg/THDR00001.jpg"));
            // The PNG is no Advance hit: the last picture runs on to its maximum,
            // counted at block ends (57,344 bytes, then three whole blocks).
            EXPECT_EQ(f.collect.files[8].bytes, 57344u + 3 * 262144u);
        }
        // A thumbnail sink is set, so each carved file in either mode yields one thumbnail.
        EXPECT_EQ(thumbs.names.size(), expected);
    }
}

// The General pass reads the card; the Thorough pass reads again only where
// it finds something and where its files run.
TEST(PhotoSearch, ThoroughPassReadsAgainOnlyWhereItHasSomethingToDo) {
    // Each case first runs General-only to count that pass's blocks; a second run with the
    // Thorough pass must then read exactly readAgain blocks more.
    struct Case {
        const char* name;
        bool pictures;
        bool everyByte;
        std::function<bool(std::uint64_t)> unreadable;
        std::uint64_t readAgain;  // blocks the Thorough pass reads
        std::size_t files;
    };
    // Sector 5000 is byte 2,560,000, inside block 9 (bytes 2,359,296 to 2,621,439), so the single
    // re-read block matches, and the Thorough run still lists the sector as unreadable.
    const Case cases[] = {
        {"empty card", false, false, {}, 0, 0},
        {"empty card, byte by byte", false, true, {}, 0, 0},
        // The pictures of block 0; the last runs to its maximum in block 4.
        {"pictures", true, false, {}, 5, 9},
        // Read again, so that the Thorough pass loses and reports the same.
        {"a bad sector", false, false, [](std::uint64_t s) { return s == 5000; }, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint64_t generalBlocks = 0;
        for (const bool thorough : {false, true}) {
            // A fresh Fixture per run keeps the Thorough run free of files and state left by the
            // General-only run.
            Fixture f(c.pictures, c.unreadable);
            ASSERT_TRUE(LoadPhotoDefinitions(f.state, f.write("g.dll", Record(".jpg", "FFD8FFE1") + Record(".png", "89504E47")), "General", f.state.prompt).ok());
            ASSERT_TRUE(LoadPhotoDefinitions(f.state, f.write("a.dll", Record(".jpg", "FFD8FF")), "Advance", f.state.prompt).ok());
            CarvingContext context{f.state, f.state.deviceMap, f.progress, f.prompt, {}};
            context.observer = &f.collect;
            auto request = f.request(thorough);
            request.everyByte = c.everyByte;
            const auto outcome = RunPhotoSearch(request, context);
            EXPECT_EQ(outcome.thoroughRan, thorough);
            if (!thorough) {
                generalBlocks = outcome.blocksRead;
                // Sixteen blocks make up the whole image, and the General pass reads them even on
                // an empty card.
                EXPECT_GE(generalBlocks, 16u);
                continue;
            }
            EXPECT_EQ(outcome.blocksRead - generalBlocks, c.readAgain);
            EXPECT_EQ(f.collect.files.size(), c.files);
            // An empty std::function converts to false, so only the bad-sector case expects a
            // non-empty unreadable list.
            EXPECT_EQ(outcome.unreadable.empty(), !c.unreadable);
        }
    }
}

// A range whose last sector equals its first is refused with exactly one prompt message, and
// neither pass runs. A stop requested before the run marks the outcome stopped, and the Thorough
// pass never begins.
TEST(PhotoSearch, EndSectorCheckAndStopSkipThePasses) {
    Fixture f;
    CarvingContext context{f.state, f.state.deviceMap, f.progress, f.prompt, {}};
    auto request = f.request();
    request.lastSector = request.firstSector;
    auto outcome = RunPhotoSearch(request, context);
    EXPECT_TRUE(outcome.refused);
    EXPECT_FALSE(outcome.generalRan);
    ASSERT_EQ(f.prompt.messages.size(), 1u);
    EXPECT_EQ(f.prompt.messages[0], kEndSectorMessage);

    std::stop_source stop;
    // The stop is requested before the context exists, so the token is already set when
    // RunPhotoSearch starts.
    stop.request_stop();
    CarvingContext stopped{f.state, f.state.deviceMap, f.progress, f.prompt, stop.get_token()};
    outcome = RunPhotoSearch(f.request(), stopped);
    EXPECT_TRUE(outcome.stopped);
    EXPECT_FALSE(outcome.thoroughRan);
}

// General has .jpg, .png and .gif records and Advance has .jpg and .png, so the list holds three
// types. Checking none makes the start fail, while checking JPG and GIF succeeds.
TEST(SignatureSearch, NumbersRunOnIntoTheThoroughPassForCheckedTypesOnly) {
    Fixture f;
    const auto general = f.write("g.dll", Record(".jpg", "FFD8FFE1") + Record(".png", "89504E47") + Record(".gif", "4749"));
    const auto advance = f.write("a.dll", Record(".jpg", "FFD8FF") + Record(".png", "8950"));
    ExtensionList extensions;
    ASSERT_TRUE(FillExtensionList(extensions, general, advance).ok());
    ASSERT_EQ(extensions.items.size(), 3u);

    CarvingResults results(CarvingMode::Signature);
    extensions.setAllChecked(false);
    auto status = StartVideoSignatureScan(f.state, extensions, general, results, &f.prompt);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, kNoExtensionMessage);

    extensions.checkOnly({"JPG", "GIF"});
    ASSERT_TRUE(StartVideoSignatureScan(f.state, extensions, general, results, &f.prompt).ok());
    // Only the .jpg and .gif General records are loaded; PNG stays out because it is unchecked.
    EXPECT_EQ(f.state.sharedDefinitions.records.size(), 2u);
    CarvingContext context{f.state, f.state.deviceMap, f.progress, f.prompt, {}};
    context.results = &results;
    context.observer = &f.collect;
    // Only .jpg hits exist on the card. General gives JPG00001 to JPG00004, and the Thorough pass,
    // using the Advance .jpg record, continues the same per-type count as JPG00005 to JPG00008
    // under Omitted.
    const auto outcome = RunVideoSignatureSearch(CarvingMode::Signature, f.request(), extensions, advance, context);
    EXPECT_TRUE(outcome.thoroughRan);
    // The General pass reads the 16 blocks; the Thorough pass reads those its files run through.
    EXPECT_EQ(outcome.blocksRead, 16u + 5u);
    ASSERT_EQ(f.collect.files.size(), 8u);
    EXPECT_EQ(f.collect.files[3].name, "JPG00004.JPG");
    EXPECT_EQ(f.collect.files[4].name, "JPG00005.JPG");
    EXPECT_EQ(f.collect.files[4].pass, CarvingPass::Thorough);
    EXPECT_EQ(f.collect.files[4].path,
              (fs::path(f.dest) / "Vantorell Android Recovery/Signature Search/Omitted/JPG/JPG00005.JPG").string());
    // generalCounter counts the General pass alone, and item 5, the first Thorough file, maps to
    // the Omitted folder.
    EXPECT_EQ(results.generalCounter, 4u);
    EXPECT_EQ(results.passFolderOfItem(5), "Omitted");
    // The shared definitions are empty again once the run has ended.
    EXPECT_TRUE(f.state.sharedDefinitions.records.empty());

    // Only types without Advance records checked: the Thorough pass is skipped.
    Fixture g;
    // PNG is the only checked type and Advance holds no PNG record, so the run ends after General
    // with the one file at sector 1000.
    const auto general2 = g.write("g.dll", Record(".png", "89504E47"));
    const auto advance2 = g.write("a.dll", Record(".jpg", "FFD8FF"));
    ExtensionList only;
    ASSERT_TRUE(FillExtensionList(only, general2, advance2).ok());
    only.checkOnly({"PNG"});
    CarvingResults results2(CarvingMode::Signature);
    ASSERT_TRUE(StartVideoSignatureScan(g.state, only, general2, results2, &g.prompt).ok());
    CarvingContext context2{g.state, g.state.deviceMap, g.progress, g.prompt, {}};
    context2.results = &results2;
    const auto outcome2 = RunVideoSignatureSearch(CarvingMode::Signature, g.request(), only, advance2, context2);
    EXPECT_FALSE(outcome2.thoroughRan);
    EXPECT_EQ(results2.items.size(), 1u);

    // The Advance file gone between the passes: the open message, for the front end to end on.
    const auto missing = (g.dir / "gone.dll").string();
    // The start call loads the checked General records again. The Advance path now names no file,
    // and the failure carries the same open message the loaders give, even though only PNG is
    // checked.
    ASSERT_TRUE(StartVideoSignatureScan(g.state, only, general2, results2, &g.prompt).ok());
    const auto outcome3 = RunVideoSignatureSearch(CarvingMode::Signature, g.request(), only, missing, context2);
    EXPECT_TRUE(outcome3.definitionFileMissing);
    EXPECT_EQ(outcome3.failure->message, "Couldn't open source file: " + missing + " was not found.");
}

// The checks return an empty string when the input is accepted, and otherwise the message to show.
// An empty start, a blank end and an end below the start are refused, and an end of 0 is refused
// even with start 0, while 50..50 passes the box check. CheckExtensionPage refuses equal sectors
// and refuses when no type is checked.
TEST(CarvingPages, SectorBoxAndExtensionPageChecks) {
    struct Case {
        const char* start;
        const char* end;
        const char* message;
    } cases[] = {
        {"", "100", kStartSectorMessage}, {"0", " ", kEndSectorMessage}, {"0", "0", kEndSectorMessage},
        {"50", "49", kEndSectorMessage},  {"50", "50", ""},               {"0", "100", ""},
    };
    // The streamed range is printed only when an expectation fails, and it names the failing case.
    for (const auto& c : cases) EXPECT_EQ(CheckSectorBoxes(c.start, c.end), c.message) << c.start << ".." << c.end;
    ExtensionList list;
    list.items = {{"JPG", "", true}, {"PNG", "", false}};
    EXPECT_EQ(CheckExtensionPage(50, 50, list), kEndSectorMessage);  // equal: refused on this page
    EXPECT_EQ(CheckExtensionPage(0, 50, list), "");
    list.setAllChecked(false);
    EXPECT_EQ(CheckExtensionPage(0, 50, list), kNoExtensionMessage);
    // The message texts are pinned exactly, typographic quotes included.
    EXPECT_EQ(std::string(kStartSectorMessage), "Please enter the ‘Start Sector’ of the Drive.");
    EXPECT_EQ(std::string(kEndSectorMessage),
              "The value of ‘End Sector’ cannot be less than or equal to the ‘Start Sector’ of the Drive.");
}

// A second run into the same destination keeps every file of the first: the
// numbers go on after the highest already there, per pass and per type.
TEST(CarvingOutput, SecondRunKeepsTheFilesOfTheFirst) {
    // Maps each regular file under the root, by full path, to its bytes, so two snapshots can be
    // compared file by file.
    auto contents = [](const std::string& root) {
        std::map<std::string, std::vector<std::uint8_t>> files;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.is_regular_file()) files[entry.path().string()] = vantorell::test::ReadFileBytes(entry.path());
        return files;
    };
    // Each mode gets a fresh Fixture, so its numbering starts from an empty destination.
    for (const CarvingMode mode : {CarvingMode::Photo, CarvingMode::Signature}) {
        SCOPED_TRACE(ModeWord(mode));
        Fixture f;
        const auto general = f.write("g.dll", Record(".jpg", "FFD8FFE1") + Record(".png", "89504E47"));
        const auto advance = f.write("a.dll", Record(".jpg", "FFD8FF"));
        std::map<std::string, std::vector<std::uint8_t>> first;
        std::vector<std::string> names[2];
        for (int run = 0; run < 2; ++run) {
            if (run == 1) {  // other bytes this time, so that a replaced file shows
                // Byte 8 of each .jpg header sector becomes 0x40 + sector / 100, which gives 0x41
                // to 0x44, so any first-run file overwritten by the second run would differ from
                // the snapshot.
                for (std::uint64_t sector : {100, 200, 300, 400})
                    vantorell::test::WriteAt(f.image, sector * 512 + 8, {static_cast<std::uint8_t>(0x40 + sector / 100)});
            }
            Collect collect;
            Thumbs thumbs;
            CarvingContext context{f.state, f.state.deviceMap, f.progress, f.prompt, {}};
            context.observer = &collect;
            // Pictures go to disk as read without a thumbnail view, at their end with one.
            if (run == 1) context.thumbnails = &thumbs;
            CarvingResults results(mode);
            if (mode == CarvingMode::Photo) {
                // The sets are cleared before each load so every run searches with exactly one
                // load of each file.
                f.state.photoGeneral.clear();
                f.state.photoAdvance.clear();
                ASSERT_TRUE(LoadPhotoDefinitions(f.state, general, "General", f.state.prompt).ok());
                ASSERT_TRUE(LoadPhotoDefinitions(f.state, advance, "Advance", f.state.prompt).ok());
                ASSERT_FALSE(RunPhotoSearch(f.request(), context).failure);
            } else {
                ExtensionList extensions;
                ASSERT_TRUE(FillExtensionList(extensions, general, advance).ok());
                ASSERT_TRUE(StartVideoSignatureScan(f.state, extensions, general, results, &f.prompt).ok());
                context.results = &results;
                ASSERT_FALSE(RunVideoSignatureSearch(mode, f.request(), extensions, advance, context).failure);
            }
            for (const auto& file : collect.files) names[run].push_back(file.name);
            // The snapshot is taken after the first run only, to compare against the final tree.
            if (run == 0) first = contents(f.dest);
        }
        // Each run carves nine files: five in General (four .jpg and one .png) and four .jpg in
        // Thorough.
        ASSERT_EQ(names[0].size(), 9u);
        ASSERT_EQ(names[1].size(), 9u);
        const auto after = contents(f.dest);
        // The second run adds as many files as the first left, and every first-run file keeps its
        // path and bytes.
        EXPECT_EQ(after.size(), first.size() * 2);
        for (const auto& [path, bytes] : first) {
            ASSERT_TRUE(after.count(path)) << path;
            EXPECT_EQ(after.at(path), bytes) << path;
        }
        // Photo names count per pass across types: GNDR goes on from 00005 to 00006, and THDR from
        // 00004 to 00005. Signature names count per type across passes: JPG goes from 00008 to
        // 00009, and PNG from 00001 to 00002 at index 4, after four JPG files.
        if (mode == CarvingMode::Photo) {
            EXPECT_EQ(names[1][0], "GNDR00006.jpg");  // after GNDR00005.png of the first run
            EXPECT_EQ(names[1][5], "THDR00005.jpg");
        } else {
            EXPECT_EQ(names[1][0], "JPG00009.JPG");   // the first run ended at JPG00008
            EXPECT_EQ(names[1][4], "PNG00002.PNG");
        }
    }
}
