// The recovery log: its byte layout, the medium check, the guard against a
// different card, round trips through real scans, and damaged logs.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "app/AppState.h"
#include "common/Progress.h"
#include "common/Prompt.h"
#include "common/Text.h"
#include "fsrecovery/BasicSearch.h"
#include "fsrecovery/fat/FatDirectories.h"
#include "fsrecovery/FolderTree.h"
#include "fsrecovery/RecoveryTables.h"
#include "fsrecovery/ResultTree.h"
#include "fsrecovery/deep/DeepSearch.h"
#include "output/DeepVolumeSwitcher.h"
#include "output/LogFormat.h"
#include "output/RecoveryLog.h"
#include "storage/DeviceMap.h"
#include "storage/SectorSource.h"
#include "support/TestSupport.h"

namespace vantorell {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Checks the recovery log from its bytes up: how LogWriter and LogReader encode strings, the exact
// head and tail layout EncodeRecoveryLog writes, how the loader checks the medium, the window's
// mode and the magic, and how it copes with truncated or altered bytes. StringBytes, Utf16Line,
// SkipHead and RootOnlyTail rebuild expected byte runs. FillFatTarget gives a FAT32 target with no
// parameters to compare, and Load wraps LoadRecoveryLogBytes with a NullProgress. The last tests
// make real FAT cards with mkfs.fat and mcopy, scan them, save and reload the log, and compare
// file listings, while CountingSource bounds the card reads that altered logs can cause.
Bytes StringBytes(std::string_view text) {
    LogWriter w;
    w.string(text);
    return w.bytes();
}

// Writes a log line as the loader expects it: each ASCII character as a UTF-16LE unit, then CR LF
// as two more units, so "Root" gives 8 bytes plus 4.
Bytes Utf16Line(const std::string& ascii) {
    Bytes bytes;
    for (char c : ascii) {
        bytes.push_back(static_cast<std::uint8_t>(c));
        bytes.push_back(0);
    }
    for (std::uint8_t b : {0x0D, 0x00, 0x0A, 0x00}) bytes.push_back(b);
    return bytes;
}

void Append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }
void AppendZeros(Bytes& to, std::size_t count) { to.insert(to.end(), count, 0); }

// After the marker FF FE FF comes the length in UTF-16 units. It takes one byte for a short
// string, FF then a 16-bit length for 300, and FF FF FF then a 32-bit length for 70000 (0x11170,
// written 70 11 01 00). The units follow in little-endian order, so 300 characters take 6 + 600
// bytes.
TEST(LogFormat, StringsLinesAndTheirPrefixes) {
    EXPECT_EQ(StringBytes(""), (Bytes{0xFF, 0xFE, 0xFF, 0x00}));
    EXPECT_EQ(StringBytes("PHY"), (Bytes{0xFF, 0xFE, 0xFF, 0x03, 0x50, 0x00, 0x48, 0x00, 0x59, 0x00}));
    const Bytes long300 = StringBytes(std::string(300, 'a'));
    EXPECT_EQ(Bytes(long300.begin(), long300.begin() + 6), (Bytes{0xFF, 0xFE, 0xFF, 0xFF, 0x2C, 0x01}));
    EXPECT_EQ(long300.size(), 6u + 600);
    const Bytes long70000 = StringBytes(std::string(70000, 'b'));
    EXPECT_EQ(Bytes(long70000.begin(), long70000.begin() + 10),
              (Bytes{0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}));

    // The last text has accented letters and a character outside the 16-bit range, so UTF-8 must
    // survive the trip through UTF-16 and back.
    for (const std::string& text : {std::string(), std::string("Root"), std::string(300, 'x'), std::string(70000, 'y'),
                                   std::string("Fotos \u00e9t\u00e9 \U0001F600")}) {
        const Bytes bytes = StringBytes(text);
        LogReader r(bytes);
        EXPECT_EQ(r.string(), text);
        EXPECT_TRUE(r.atEnd());
    }
    // Single-byte strings without the marker are read too.
    const Bytes plain{0x03, 'a', 'b', 0xE9};
    LogReader r(plain);
    EXPECT_EQ(r.string(), "ab\u00e9");
    // A length beyond the data is a corrupt log, not an allocation.
    for (const Bytes& lying : {Bytes{0xFF, 0xFE, 0xFF, 0x10, 'a', 0}, Bytes{0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F},
                               Bytes{0xFF, 0xFE}}) {
        // The cases are a length of 16 units with one unit present, a huge length, and a marker
        // with no length after it.
        LogReader bad(lying);
        EXPECT_THROW(bad.string(), LogCorrupt);
    }
}

// A state with a FAT32 target on disk 0 and a tree with "Root" only.
void FillFatTarget(AppState& state, const std::string& kind = "part") {
    state.selectionKind = kind;
    state.diskModel = "Card Reader";
    // The identity's last field is the disk number and matches currentDisk 0; the test that moves
    // the card changes both together.
    state.diskIdentity = "Card Reader||64.00 MB||131072||0";
    state.currentDisk = 0;
    state.target.fsName = "FAT32";
    state.target.modeName = "Basic Search";
    state.target.startSector = 2048;
    state.target.endSector = 131071;
    state.target.itemStart = 2048;
    state.target.itemEnd = 131071;
    // No boot sector at the target when it was scanned: nothing for the
    // loader to compare the medium's parameters with.
    state.computedParams.fsName = "FAT32";
    // currentParams copies computedParams before spc is set, so the two sets differ at most in
    // spc.
    state.currentParams = state.computedParams;
    state.currentParams.spc = 8;
}

// Items 1 to 8 as the loader reads them; returns the reader after them.
std::size_t SkipHead(const Bytes& bytes, const std::string& medium) {
    // This must stay in step with the encoder's field order: any field added to the head shifts
    // every offset the layout tests take from here.
    LogReader r(bytes);
    r.string();
    // The first string is the selection kind and the second is the magic; the byte offset into the
    // magic used later relies on this order.
    EXPECT_EQ(r.string(), kLogMagic);
    r.string();
    r.int32();
    EXPECT_EQ(r.string(), medium);
    r.string();
    // A PHY log stores an Int16 here and a LOG log an Int64, so the head's length depends on the
    // medium.
    if (medium == "PHY") r.int16();
    else r.int64();
    r.int16();
    // This Int32 reads 0 for the targets these tests encode.
    EXPECT_EQ(r.int32(), 0u);
    r.string();
    r.string();
    for (int i = 0; i < 4; ++i) r.int64();
    // There are two parameter sets of the same shape, 60 bytes each: five Int32, an Int64, two
    // Int32, two Int64 and two Int32.
    for (int set = 0; set < 2; ++set) {
        for (int i = 0; i < 5; ++i) r.int32();
        r.int64();
        r.int32();
        r.int32();
        r.int64();
        r.int64();
        r.int32();
        r.int32();
    }
    r.string();
    // Returns the offset of the first byte after the head, found as the number of bytes the reader
    // has consumed.
    return bytes.size() - r.left();
}

Bytes RootOnlyTail(bool deep) {
    Bytes tail;
    AppendZeros(tail, 8);  // folder count
    // The root's line comes first, then its record: the name string and zeroed fields of 4, 4, 8,
    // 8 and 4 bytes, plus 8 more in Deep mode.
    Append(tail, Utf16Line("Root"));
    Append(tail, StringBytes(kRootItemRecordName));
    AppendZeros(tail, 4 + 4 + 8 + 8 + 4 + (deep ? 8 : 0));
    // The end marker is the magic followed by characters Windows forbids in file names, written as
    // a line.
    Append(tail, Utf16Line(std::string(kLogMagic) + "/:*?\"<>|"));
    return tail;
}

TEST(RecoveryLog, LayoutOfLogsWithoutFolders) {
    ResultTree tree;
    InsertRootItem(tree);
    {
        SCOPED_TRACE("Basic Search, FAT32");
        AppState state;
        FillFatTarget(state);
        const Bytes bytes = EncodeRecoveryLog(state, tree, kModeBasicSearch);
        const std::size_t head = SkipHead(bytes, "PHY");
        // With no folders and no tables, everything after the head is the root-only tail.
        EXPECT_EQ(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(head), bytes.end()), RootOnlyTail(false));
    }
    {
        SCOPED_TRACE("Deep Search, FAT32: the volume rows and the Deep-only Int64");
        AppState state;
        FillFatTarget(state, "Logical");
        state.logicalDevicePath = LogicalDrivePath('E');
        state.target.modeName = "Deep Search";
        // One volume row keyed 2048 with its Cluster0Start cell set; the expected tail takes all
        // 12 cells from the table itself.
        const std::size_t row = state.tables.volume.appendRow("2048");
        state.tables.volume.setCell(row, boot_col::Cluster0Start, "4000");
        const Bytes bytes = EncodeRecoveryLog(state, tree, kModeDeepSearch);
        const std::size_t head = SkipHead(bytes, "LOG");
        Bytes tail;
        // In Deep FAT logs, the volume row count, 1 as a little-endian Int64, comes before the
        // folder count.
        tail.push_back(1);
        AppendZeros(tail, 7);
        for (std::size_t column = 0; column < 12; ++column)
            Append(tail, StringBytes(state.tables.volume.cell(0, column)));
        Append(tail, RootOnlyTail(true));
        EXPECT_EQ(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(head), bytes.end()), tail);
    }
    for (const int mode : {kModeBasicSearch, kModeDeepSearch}) {
        SCOPED_TRACE(mode == kModeBasicSearch ? "Basic Search, NTFS" : "Deep Search, NTFS");
        AppState state;
        FillFatTarget(state);
        state.target.fsName = "NTFS";
        state.currentParams.fsName = "NTFS";
        // For NTFS no volume block comes before the folder tail, even in Deep mode. The file rows
        // follow the tail instead: a count, one row of six cells, a reserved Int32, and in Deep
        // mode a zero scan-source count.
        const std::size_t row = state.tables.file.appendRow("5|2100|");
        state.tables.file.setCell(row, file_col::Type, "5");
        const Bytes bytes = EncodeRecoveryLog(state, tree, mode);
        const std::size_t head = SkipHead(bytes, "PHY");
        Bytes tail = RootOnlyTail(mode == kModeDeepSearch);
        tail.push_back(1);
        AppendZeros(tail, 7);
        for (std::size_t column = 0; column < 6; ++column) Append(tail, StringBytes(state.tables.file.cell(0, column)));
        AppendZeros(tail, 4);                              // reserved
        if (mode == kModeDeepSearch) AppendZeros(tail, 4);  // no scan-source rows
        EXPECT_EQ(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(head), bytes.end()), tail);
    }
}

// ---- loading ----

LogLoadResult Load(AppState& state, ResultTree& tree, int window, const Bytes& bytes, ScriptedPrompt& prompt) {
    // Keeps the tests' loads free of progress reporting; the prompt is passed in so each test can
    // script answers and read back messages.
    NullProgress progress;
    return LoadRecoveryLogBytes(state, tree, window, bytes, prompt, progress);
}

TEST(RecoveryLog, MediumCheckFollowsTheCardToAnotherLetterOrDiskNumber) {
    ResultTree saved;
    InsertRootItem(saved);
    {
        SCOPED_TRACE("\\\\.\\E: now answers as \\\\.\\F:");
        AppState state;
        FillFatTarget(state, "Logical");
        state.logicalDevicePath = LogicalDrivePath('E');
        const Bytes bytes = EncodeRecoveryLog(state, saved, kModeBasicSearch);
        for (const bool yes : {false, true}) {
            AppState later;
            // The only logical identity is on F, so the loader has to find the card there and ask
            // before using it.
            later.logicalIdentities = {LogicalDrivePath('F') + "|131071"};
            later.commandLineLog = "card.kdx";
            ResultTree tree;
            ScriptedPrompt prompt(yes);
            const LogLoadResult result = Load(later, tree, kModeBasicSearch, bytes, prompt);
            ASSERT_EQ(prompt.questions.size(), 1u);
            EXPECT_EQ(prompt.questions[0],
                      "Original Media connection order on Drive letter '\\\\.\\E:' has been replaced with media of "
                      "drive letter '\\\\.\\F:' since you saved the selected recovery Log.\n\nDo you want to continue?");
            EXPECT_EQ(result.outcome, yes ? LogLoadOutcome::Loaded : LogLoadOutcome::Abandoned);
            // Accepting repoints devicePath at F; declining clears commandLineLog instead.
            if (yes) EXPECT_EQ(later.devicePath, LogicalDrivePath('F'));
            else EXPECT_TRUE(later.commandLineLog.empty());
            // The selection kind is taken from the log only when the load goes ahead; otherwise it
            // keeps its prior empty value.
            EXPECT_EQ(later.selectionKind, yes ? "Logical" : "");
        }
    }
    {
        SCOPED_TRACE("disk 2 now answers as disk 1");
        AppState state;
        FillFatTarget(state);
        // The card saved as disk 2 is found as disk 1, the second entry of the later list, and the
        // prompt quotes both numbers.
        state.diskIdentity = "Card Reader||64.00 MB||131072||2";
        state.currentDisk = 2;
        const Bytes bytes = EncodeRecoveryLog(state, saved, kModeBasicSearch);
        AppState later;
        later.diskIdentities = {"Other||8.00 GB||16777216||0", "Card Reader||64.00 MB||131072||1"};
        ResultTree tree;
        ScriptedPrompt prompt(true);
        EXPECT_EQ(Load(later, tree, kModeBasicSearch, bytes, prompt).outcome, LogLoadOutcome::Loaded);
        ASSERT_EQ(prompt.questions.size(), 1u);
        EXPECT_EQ(prompt.questions[0],
                  "Original Media connection order on Disk number '2' has been replaced with media of disk number "
                  "'1' since you saved the selected recovery Log.\n\nDo you want to continue?");
        EXPECT_EQ(later.devicePath, PhysicalDrivePath(1));
        EXPECT_EQ(later.currentDisk, 1);
    }
    {
        SCOPED_TRACE("the medium is gone");
        AppState state;
        FillFatTarget(state);
        const Bytes bytes = EncodeRecoveryLog(state, saved, kModeBasicSearch);
        AppState later;
        // With no identities at all, the loader reports kMediaMovedMessage and puts back the prior
        // selection kind rather than the log's "part".
        later.selectionKind = "Hard Disk";
        later.commandLineLog = "card.kdx";
        ResultTree tree;
        ScriptedPrompt prompt(true);
        EXPECT_EQ(Load(later, tree, kModeBasicSearch, bytes, prompt).outcome, LogLoadOutcome::Abandoned);
        ASSERT_EQ(prompt.messages.size(), 1u);
        EXPECT_EQ(prompt.messages[0], kMediaMovedMessage);
        EXPECT_EQ(later.selectionKind, "Hard Disk");  // restored
        EXPECT_TRUE(later.commandLineLog.empty());
        EXPECT_TRUE(tree.empty());
    }
}

TEST(RecoveryLog, WrongMagicOtherWindowAndPeek) {
    ResultTree saved;
    InsertRootItem(saved);
    AppState state;
    FillFatTarget(state);
    state.diskIdentities = {state.diskIdentity};
    const Bytes deepLog = EncodeRecoveryLog(state, saved, kModeDeepSearch);
    for (const bool yes : {false, true}) {
        AppState later;
        ResultTree tree;
        ScriptedPrompt prompt(yes);
        // The window is Basic and the log is Deep. The question is asked even though later knows
        // no disks, and logMode reports Deep whatever the answer.
        const LogLoadResult result = Load(later, tree, kModeBasicSearch, deepLog, prompt);
        ASSERT_EQ(prompt.questions.size(), 1u);
        EXPECT_EQ(prompt.questions[0], kSwitchToDeepQuestion);
        EXPECT_EQ(result.outcome, yes ? LogLoadOutcome::SwitchMode : LogLoadOutcome::Abandoned);
        EXPECT_EQ(result.logMode, kModeDeepSearch);
    }
    Bytes wrong = deepLog;
    const Bytes part = StringBytes("part");
    // Skips the selection-kind string, the magic's marker and length byte, and three UTF-16 units,
    // landing on the low byte of the magic's fourth character.
    wrong[part.size() + 4 + 3 * 2] = 'W';  // a character of the magic
    AppState later;
    later.commandLineLog = "x.kdx";
    ResultTree tree;
    ScriptedPrompt prompt(true);
    // A readable log with the wrong magic is Invalid, not Corrupt, and shows its own message.
    EXPECT_EQ(Load(later, tree, kModeBasicSearch, wrong, prompt).outcome, LogLoadOutcome::Invalid);
    EXPECT_EQ(prompt.messages, std::vector<std::string>{kLogInvalidMessage});
    EXPECT_TRUE(later.commandLineLog.empty());

    test::TempDir dir;
    std::ofstream(dir / "good.kdx", std::ios::binary).write(reinterpret_cast<const char*>(deepLog.data()),
                                                            static_cast<std::streamsize>(deepLog.size()));
    // This file holds only the first 40 bytes of the log with the altered magic; peeking it shows
    // kLogCorruptMessage.
    std::ofstream(dir / "bad.kdx", std::ios::binary).write(reinterpret_cast<const char*>(wrong.data()), 40);
    EXPECT_EQ(PeekLogMode(later, (dir / "good.kdx").string(), prompt), kModeDeepSearch);
    EXPECT_EQ(PeekLogMode(later, (dir / "bad.kdx").string(), prompt), std::nullopt);
    EXPECT_EQ(prompt.messages.back(), kLogCorruptMessage);
    // A missing file also peeks as no mode; no message is checked for it.
    EXPECT_EQ(PeekLogMode(later, (dir / "missing.kdx").string(), prompt), std::nullopt);
}

// A tree with nested folders, a deleted one and hostile names, in both modes.
TEST(RecoveryLog, TreeRoundTripAndDamagedLogs) {
    for (const int mode : {kModeBasicSearch, kModeDeepSearch}) {
        AppState state;
        FillFatTarget(state);
        state.diskIdentities = {state.diskIdentity};
        ResultTree tree;
        const TreeItemId root = InsertRootItem(tree);
        // Each folder records its parent's key (0 under the root) and a Cluster0Start of 4000 plus
        // its own key, so Deep loads can be checked folder by folder.
        auto add = [&](TreeItemId parent, const std::string& name, std::uint64_t key, bool deleted = false) {
            FolderInsert folder;
            folder.parent = parent;
            folder.name = name;
            folder.key = key;
            folder.parentKey = parent == root ? 0 : tree.nodeOf(parent)->key;
            folder.date = 0x5A21;
            folder.time = 0x7C00;
            folder.deleted = deleted;
            folder.cluster0Start = 4000 + key;
            const TreeItemId item = InsertFolderItem(state.tables.treeIndex, tree, folder);
            if (deleted) tree.setDeleted(item, true);
            return item;
        };
        const TreeItemId dcim = add(root, "DCIM", 3);
        const TreeItemId camera = add(dcim, "Camera", 4);
        // A tab and a newline in one name, and a path separator in another, check how names are
        // sanitised on load.
        add(camera, "Deep\tTab\nName", 9, true);
        add(dcim, "../escape", 5);
        add(root, "Music", 6);
        const Bytes bytes = EncodeRecoveryLog(state, tree, mode);

        AppState later;
        later.diskIdentities = {state.diskIdentity};
        ResultTree loaded;
        ScriptedPrompt prompt;
        const LogLoadResult result = Load(later, loaded, mode, bytes, prompt);
        ASSERT_EQ(result.outcome, LogLoadOutcome::Loaded) << ::testing::PrintToString(prompt.messages);
        EXPECT_EQ(result.folderCount, 5u);
        std::set<std::string> paths;
        for (const FolderNode& node : loaded.nodes()) {
            paths.insert(loaded.path(node.item) + (node.deleted ? " deleted" : "") + " " + std::to_string(node.key) +
                         " " + std::to_string(node.cluster0Start));
        }
        // Cluster0Start survives only in Deep logs; Basic loads give 0. For example, DCIM gives "
        // 4003" in Deep mode and " 0" in Basic mode.
        auto at = [&](std::uint64_t key) { return mode == kModeDeepSearch ? " " + std::to_string(4000 + key) : " 0"; };
        // Tab, newline and slash come back as underscores, while the dots stay.
        EXPECT_EQ(paths, (std::set<std::string>{
                             "Root/DCIM 3" + at(3), "Root/DCIM/Camera 4" + at(4),
                             "Root/DCIM/Camera/Deep_Tab_Name deleted 9" + at(9), "Root/DCIM/.._escape 5" + at(5),
                             "Root/Music 6" + at(6)}));
        // The items come from the records alone; the index then mirrors the tree.
        EXPECT_EQ(later.tables.treeIndex.rowCount(), loaded.nodeCount());
        // resultCount is indexed by mode minus one.
        EXPECT_EQ(later.resultCount[mode - 1], 10);
        EXPECT_EQ(prompt.messages.back(), kLogLoadedMessage);

        // Every truncation of the log ends in a message, never a crash.
        for (std::size_t size = 0; size + 1 < bytes.size(); ++size) {
            AppState cut;
            cut.diskIdentities = {state.diskIdentity};
            ResultTree partial;
            ScriptedPrompt quiet;
            const Bytes head(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
            // A cut of two to four bytes only loses part of the final CR LF; its outcome is left
            // open, but the load must still return.
            const LogLoadResult r = Load(cut, partial, mode, head, quiet);
            // Only the end marker's own line end may be missing.
            if (size + 4 < bytes.size()) {
                ASSERT_EQ(r.outcome, LogLoadOutcome::Corrupt) << size;
                ASSERT_EQ(quiet.messages.back(), kLogCorruptMessage);
            }
        }
    }
}

TEST(RecoveryLog, CountsAndDepthsAreNotTakenOnTrust) {
    AppState state;
    FillFatTarget(state);
    state.diskIdentities = {state.diskIdentity};
    state.target.modeName = "Deep Search";
    ResultTree tree;
    InsertRootItem(tree);
    Bytes bytes = EncodeRecoveryLog(state, tree, kModeDeepSearch);
    // The volume row count (just before the folder count and the root line) made huge.
    const std::size_t head = SkipHead(bytes, "PHY");
    // Seven FF bytes and a final 0F make the count 0x0FFFFFFFFFFFFFFF, which the loader must
    // refuse as Corrupt.
    for (int i = 0; i < 8; ++i) bytes[head + static_cast<std::size_t>(i)] = 0xFF;
    bytes[head + 7] = 0x0F;
    AppState later;
    later.diskIdentities = {state.diskIdentity};
    ResultTree loaded;
    ScriptedPrompt prompt;
    EXPECT_EQ(Load(later, loaded, kModeDeepSearch, bytes, prompt).outcome, LogLoadOutcome::Corrupt);
    EXPECT_EQ(prompt.messages.back(), kLogCorruptMessage);

    // A depth jump of five levels under the root: the item is a child of the last one.
    state.target.modeName = "Basic Search";
    LogWriter w;
    const Bytes good = EncodeRecoveryLog(state, tree, kModeBasicSearch);
    const std::size_t basicHead = SkipHead(good, "PHY");
    // Keeps the real head and replaces the tail with hand-written records.
    Bytes jump(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(basicHead));
    w.int64(1);
    w.line("Root");
    w.string(kRootItemRecordName);
    for (int i = 0; i < 2; ++i) w.int32(0);
    for (int i = 0; i < 2; ++i) w.int64(0);
    w.int32(0);
    // Depth is the number of leading tabs on a line: Far claims depth 5 with no levels between it
    // and the root, and Near claims depth 1.
    for (const std::string line : {"\t\t\t\t\tFar", "\tNear"}) {
        w.line(line);
        // The record's name is the line with its tabs removed.
        w.string(line.substr(line.find_first_not_of('\t')));
        w.int32(7);
        w.int32(0);
        w.int64(0);
        w.int64(0);
        w.int32(0);
    }
    w.line(std::string(kLogMagic) + "/:*?\"<>|");
    Append(jump, w.bytes());
    ResultTree jumped;
    ScriptedPrompt answers;
    AppState again;
    again.diskIdentities = {state.diskIdentity};
    ASSERT_EQ(Load(again, jumped, kModeBasicSearch, jump, answers).outcome, LogLoadOutcome::Loaded);
    std::set<std::string> paths;
    for (const FolderNode& node : jumped.nodes()) paths.insert(jumped.path(node.item));
    // Far lands directly under the root rather than being rejected or nested under levels that do
    // not exist.
    EXPECT_EQ(paths, (std::set<std::string>{"Root/Far", "Root/Near"}));
}

// ---- round trips over real scans ----

void MakeCard(const test::TempDir& dir, const std::filesystem::path& image, const std::string& options = "") {
    // A 48 MiB sparse image, which AttachDisk describes as 98304 sectors of 512 bytes ending at
    // sector 98303.
    test::MakeSparseFile(image, 48ull << 20);
    // Extra mkfs.fat options let a second card of the same size get a different layout.
    ASSERT_EQ(test::Shell("mkfs.fat -F 32 " + options + " " + test::Quote(image.string()) + " >/dev/null 2>&1"), 0);
    std::filesystem::create_directories(dir / "src" / "DCIM" / "Camera");
    std::ofstream(dir / "src" / "DCIM" / "Camera" / "IMG_0001.JPG", std::ios::binary) << std::string(20000, 'j');
    std::ofstream(dir / "src" / "Top Level Note.txt", std::ios::binary) << "note";
    // mcopy -s copies DCIM recursively, and the note, into the image's root.
    ASSERT_EQ(test::Mtools("mcopy -s -i " + test::Quote(image.string()) + " " +
                           test::Quote((dir / "src" / "DCIM").string()) + " " +
                           test::Quote((dir / "src" / "Top Level Note.txt").string()) + " ::/"),
              0);
}

void AttachDisk(AppState& state, const std::filesystem::path& image) {
    // The image is served as physical drive 0, so scans and loads read it through the device map.
    state.deviceMap.add({PhysicalDrivePath(0), image.string(), DeviceKind::ImageFile, 0, 0, {}});
    state.devicePath = PhysicalDrivePath(0);
    state.diskIdentity = "Card||48.00 MB||98304||0";
    state.diskIdentities = {state.diskIdentity};
    state.selectionKind = "part";
    state.target.fsName = "FAT32";
    state.target.startSector = 0;
    state.target.endSector = 98303;
    state.target.itemEnd = 98303;
}

std::set<std::string> Listing(AppState& state, const ResultTree& tree, VolumeSwitcher* volumes) {
    std::set<std::string> lines;
    // Walks the items by index, lists each folder's files by its key, and also records the
    // folder's own path so that empty folders still show.
    for (std::size_t i = 0; i < tree.itemCount(); ++i) {
        const auto item = static_cast<TreeItemId>(i);
        const auto node = tree.nodeOf(item);
        // The misc folder is left out of the comparison.
        if (node && node->key == kMiscFolderKey) continue;
        // In Deep mode each folder's volume is selected by its Cluster0Start before its files are
        // listed; items without a node use volume row 0 and key 0.
        if (volumes && node) volumes->loadVolumeWithCluster0Start(node->cluster0Start);
        if (volumes && !node) volumes->loadVolumeRow(0);
        for (const FatFileEntry& file : ListFatFolderFiles(state, node ? node->key : 0))
            lines.insert(tree.path(item) + "/" + file.name + " " + std::to_string(file.size));
        lines.insert(tree.path(item));
    }
    return lines;
}

TEST(RecoveryLog, LoadedLogListsWhatTheScanListed) {
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    VANTORELL_REQUIRE_TOOL("mcopy");
    test::TempDir dir;
    const auto image = dir / "card.img";
    MakeCard(dir, image);
    for (const int mode : {kModeBasicSearch, kModeDeepSearch}) {
        SCOPED_TRACE(mode);
        AppState state;
        AttachDisk(state, image);
        ResultTree tree;
        NullProgress progress;
        ScriptedPrompt prompt;
        DeepVolumeSwitcher scanVolumes(state);
        if (mode == kModeBasicSearch) RunBasicSearch(state, tree, progress, prompt, {});
        else RunDeepSearch(state, tree, progress, prompt, {});
        const auto scanned = Listing(state, tree, mode == kModeDeepSearch ? &scanVolumes : nullptr);
        // Guards the comparison: the scan must have found the nested file with its size.
        ASSERT_TRUE(scanned.contains("Root/DCIM/Camera/IMG_0001.JPG 20000"));
        const auto log = dir / "card.kdx";
        ASSERT_TRUE(SaveRecoveryLog(state, tree, mode, log.string(), prompt));
        EXPECT_EQ(prompt.messages.back(), kLogSavedMessage);

        AppState later;
        AttachDisk(later, image);
        // The reloading state keeps the disk identity but loses the device path and target, which
        // the log and the medium check must restore.
        later.devicePath.clear();
        later.target = ScanTarget{};
        ResultTree loaded;
        ScriptedPrompt answers;
        ASSERT_EQ(LoadRecoveryLog(later, loaded, mode, log.string(), answers, progress).outcome,
                  LogLoadOutcome::Loaded)
            << ::testing::PrintToString(answers.messages);
        DeepVolumeSwitcher volumes(later);
        EXPECT_EQ(Listing(later, loaded, mode == kModeDeepSearch ? &volumes : nullptr), scanned);
        // The same card loads without any question.
        EXPECT_TRUE(answers.questions.empty());

        // The same size, another card: the parameters differ and the user is asked.
        const auto other = dir / "other.img";
        test::TempDir otherDir;
        // -R 16 sets mkfs.fat's reserved sector count. The card keeps the same size and the
        // identity string from AttachDisk, but its boot parameters differ.
        MakeCard(otherDir, other, "-R 16");
        AppState moved;
        AttachDisk(moved, other);
        ResultTree refused;
        ScriptedPrompt no(false);
        const LogLoadOutcome outcome = LoadRecoveryLog(moved, refused, mode, log.string(), no, progress).outcome;
        EXPECT_EQ(outcome, LogLoadOutcome::Abandoned);
        EXPECT_EQ(no.questions, std::vector<std::string>{kMediumChangedQuestion});
    }
}

// Reads of the card, counted: the largest single read and the bytes in all.
class CountingSource final : public SectorSource {
public:
    // Wraps another source and forwards every read unchanged; the counts take the requested buffer
    // size whether or not the read succeeds.
    explicit CountingSource(std::shared_ptr<SectorSource> inner) : inner_(std::move(inner)) {}
    Result<std::size_t> read(std::uint64_t firstSector, std::span<std::uint8_t> buffer) override {
        largest = std::max<std::uint64_t>(largest, buffer.size());
        total += buffer.size();
        return inner_->read(firstSector, buffer);
    }
    [[nodiscard]] std::uint64_t sectorCount() const override { return inner_->sectorCount(); }
    std::uint64_t largest = 0;
    std::uint64_t total = 0;

private:
    std::shared_ptr<SectorSource> inner_;
};

// One changed byte anywhere in the head of a log (a string's length, a
// count, a position) shifts or changes the geometry it gives. Whatever the
// change, loading it and listing every folder of what it loads reads no more
// than the card holds in one go, and little in all; a log whose geometry
// does not fit the card is refused.
TEST(RecoveryLog, ChangedGeometryIsCheckedAgainstTheCard) {
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    VANTORELL_REQUIRE_TOOL("mcopy");
    test::TempDir dir;
    const auto image = dir / "card.img";
    test::MakeSparseFile(image, 48ull << 20);
    ASSERT_EQ(test::Shell("mkfs.fat -F 16 " + test::Quote(image.string()) + " >/dev/null 2>&1"), 0);
    std::filesystem::create_directories(dir / "src" / "DCIM");
    std::ofstream(dir / "src" / "DCIM" / "IMG_0001.JPG", std::ios::binary) << std::string(20000, 'j');
    ASSERT_EQ(test::Mtools("mcopy -s -i " + test::Quote(image.string()) + " " +
                           test::Quote((dir / "src" / "DCIM").string()) + " ::/"),
              0);
    // The card's size bounds the largest single read, and eight times that size bounds the total.
    const std::uint64_t cardBytes = std::filesystem::file_size(image);
    for (const int mode : {kModeBasicSearch, kModeDeepSearch}) {
        SCOPED_TRACE(mode);
        AppState state;
        AttachDisk(state, image);
        // This card is FAT16, unlike the FAT32 that AttachDisk sets.
        state.target.fsName = "FAT16";
        ResultTree tree;
        NullProgress progress;
        ScriptedPrompt prompt;
        if (mode == kModeBasicSearch) RunBasicSearch(state, tree, progress, prompt, {});
        else RunDeepSearch(state, tree, progress, prompt, {});
        const Bytes log = EncodeRecoveryLog(state, tree, mode);
        // Up to the end of the parameters: the fields every later read is sized by.
        const std::size_t head = std::min<std::size_t>(log.size(), 420);
        std::size_t refused = 0;
        for (std::size_t at = 0; at < head; ++at) {
            // Each byte gets two changes: 0xF8, and the byte plus one with 0xFF wrapping to 0x00;
            // a change equal to the byte is skipped.
            for (const std::uint8_t value : {std::uint8_t{0xF8}, static_cast<std::uint8_t>(log[at] + 1)}) {
                if (value == log[at]) continue;
                Bytes changed = log;
                changed[at] = value;
                AppState later;
                auto file = FileSectorSource::Open(image.string());
                ASSERT_TRUE(file.ok());
                auto counting = std::make_shared<CountingSource>(std::move(*file));
                // The counting wrapper is the device's source, so every read of the load and the
                // listing passes through it.
                later.deviceMap.add({PhysicalDrivePath(0), image.string(), DeviceKind::ImageFile, 0, 0, {}, counting});
                later.diskIdentities = {state.diskIdentity};
                ResultTree loaded;
                // Every question is answered yes, so altered logs get as far into loading as they
                // can.
                ScriptedPrompt yes(true);
                const auto outcome = LoadRecoveryLogBytes(later, loaded, mode, changed, yes, progress).outcome;
                if (outcome == LogLoadOutcome::Corrupt) ++refused;
                // Loaded results are listed in full, so the reads that the altered geometry drives
                // are counted too.
                if (outcome == LogLoadOutcome::Loaded) {
                    DeepVolumeSwitcher volumes(later);
                    (void)Listing(later, loaded, mode == kModeDeepSearch ? &volumes : nullptr);
                }
                EXPECT_LE(counting->largest, cardBytes) << "byte " << at << " set to " << int(value);
                EXPECT_LE(counting->total, 8 * cardBytes) << "byte " << at << " set to " << int(value);
            }
        }
        // At least one altered head must be refused outright, not just loaded with small reads.
        EXPECT_GT(refused, 0u);
    }
}

}  // namespace
}  // namespace vantorell
