/*
 * Exercises CarvingScan on sparse image files attached as disk 0, with signature bytes written at
 * chosen sectors or byte positions. RunSignature builds a Signature-mode General job over a
 * definition set, adds one type row per extension, and collects every reported file through the
 * observer. The expected extents show the scan reading blocks of 512 sectors: a file runs from its
 * hit to the next hit, to the range end rounded up to a whole block, or to its maximum size, which
 * is checked only at block ends. Other cases drive read-failure and open-failure prompts, stop
 * requests, progress texts, save failures, byte-by-byte matching, in-memory pictures, bad sectors
 * and the Thorough pass that reuses blocks noted by the General pass.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "app/AppState.h"
#include "carving/CarvingScan.h"
#include "carving/CarvingWorker.h"
#include "common/Progress.h"
#include "common/Prompt.h"
#include "common/Text.h"
#include "support/TestSupport.h"

using namespace vantorell;
using vantorell::test::TempDir;
namespace fs = std::filesystem;

namespace {

// The signature most cases write; the two-byte records in the several-hits test are its prefix.
const std::vector<std::uint8_t> kSig = {0xAB, 0xCD, 0xEF, 0x01};

// Offset is the 1-based position of the signature in its file: offset 5 means the signature is
// bytes 4 to 7 and the file starts four bytes earlier. maxSize is stored as decimal text.
CarvingDefinition Definition(const std::string& extension, std::uint64_t maxSize, const std::vector<std::uint8_t>& sig,
                             int offset = 1) {
    CarvingDefinition d;
    d.extension = extension;
    d.maxSize = std::to_string(maxSize);
    d.offset = offset;
    d.signatureLength = static_cast<int>(sig.size());
    for (std::size_t i = 0; i < sig.size(); ++i) d.signature[i] = sig[i];
    // An empty signature leaves firstByte 0.
    d.firstByte = sig.empty() ? 0 : sig[0];
    return d;
}

// Keeps each distinct offset once, in first-seen order, beside the records in their given order.
DefinitionSet SetOf(std::vector<CarvingDefinition> records) {
    DefinitionSet set;
    for (auto& r : records) {
        if (std::find(set.offsets.begin(), set.offsets.end(), r.offset) == set.offsets.end())
            set.offsets.push_back(r.offset);
        set.records.push_back(std::move(r));
    }
    return set;
}

struct Collect : CarvedFileObserver {
    std::vector<CarvedFile> files;
    void fileCarved(const CarvedFile& file) override { files.push_back(file); }
};

// An image attached as disk 0, with signatures written where a case wants them.
struct Card {
    TempDir dir;
    AppState state;
    fs::path image = dir / "card.img";
    std::string dest = (dir / "out").string();

    // The sparse file is sectors × 512 bytes of zeros. The optional predicate is handed to the
    // device map with the image and is called with a sector number.
    explicit Card(std::uint64_t sectors, std::function<bool(std::uint64_t)> unreadable = {}) {
        vantorell::test::MakeSparseFile(image, sectors * 512);
        state.deviceMap.add({PhysicalDrivePath(0), image.string(), DeviceKind::ImageFile, 0, 0, std::move(unreadable)});
    }
    // at is a byte offset inside the sector, so put(20, kSig, 4) fills bytes 4 to 7 of sector 20.
    void put(std::uint64_t sector, const std::vector<std::uint8_t>& bytes, std::size_t at = 0) {
        vantorell::test::WriteAt(image, sector * 512 + at, bytes);
    }
};

struct RunResult {
    CarvingOutcome outcome;
    std::vector<CarvedFile> files;
    CarvingResults results{CarvingMode::Signature};
};

// With no sink given, progress goes to a local NullProgress. The job always scans disk 0 in the
// General pass, with the results and observer wired into the context.
RunResult RunSignature(Card& card, const DefinitionSet& set, std::uint64_t first, std::uint64_t last, Prompt& prompt,
                       std::stop_token stop = {}, ProgressSink* progress = nullptr,
                       ReadAhead readAhead = ReadAhead::Auto, bool everyByte = false) {
    RunResult run;
    // Type rows are the extension without its dot, upper-cased; ".sig" and ".SIG" share the row
    // "SIG", and find returns a negative value for a missing row.
    for (const auto& r : set.records) {
        const std::string bare = ToUpper(r.extension.substr(1));
        if (run.results.types.find(bare) < 0) run.results.types.addRow(bare);
    }
    NullProgress none;
    Collect collect;
    CarvingContext context{card.state, card.state.deviceMap, progress ? *progress : none, prompt, stop};
    context.results = &run.results;
    context.observer = &collect;
    CarvingJob job{PhysicalDrivePath(0), first, last, CarvingMode::Signature, CarvingPass::General, &set, card.dest,
                   readAhead};
    job.everyByte = everyByte;
    run.outcome = CarvingScan(job, context);
    run.files = collect.files;
    return run;
}

}  // namespace

// The arithmetic of extents: hit sector to next hit, maximum size checked at
// block ends, the end of the range.
TEST(CarvingScan, ExtentArithmetic) {
    struct Extent {
        std::uint64_t firstSector;
        std::uint64_t bytes;
    };
    struct Case {
        const char* name;
        std::uint64_t last;
        std::uint64_t maxSize;
        std::vector<std::uint64_t> hits;
        std::vector<Extent> expected;
    } cases[] = {
        {"to the maximum, counted at block ends", 100000, 10485760, {1000}, {{1000, 10235904}}},
        {"range ends first, last block read whole", 5000, 10485760, {1000}, {{1000, 2109440}}},
        {"hit in the last sector of a block", 100000, 300000, {511}, {{511, 262656}}},
        {"exact maximum", 100000, 100000, {0}, {{0, 100000}}},
        {"maximum only checked at block ends", 100000, 100000, {0, 400}, {{0, 400 * 512}, {400, 57344}}},
        {"consecutive sectors", 100000, 1000000, {10, 11, 2000}, {{10, 512}, {11, 1989 * 512}, {2000, 811008}}},
        {"range shorter than a block", 100, 100000, {300}, {{300, 100000}}},
    };
    // Worked against 512-sector blocks. Hit 1000 with a 20480-sector maximum ends at 20992 (19992
    // sectors), because one more block would reach 20504. A range ending at 5000 still reads the
    // block 4608–5119 whole: 1000 to 5120 is 4120 sectors. A first block end already past the
    // maximum gives exactly maxSize (hit 0, 100000 bytes). A file ended by the next hit is not
    // cut: 0 to 400 gives 204800 bytes against a 100000 maximum. Hit 400 stops at 512, 112
    // sectors, since the next block would pass the maximum.
    for (const auto& c : cases)
      for (const ReadAhead readAhead : {ReadAhead::Never, ReadAhead::Always}) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(readAhead == ReadAhead::Always ? "reader thread" : "direct reads");
        // 110000 sectors leaves room past the largest range end for the last block to be read
        // whole.
        Card card(110000);
        for (auto sector : c.hits) card.put(sector, kSig);
        const auto set = SetOf({Definition(".sig", c.maxSize, kSig)});
        ScriptedPrompt prompt;
        auto run = RunSignature(card, set, 0, c.last, prompt, {}, nullptr, readAhead);
        EXPECT_FALSE(run.outcome.stopped);
        EXPECT_TRUE(prompt.questions.empty());
        ASSERT_EQ(run.files.size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(run.files[i].firstSector, c.expected[i].firstSector) << i;
            EXPECT_EQ(run.files[i].bytes, c.expected[i].bytes) << i;
            EXPECT_EQ(fs::file_size(run.files[i].path), c.expected[i].bytes) << i;
        }
    }
}

TEST(CarvingScan, SavedFilesHoldTheOriginalBytesFromTheHitSector) {
    Card card(4000);
    // The pattern covers sectors 7 to 2999, so the saved bytes can be compared against non-zero
    // data.
    std::vector<std::uint8_t> pattern(3000 * 512 - 7 * 512);
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i * 31 + 7);
    card.put(7, pattern);
    card.put(20, kSig, 4);  // offset 5: bytes 4 to 7 of sector 20
    card.put(3000, kSig, 4);
    // Offset 5 matches the signature written at byte 4; the file still starts at sector 20.
    const auto set = SetOf({Definition(".SIG", 1 << 30, kSig, 5)});
    ScriptedPrompt prompt;
    auto run = RunSignature(card, set, 0, 3999, prompt);
    ASSERT_EQ(run.files.size(), 2u);
    EXPECT_EQ(run.files[0].firstSector, 20u);
    // Names are the upper-case type, a five-digit number per type, and the extension upper-cased.
    EXPECT_EQ(run.files[0].name, "SIG00001.SIG");
    EXPECT_EQ(run.files[0].path, (fs::path(card.dest) / "Vantorell Android Recovery" / "Signature Search" / "General" /
                                  "SIG" / "SIG00001.SIG")
                                     .string());
    const auto image = vantorell::test::ReadFileBytes(card.image);
    const auto saved = vantorell::test::ReadFileBytes(run.files[0].path);
    // 3000 − 20 = 2980 sectors, ended by the second hit.
    ASSERT_EQ(saved.size(), 2980u * 512);
    EXPECT_TRUE(std::equal(saved.begin(), saved.end(), image.begin() + 20 * 512));
    // The second file runs to the end of the device: no bytes past it.
    EXPECT_EQ(run.files[1].bytes, 1000u * 512);
}

TEST(CarvingScan, SeveralHitsAtOneSectorOpenOneFileEach) {
    Card card(2000);
    card.put(10, {0xAB, 0xCD, 0xEF, 0x01, 0x02});
    card.put(50, kSig);
    // Sector 10 matches .aaa (prefix AB CD) and .bbb. .ccc needs a sixth byte 03 where the sector
    // holds 00. Sector 50 holds kSig, which also starts with AB CD.
    const auto set = SetOf({Definition(".aaa", 1 << 20, {0xAB, 0xCD}), Definition(".bbb", 1 << 20, kSig),
                            Definition(".ccc", 1 << 20, {0xAB, 0xCD, 0xEF, 0x01, 0x02, 0x03}),  // one byte off
                            Definition(".ddd", 1 << 20, {})});                                   // never matches
    ScriptedPrompt prompt;
    auto run = RunSignature(card, set, 0, 1999, prompt);
    // Files at one sector come out in record order, aaa before bbb. Each of the first two runs 10
    // to 50, 40 sectors.
    ASSERT_EQ(run.files.size(), 4u);
    EXPECT_EQ(run.files[0].name, "AAA00001.AAA");
    EXPECT_EQ(run.files[1].name, "BBB00001.BBB");
    for (int i = 0; i < 2; ++i) EXPECT_EQ(run.files[i].bytes, 40u * 512);
    EXPECT_EQ(run.files[2].name, "AAA00002.AAA");
    EXPECT_EQ(run.files[3].name, "BBB00002.BBB");
    // Row 0 is AAA, the first row RunSignature added.
    EXPECT_EQ(run.results.types.rows[0][kFoundColumn], "2");
    EXPECT_EQ(run.results.types.rows[0][kLastNumberColumn], "2");
    EXPECT_EQ(run.results.generalCounter, 4u);
}

TEST(CarvingScan, ReadFailuresPromptFarFromTheEndAndAreSkippedNearIt) {
    const auto set = SetOf({Definition(".sig", 1 << 30, kSig)});
    // The image has last + 1 sectors. Sectors below 1024, blocks 0 and 1, fail to read, so the hit
    // at sector 1 cannot be seen; the hit at 2000 can.
    struct Case {
        std::uint64_t last;
        int button;
        bool apply;
        std::size_t questions;
        bool stopped;
    } cases[] = {
        {300000, 0, false, 1, true},    // Cancel Searching
        {300000, 1, false, 1, false},   // Retry: the failing block is scanned as zeros
        {300000, 1, true, 1, false},    // applied: later failures retry without asking
        {200100, 0, false, 0, false},    // near the end: skipped silently
    };
    for (const auto& c : cases)
      for (const ReadAhead readAhead : {ReadAhead::Never, ReadAhead::Always}) {
        SCOPED_TRACE(c.last);
        SCOPED_TRACE(readAhead == ReadAhead::Always ? "reader thread" : "direct reads");
        // The blocks at 0 and 512 fail in every sector (as a vanished device does).
        Card card(c.last + 1, [](std::uint64_t s) { return s < 1024; });
        card.put(1, kSig);
        card.put(2000, kSig);
        // button is the answer the scripted prompt gives: 0 is Cancel Searching, 1 is Retry.
        ScriptedPrompt prompt(false, c.button);
        prompt.applyToAll = c.apply;
        auto run = RunSignature(card, set, 0, c.last, prompt, {}, nullptr, readAhead);
        // Retry without apply-to-all is asked once for each of the two failing blocks, so two
        // questions where the table says one.
        EXPECT_EQ(prompt.questions.size(), c.button == 1 && !c.apply ? 2u : c.questions);
        if (!prompt.questions.empty()) {
            EXPECT_TRUE(prompt.questions[0].starts_with("The selected storage device is no longer available."));
        }
        EXPECT_EQ(run.outcome.stopped, c.stopped);
        if (c.stopped) {
            EXPECT_TRUE(run.files.empty());
            // Cancelling at the first failing block ends the pass before any block counts as read.
            EXPECT_EQ(run.outcome.blocksRead, 0u);
        } else if (c.button == 1) {
            // The hit at sector 1 lay in a failing block: zeros, no file; the file
            // at 2000 is found.
            ASSERT_FALSE(run.files.empty());
            EXPECT_EQ(run.files[0].firstSector, 2000u);
        } else {
            ASSERT_FALSE(run.files.empty());
            EXPECT_EQ(run.files[0].firstSector, 2000u);
        }
    }
}

namespace {
// Requests a stop after a given number of blocks.
struct StopAfter : ProgressSink {
    std::stop_source& source;
    int blocks;
    // blocks counts down once per progress update after the first sector; reaching zero requests
    // the stop.
    StopAfter(std::stop_source& s, int n) : source(s), blocks(n) {}
    // Updates with done 0 are ignored, so an initial zero report does not use up a block.
    void progressValue(std::uint64_t done) override {
        if (done > 0 && --blocks == 0) source.request_stop();
    }
};
}  // namespace

TEST(CarvingScan, StopEndsThePassAndSavesWhatWasPending) {
    Card card(20000);
    card.put(100, kSig);
    const auto set = SetOf({Definition(".sig", 1 << 30, kSig)});
    std::stop_source source;
    StopAfter stopper(source, 2);
    ScriptedPrompt prompt;
    auto run = RunSignature(card, set, 0, 19999, prompt, source.get_token(), &stopper, ReadAhead::Always);
    EXPECT_TRUE(run.outcome.stopped);
    // Stopped after two blocks, sectors 0 to 1023.
    EXPECT_EQ(run.outcome.blocksRead, 2u);
    ASSERT_EQ(run.files.size(), 1u);
    // The pending file at 100 is saved up to the end of the last block read: 1024 − 100 sectors.
    EXPECT_EQ(run.files[0].bytes, (1024u - 100u) * 512);
    EXPECT_EQ(fs::file_size(run.files[0].path), run.files[0].bytes);
}

TEST(CarvingScan, StartTextsAndProgressModes) {
    struct Recorder : ProgressSink {
        std::vector<std::string> texts;
        std::uint64_t range = 0, value = 0;
        int percent = -1;
        void progressRange(std::uint64_t t) override { range = t; }
        void progressValue(std::uint64_t v) override { value = v; }
        void progressPercent(int p) override { percent = p; }
        void counterText(const std::string& t) override { texts.push_back("counter " + t); }
        void totalText(const std::string& t) override { texts.push_back("total " + t); }
        void statusText(const std::string& t) override { texts.push_back("status " + t); }
    };
    Card card(3000);
    const auto set = SetOf({Definition(".sig", 1 << 30, kSig)});
    ScriptedPrompt prompt;
    Recorder recorder;
    // Scans sectors 10 to 1200 on a 3000-sector card with no hits, only to record the progress
    // calls.
    RunSignature(card, set, 10, 1200, prompt, {}, &recorder);
    ASSERT_GE(recorder.texts.size(), 4u);
    // The total text shows the last sector, while the progress range is the span 1200 − 10 = 1190.
    EXPECT_EQ(recorder.texts[0], "total sectors scanned of total 1200");
    EXPECT_EQ(recorder.texts[1], "counter 10");
    EXPECT_EQ(recorder.texts[2], "status (Searching files based on:  General Signature Recovery Procedure)");
    EXPECT_EQ(recorder.texts[3], "counter 10");
    // 1034 is 10 + 2 × 512, the start of the third block.
    EXPECT_EQ(recorder.texts.back(), "counter 1034");
    EXPECT_EQ(recorder.range, 1190u);
    EXPECT_EQ(recorder.value, 1190u);
    EXPECT_EQ(recorder.percent, -1);
    EXPECT_EQ(PassStatusText(CarvingMode::Photo, CarvingPass::Thorough),
              "(Currently performing Search based on:  Thorough Scanning Algorithm)");
    EXPECT_EQ(PassStatusText(CarvingMode::Video, CarvingPass::Thorough),
              "(Searching files based on:  Thorough Video Scanning Algorithm)");

    // A span of 2,147,483,647 sectors or more moves the bar in percent.
    Recorder percent;
    // The span reaches past 2147483647 sectors, so the sector range stays 0 and the bar moves by
    // percent instead. The card itself holds only 3000 sectors.
    RunSignature(card, set, 0, 4294967296ull, prompt, {}, &percent);
    EXPECT_EQ(percent.range, 0u);
    EXPECT_EQ(percent.percent, 0);

    // An empty Video/Signature set returns before the device is touched.
    Recorder untouched;
    const DefinitionSet empty;
    auto run = RunSignature(card, empty, 0, 1200, prompt, {}, &untouched);
    EXPECT_EQ(run.outcome.blocksRead, 0u);
    EXPECT_EQ(untouched.range, 0u);
}

// Two hits, but only one message may come of them.
TEST(CarvingScan, SaveFailureIsReportedOnceAndStops) {
    Card card(3000);
    card.put(10, kSig);
    card.put(20, kSig);
    // The destination is a file: no folder can be made below it.
    vantorell::test::MakeSparseFile(card.dest, 1);
    const auto set = SetOf({Definition(".sig", 1 << 30, kSig)});
    ScriptedPrompt prompt;
    auto run = RunSignature(card, set, 0, 2999, prompt);
    EXPECT_TRUE(run.outcome.stopped);
    ASSERT_TRUE(run.outcome.failure.has_value());
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_NE(prompt.messages[0].find("could not be saved"), std::string::npos);
    EXPECT_TRUE(run.files.empty());
}

// A write that fails part way (the file-size limit stands in for a full
// disk): the files closed before it stay, the one being written and those
// opened after it are removed, the failure is said once and the pass stops.
TEST(CarvingScan, WriteThatFailsPartWayStopsAndLeavesNoPartFile) {
    Card card(6000);
    // Hits give files of 10→100 (90 sectors, 46080 bytes), 100→2000 (1900 sectors, 972800 bytes),
    // then 2000→2001 and 2001 onward.
    for (const std::uint64_t sector : {10, 100, 2000, 2001}) card.put(sector, kSig);
    const auto set = SetOf({Definition(".sig", 1 << 30, kSig)});
    ScriptedPrompt prompt;
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the test
    // process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // 300000 bytes holds the first file (46080 bytes) but not the second (972800 bytes).
    small.rlim_cur = 300000;  // the second file (1,900 sectors) does not fit
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto run = RunSignature(card, set, 0, 5999, prompt);
    // The limit and handler are restored before any assertion, so a failing check cannot leave
    // them in force for later tests.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(run.outcome.stopped);
    ASSERT_TRUE(run.outcome.failure.has_value());
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_NE(prompt.messages[0].find("could not be saved"), std::string::npos);
    ASSERT_EQ(run.files.size(), 1u);
    EXPECT_EQ(run.files[0].firstSector, 10u);
    // The file closed before the failure is kept whole: 90 × 512 bytes.
    EXPECT_EQ(fs::file_size(run.files[0].path), 90u * 512);
    std::vector<std::string> onDisk;
    for (const auto& entry : fs::recursive_directory_iterator(card.dest))
        if (entry.is_regular_file()) onDisk.push_back(entry.path().filename().string());
    EXPECT_EQ(onDisk, std::vector<std::string>{"SIG00001.SIG"});
}

// Byte by byte, signatures are found wherever they lie against the blocks the
// pass reads: just before, across and just after a block's end, for a record
// whose signature starts its file and one whose file starts four bytes before
// it (a box type). A second hit 1,000 bytes on ends the file there.
TEST(CarvingScan, ByteByByteFindsSignaturesAcrossBlockEdges) {
    const std::vector<std::uint8_t> box = {'b', 'o', 'x', '!'};
    // The .box record has offset 5, so its file starts four bytes before 'box!'.
    const auto set = SetOf({Definition(".sig", 1 << 20, kSig), Definition(".box", 1 << 20, box, 5)});
    std::vector<std::uint64_t> starts;
    // 262144 and 524288 are the ends of blocks 0 and 1; 511 × 512, 1020 × 512 and 1022 × 512 are
    // sector starts. Each is shifted by −5 to +3 bytes, so the four-byte signature lies before,
    // across and after each edge.
    for (const std::uint64_t edge : {262144u, 524288u, 511u * 512, 1022u * 512, 1020u * 512})
        for (const int delta : {-5, -4, -3, -2, -1, 0, 1, 3})
            starts.push_back(edge + static_cast<std::uint64_t>(static_cast<std::int64_t>(delta)));
    for (const bool boxRecord : {false, true})
        for (const std::uint64_t start : starts) {
            SCOPED_TRACE(std::string(boxRecord ? "box at " : "signature at ") + std::to_string(start));
            Card card(1200);
            // The filler surrounds each start with non-zero bytes, so matches are not helped by a
            // zero background.
            std::vector<std::uint8_t> filler(1400);
            for (std::size_t i = 0; i < filler.size(); ++i) filler[i] = static_cast<std::uint8_t>(i * 7 + 1);
            vantorell::test::WriteAt(card.image, start - 200, filler);
            // For the box record the signature goes four bytes in, so the file itself still starts
            // at start; the second hit 1000 bytes on ends the first file there.
            for (const std::uint64_t at : {start, start + 1000})
                vantorell::test::WriteAt(card.image, boxRecord ? at + 4 : at, boxRecord ? box : kSig);
            ScriptedPrompt prompt;
            auto run = RunSignature(card, set, 0, 1199, prompt, {}, nullptr, ReadAhead::Auto, true);
            ASSERT_EQ(run.files.size(), 2u);
            EXPECT_EQ(run.files[0].firstByte, start);
            EXPECT_EQ(run.files[0].type, boxRecord ? "BOX" : "SIG");
            const auto image = vantorell::test::ReadFileBytes(card.image);
            const auto saved = vantorell::test::ReadFileBytes(run.files[0].path);
            // The second hit ends the first file exactly 1000 bytes after its start, which need
            // not be on a sector boundary.
            ASSERT_EQ(saved.size(), 1000u);
            EXPECT_TRUE(std::equal(saved.begin(), saved.end(), image.begin() + static_cast<std::ptrdiff_t>(start)));
        }
}

TEST(CarvingScan, DeviceThatCannotBeOpenedBringsUpTheMediaPrompt) {
    const auto set = SetOf({Definition(".sig", 1 << 30, kSig)});
    // Each tuple gives the button, apply-to-all, the expected number of questions and whether the
    // pass stops.
    for (const auto& [button, apply, questions, stopped] :
         {std::tuple{0, false, 1u, true}, {1, false, 2u, false}, {1, true, 1u, false}}) {
        Card card(2000);
        // With drive 0 gone from the map, opening the device fails before anything is read.
        card.state.deviceMap.remove(PhysicalDrivePath(0));
        ScriptedPrompt prompt(false, button);
        prompt.applyToAll = apply;
        auto run = RunSignature(card, set, 0, 1000, prompt);
        EXPECT_EQ(prompt.questions.size(), questions);
        EXPECT_EQ(run.outcome.stopped, stopped);
        EXPECT_TRUE(run.files.empty());
    }
}

// A definition set built without the loader's checks (an extension with path
// separators) still writes only below the destination.
TEST(CarvingScan, HostileExtensionStaysOneNameUnderTheDestination) {
    Card card(2048);
    card.put(100, kSig);
    // The extension climbs out with ../ segments; the carved file must still land inside the
    // destination.
    const auto set = SetOf({Definition(".ZZ/../../../../../../ESC", 4096, kSig)});
    ScriptedPrompt prompt;
    const auto run = RunSignature(card, set, 0, 2047, prompt);
    ASSERT_EQ(run.files.size(), 1u);
    // weakly_canonical resolves any .. left in the saved path before the prefix test.
    const fs::path written = fs::weakly_canonical(run.files[0].path);
    const fs::path root = fs::weakly_canonical(card.dest);
    EXPECT_TRUE(fs::exists(written)) << written;
    // rfind with start position 0 tests for a prefix; the trailing slash keeps a sibling such as
    // "out2" from passing.
    EXPECT_EQ(written.string().rfind(root.string() + "/", 0), 0u) << written;
    // Nothing appeared beside the destination.
    for (const auto& entry : fs::directory_iterator(card.dir.path()))
        EXPECT_TRUE(entry.path() == card.image || entry.path() == fs::path(card.dest)) << entry.path();
}

// Records only the size of each thumbnail's content.
struct KeepThumbnails : ThumbnailSink {
    std::vector<std::size_t> sizes;
    void addThumbnail(const std::vector<unsigned char>& content, const std::string&, const std::string&) override {
        sizes.push_back(content.size());
    }
};

// Photo Search with thumbnails holds pictures in memory; past the cap they go
// to disk and are finished there, whole.
TEST(CarvingScan, PicturesPastTheMemoryCapAreWrittenToDisk) {
    Card card(8192);
    std::vector<std::uint8_t> pattern(512);
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i * 7 + 1);
    // Sectors 10 to 3999 hold non-zero data, then the hits overwrite the start of sectors 10 and
    // 3000.
    for (std::uint64_t s = 10; s < 4000; ++s) card.put(s, pattern);
    card.put(10, kSig);
    card.put(3000, kSig);
    // The 3 MiB maximum is 6144 sectors, more than either file needs.
    const auto set = SetOf({Definition(".jpg", 3 << 20, kSig)});
    // A 64 KiB cap is smaller than either picture, so both go to disk. The default cap holds both
    // in memory, where they become thumbnails.
    for (const std::size_t cap : {std::size_t{64} << 10, kPendingMemoryBytes}) {
        SCOPED_TRACE(cap);
        TempDir out;
        NullProgress progress;
        ScriptedPrompt prompt;
        Collect collect;
        KeepThumbnails thumbnails;
        CarvingContext context{card.state, card.state.deviceMap, progress, prompt, {}};
        context.observer = &collect;
        context.thumbnails = &thumbnails;
        CarvingJob job{PhysicalDrivePath(0), 0, 8191, CarvingMode::Photo, CarvingPass::General, &set,
                       out.path().string(), ReadAhead::Never};
        // With cutAtFormatEnd off, the files follow the hit-to-hit rule, so the first one is 10 to
        // 3000, 2990 sectors.
        job.cutAtFormatEnd = false;
        job.pendingMemoryBytes = cap;
        const auto outcome = CarvingScan(job, context);
        ASSERT_EQ(collect.files.size(), 2u);
        EXPECT_EQ(collect.files[0].bytes, 2990u * 512);
        EXPECT_EQ(fs::file_size(collect.files[0].path), 2990u * 512);
        EXPECT_EQ(fs::file_size(collect.files[1].path), collect.files[1].bytes);
        // A file that goes to disk yields no thumbnail here, so spilling both leaves the sink
        // empty.
        if (cap < kPendingMemoryBytes) {
            EXPECT_EQ(outcome.spilled, 2u);
            EXPECT_TRUE(thumbnails.sizes.empty());
        } else {
            EXPECT_EQ(outcome.spilled, 0u);
            EXPECT_EQ(thumbnails.sizes.size(), 2u);
        }
    }
}

// One bad sector costs that sector only: the block around it is read in
// pieces, a file 100 sectors later in the same block is found, and the bad
// sector is reported.
TEST(CarvingScan, BadSectorLosesOnlyItselfAndIsReported) {
    const auto set = SetOf({Definition(".sig", 1 << 20, kSig)});
    for (const ReadAhead readAhead : {ReadAhead::Never, ReadAhead::Always}) {
        SCOPED_TRACE(readAhead == ReadAhead::Always ? "reader thread" : "direct reads");
        // Sector 40 shares block 0 with the hit at 140; sectors 1030 to 1032 lie in block 2.
        Card card(4096, [](std::uint64_t s) { return s == 40 || (s >= 1030 && s < 1033); });
        card.put(140, kSig);
        ScriptedPrompt prompt;
        const auto run = RunSignature(card, set, 0, 4095, prompt, {}, nullptr, readAhead);
        EXPECT_TRUE(prompt.questions.empty());
        ASSERT_EQ(run.files.size(), 1u);
        EXPECT_EQ(run.files[0].firstSector, 140u);
        // Unreadable sectors are merged into runs of a first sector and a count: {40, 1} and
        // {1030, 3}, four sectors in all.
        EXPECT_EQ(run.outcome.unreadable.ranges(),
                  (std::vector<UnreadableRange>{{40, 1}, {1030, 3}}));
        EXPECT_EQ(run.outcome.unreadable.summary(), "4 unreadable sectors were skipped (sectors 40, 1030-1032).");
    }
}

// The Thorough pass reads again only the blocks where the General pass found
// its signatures (or had trouble reading) and the blocks its files run
// through; what it carves is the same as when it reads every block.
TEST(CarvingScan, ThoroughPassReadsAgainOnlyWhereItHasSomethingToDo) {
    const std::vector<std::uint8_t> box = {'b', 'o', 'x', '!'};
    const auto general = SetOf({Definition(".sig", 1 << 20, kSig)});
    // Only the Thorough set knows 'box!', with a 300000-byte maximum.
    const auto thorough = SetOf({Definition(".box", 300000, box, 5), Definition(".sig", 1 << 20, kSig)});
    for (const bool everyByte : {false, true}) {
        SCOPED_TRACE(everyByte ? "byte by byte" : "sector by sector");
        // A bad sector in an otherwise empty block near the end.
        Card card(12000, [](std::uint64_t s) { return s == 11000; });
        // Hits: sig at 100 (block 0), sig at 3000 (block 5), box at 6000 (block 11), box at 6100.
        // Byte 41 at 6100 puts that box file's start at byte 37, off a sector boundary.
        card.put(100, kSig);
        card.put(3000, kSig);
        card.put(6000, box, 4);
        card.put(6100, box, everyByte ? 41 : 4);
        struct Pass {
            CarvingOutcome outcome;
            std::vector<CarvedFile> files;
        };
        // note and only select the mode. The General run gets the Thorough definitions and records
        // blocks; a Thorough run given only reads just those blocks, and one given neither reads
        // them all.
        auto run = [&](const DefinitionSet& set, CarvingPass pass, const std::string& dest, ThoroughBlocks* note,
                       const ThoroughBlocks* only) {
            CarvingResults results(CarvingMode::Signature);
            for (const char* type : {"SIG", "BOX"}) results.types.addRow(type);
            ScriptedPrompt prompt;
            NullProgress progress;
            Collect collect;
            CarvingContext context{card.state, card.state.deviceMap, progress, prompt, {}};
            context.results = &results;
            context.observer = &collect;
            CarvingJob job{PhysicalDrivePath(0), 0, 11999, CarvingMode::Signature, pass, &set, dest};
            job.everyByte = everyByte;
            job.thoroughDefinitions = note ? &thorough : nullptr;
            job.noteThoroughBlocks = note;
            job.thoroughBlocks = only;
            return Pass{CarvingScan(job, context), collect.files};
        };
        ThoroughBlocks noted;
        // The General pass notes the blocks the Thorough pass will need, including block 11, which
        // holds box signatures only.
        run(general, CarvingPass::General, card.dest, &noted, nullptr);
        ASSERT_TRUE(noted.complete);
        // Every block read: 12000 sectors make 24 blocks of 512, the last one partial.
        const Pass all = run(thorough, CarvingPass::Thorough, (card.dir / "all").string(), nullptr, nullptr);
        // Reads only the noted blocks, into a separate folder so both sets of files can be
        // compared.
        const Pass some = run(thorough, CarvingPass::Thorough, (card.dir / "some").string(), nullptr, &noted);

        // Blocks 0, 5 and 11 hold signatures, their files run on (to the next
        // hit, to their maximum size), block 21 has the bad sector; the rest
        // is gone past.
        EXPECT_EQ(all.outcome.blocksRead, 24u);
        EXPECT_LT(some.outcome.blocksRead, all.outcome.blocksRead);
        // Each block is either read again or counted as skipped, so the two counts add up to the
        // full pass.
        EXPECT_EQ(some.outcome.blocksRead + some.outcome.blocksNotReadAgain, all.outcome.blocksRead);
        EXPECT_FALSE(all.outcome.unreadable.empty());
        EXPECT_EQ(some.outcome.unreadable.ranges(), all.outcome.unreadable.ranges());
        ASSERT_EQ(some.files.size(), all.files.size());
        // Four files: the sig hits at 100 and 3000 and the box hits at 6000 and 6100.
        ASSERT_EQ(all.files.size(), 4u);
        for (std::size_t i = 0; i < all.files.size(); ++i) {
            SCOPED_TRACE(all.files[i].name);
            EXPECT_EQ(some.files[i].name, all.files[i].name);
            EXPECT_EQ(some.files[i].firstByte, all.files[i].firstByte);
            EXPECT_EQ(some.files[i].bytes, all.files[i].bytes);
            EXPECT_EQ(vantorell::test::ReadFileBytes(some.files[i].path), vantorell::test::ReadFileBytes(all.files[i].path));
        }
    }
}
