/*
 * Checks how carving definition files are read and vetted: six-line key:value records, values
 * taken after the last colon, and signature digits turned into bytes. LoadPhotoDefinitions fills
 * the General or Advance set of an AppState and keeps the distinct offsets. It reports each
 * refused or repeated record through the given prompt while the file as a whole still loads.
 * FillExtensionList lists the types of a General and an Advance file for checking, and
 * LoadCheckedDefinitions loads only records of checked types into a DefinitionSet. A missing file
 * fails every loader with the same open message.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/AppState.h"
#include "carving/DefinitionFile.h"
#include "common/Prompt.h"
#include "support/TestSupport.h"

using namespace vantorell;
using vantorell::test::TempDir;

namespace {

// Writes in binary mode, so CR LF and missing final line ends reach the reader unchanged.
std::string WriteText(const TempDir& dir, const std::string& name, const std::string& text) {
    const auto path = (dir / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Takes the whole first line, key included, so tests can pass short keys such as E: or extension
// lines that must be refused.
std::string Record(const std::string& extensionLine, const std::string& size, const std::string& signature,
                   const std::string& offset, const std::string& description = "Some type") {
    return extensionLine + "\nMax Size:" + size + "\nSignature:" + signature + "\nOffset:" + offset +
           "\nReserved:0\nDescription:" + description + "\n";
}

// Copies only the first signatureLength entries, the part of the signature a definition uses, as
// ints.
std::vector<int> Bytes(const CarvingDefinition& d) {
    return std::vector<int>(d.signature.begin(), d.signature.begin() + d.signatureLength);
}

}  // namespace

// The last colon decides: "A:b: 12 \t" gives "12", with blanks and tabs trimmed from both ends. A
// line without a colon is trimmed whole, and a colon at the very end gives an empty value.
TEST(DefinitionValue, TakesTextAfterLastColonTrimmed) {
    EXPECT_EQ(DefinitionValue("Extension:.jpg"), ".jpg");
    EXPECT_EQ(DefinitionValue("A:b: 12 \t"), "12");
    EXPECT_EQ(DefinitionValue("  no colon here "), "no colon here");
    EXPECT_EQ(DefinitionValue("Empty:"), "");
}

TEST(DecodeSignatureDigits, FollowsTheDigitRule) {
    struct Case {
        const char* text;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"FFD8FF", {0xFF, 0xD8, 0xFF}},
        {"FFD8F", {0xFF, 0xD8, 0x0F}},      // odd count: last digit alone
        {"66 74", {0x66, 0x07, 0x04}},      // the blank counts as 0
        {"zz1g", {0x00, 0x10}},             // non-digits count 0, not rejected
        {"", {}},
    };
    // Digits pair up from the left, one byte per pair. "66 74" splits into 6,6 then blank,7 then 4
    // alone, giving 0x66, 0x07, 0x04; in "zz1g", z,z gives 0x00 and 1,g gives 0x10.
    for (const auto& c : cases) EXPECT_EQ(DecodeSignatureDigits(c.text), c.bytes) << c.text;
}

// Lower-case signature digits are stored upper-case and decoded, and the extension keeps its case
// (.Bmp), while the maximum size is trimmed. offsets holds each distinct offset once, in
// first-seen order: 1, then 5, and the third record's 1 adds nothing.
TEST(LoadPhotoDefinitions, ReadsRecordsOffsetsAndKeepsExtensionAsWritten) {
    TempDir dir;
    const auto path = WriteText(dir, "KDXExt2.dll",
                                Record("Extension:.jpg", "1000", "ffd8ff", "1") +
                                    Record("Extension:.Bmp", " 2000 ", "FFD80F", "5") +
                                    Record("Extension:.png", "3000", "660704", "1"));
    AppState state;
    ASSERT_TRUE(LoadPhotoDefinitions(state, path, "General", state.prompt).ok());
    ASSERT_EQ(state.photoGeneral.records.size(), 3u);
    EXPECT_EQ(state.photoGeneral.offsets, (std::vector<std::int32_t>{1, 5}));
    const auto& jpg = state.photoGeneral.records[0];
    EXPECT_EQ(jpg.extension, ".jpg");
    EXPECT_EQ(jpg.signatureText, "FFD8FF");
    EXPECT_EQ(jpg.firstByte, 0xFF);
    EXPECT_EQ(Bytes(jpg), (std::vector<int>{0xFF, 0xD8, 0xFF}));
    EXPECT_EQ(state.photoGeneral.records[1].extension, ".Bmp");
    EXPECT_EQ(state.photoGeneral.records[1].maxSize, "2000");
    EXPECT_EQ(state.photoGeneral.records[1].offset, 5);
    EXPECT_EQ(Bytes(state.photoGeneral.records[2]), (std::vector<int>{0x66, 0x07, 0x04}));
    EXPECT_TRUE(state.photoAdvance.records.empty());

    // The same file loaded as Advance fills the Advance set; any other set name reads the file but
    // leaves both sets as they were.
    ASSERT_TRUE(LoadPhotoDefinitions(state, path, "Advance", state.prompt).ok());
    EXPECT_EQ(state.photoAdvance.records.size(), 3u);
    ASSERT_TRUE(LoadPhotoDefinitions(state, path, "Other", state.prompt).ok());  // read, nothing kept
    EXPECT_EQ(state.photoGeneral.records.size(), 3u);
    EXPECT_EQ(state.photoAdvance.records.size(), 3u);
}

// Records are cut every six lines, a short last group still counts, and the lines it lacks read as
// empty, so 12 lines give 2 records and 13 give 3. CR LF ends are stripped, which leaves the
// description as d with no trailing CR.
TEST(ReadDefinitionRecords, CountsRecordsBySixLinesAndReadsMissingLinesAsEmpty) {
    TempDir dir;
    const std::string two = Record("E:.a", "1", "01", "1") + Record("E:.b", "2", "02", "1");
    struct Case {
        std::string text;
        std::size_t records;
    } cases[] = {
        {"", 0},
        {two, 2},                                      // 12 lines
        {two + "E:.c\n", 3},                           // 13 lines: a third, mostly empty record
        {two + "E:.c", 3},                             // the same without a final line end
        {"E:.a\r\nS:1\r\nG:01\r\nO:1\r\nX\r\nD:d\r\n", 1},  // CR LF line ends
    };
    for (const auto& c : cases) {
        auto records = ReadDefinitionRecords(WriteText(dir, "f.dll", c.text));
        ASSERT_TRUE(records.ok());
        EXPECT_EQ(records->size(), c.records) << c.text;
    }
    auto records = ReadDefinitionRecords(WriteText(dir, "f.dll", two + "E:.c\n"));
    const auto& third = (*records)[2];
    EXPECT_EQ(third.maxSize, "");
    EXPECT_EQ(third.signature, "");
    EXPECT_EQ(third.offset, "");
    records = ReadDefinitionRecords(WriteText(dir, "f.dll", "E:.a\r\nS:1\r\nG:01\r\nO:1\r\nX\r\nD:d\r\n"));
    EXPECT_EQ((*records)[0].description, "d");
}

// A 100-digit signature decodes to exactly 50 bytes and is kept, while 102 digits give 51 bytes
// and are refused. Offsets of 0 and -3 are refused, as is the record cut after its first line,
// whose offset is empty. Records are numbered from 1 in the messages, and only the kept record's
// offset enters offsets.
TEST(LoadPhotoDefinitions, RefusesBadOffsetsAndOverlongSignaturesNamingTheRecord) {
    TempDir dir;
    const std::string fifty(100, 'A');
    const auto path = WriteText(dir, "KDXExt2.dll",
                                Record("E:.ok", "1", fifty, "1") + Record("E:.long", "1", fifty + "BB", "1") +
                                    Record("E:.zero", "1", "FF", "0") + Record("E:.neg", "1", "FF", "-3") +
                                    "E:.cut\n");  // ends inside a record: empty offset
    AppState state;
    ScriptedPrompt prompt;
    state.prompt = &prompt;
    ASSERT_TRUE(LoadPhotoDefinitions(state, path, "General", state.prompt).ok());
    ASSERT_EQ(state.photoGeneral.records.size(), 1u);
    EXPECT_EQ(state.photoGeneral.records[0].signatureLength, 50);
    // The four refusals come in file order: .long, .zero, .neg, .cut.
    ASSERT_EQ(prompt.messages.size(), 4u);
    EXPECT_EQ(prompt.messages[0], "KDXExt2.dll, record 2 (.long): the signature is longer than 50 bytes; the record is not used.");
    EXPECT_NE(prompt.messages[1].find("record 3 (.zero)"), std::string::npos);
    EXPECT_NE(prompt.messages[3].find("record 5 (.cut)"), std::string::npos);
    EXPECT_EQ(state.photoGeneral.offsets, (std::vector<std::int32_t>{1}));
}

// 20,000 copies of one record (and one with another extension): one
// definition per distinct record, so every picture is carved once; the
// repeats are told in a dozen messages and a count, not 20,000.
TEST(LoadPhotoDefinitions, RepeatedRecordsAreMerged) {
    TempDir dir;
    std::string text;
    for (int i = 0; i < 20000; ++i) text += Record("E:.jpg", "1000", "FFD8FF", "1");
    text += Record("E:.JPG", "1000", "FFD8FF", "1") + Record("E:.jpe", "1000", "FFD8FF", "1");
    const auto path = WriteText(dir, "KDXExt2.dll", text);
    AppState state;
    ScriptedPrompt prompt;
    state.prompt = &prompt;
    ASSERT_TRUE(LoadPhotoDefinitions(state, path, "General", state.prompt).ok());
    ASSERT_EQ(state.photoGeneral.records.size(), 2u);
    EXPECT_EQ(state.photoGeneral.records[0].extension, ".jpg");
    EXPECT_EQ(state.photoGeneral.records[1].extension, ".jpe");
    ASSERT_EQ(prompt.messages.size(), 13u);
    EXPECT_NE(prompt.messages[0].find("record 2 (.jpg): the record repeats an earlier one"), std::string::npos)
        << prompt.messages[0];
    EXPECT_EQ(prompt.messages.back(), "... and 19988 more records like these.");
}

// In an empty temp directory, the photo loader, the extension lister and the checked loader each
// fail with the same open message naming the path.
TEST(DefinitionFiles, MissingFileGivesTheOpenMessage) {
    TempDir dir;
    const std::string path = (dir / "KDXSig.dll").string();
    AppState state;
    ExtensionList list;
    DefinitionSet set;
    const Status results[] = {LoadPhotoDefinitions(state, path, "General", state.prompt), FillExtensionList(list, path, path),
                              LoadCheckedDefinitions(set, list, path)};
    for (const auto& status : results) {
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().message, "Couldn't open source file: " + path + " was not found.");
    }
}

// Types are listed upper-case without the dot, once each, in order of first sight, General before
// Advance. .jpg after .JPG and .Png after .png add nothing, and the first description stays. Every
// new item starts checked.
TEST(ExtensionList, ListsEachExtensionOnceWithFirstDescription) {
    TempDir dir;
    const auto general = WriteText(dir, "g.dll",
                                   Record("Extension:.JPG", "1", "FFD8", "1", "First JPEG") +
                                       Record("Extension:.jpg", "1", "FFD9", "1", "Second JPEG") +
                                       Record("Extension:.png", "1", "89", "1", "PNG"));
    const auto advance = WriteText(dir, "a.dll",
                                   Record("Extension:.gif", "1", "47", "1", "GIF") +
                                       Record("Extension:.Png", "1", "8A", "1", "Other PNG"));
    ExtensionList list;
    ASSERT_TRUE(FillExtensionList(list, general, advance, 0).ok());
    ASSERT_EQ(list.items.size(), 3u);
    EXPECT_EQ(list.items[0].extension, "JPG");
    EXPECT_EQ(list.items[0].description, "First JPEG");
    EXPECT_EQ(list.items[1].extension, "PNG");
    EXPECT_EQ(list.items[2].extension, "GIF");
    for (const auto& item : list.items) EXPECT_TRUE(item.checked);
}

// checkOnly matches names without regard to case and returns the names it could not find, so jpg
// checks JPG and XYZ comes back. The checked loader keeps only the .jpg record of each file, spelt
// upper-case, with offset 1 from General and offset 3 from Advance.
TEST(ExtensionList, UncheckedExtensionsKeepTheirRecordsOutOfBothPasses) {
    TempDir dir;
    const auto general = WriteText(dir, "g.dll",
                                   Record("Extension:.jpg", "1", "FFD8", "1") + Record("Extension:.png", "1", "89", "5") +
                                       Record("Extension:.gif", "1", "47", "9"));
    const auto advance = WriteText(dir, "a.dll", Record("Extension:.png", "1", "8A", "1") +
                                                     Record("Extension:.jpg", "1", "FFD9", "3"));
    ExtensionList list;
    ASSERT_TRUE(FillExtensionList(list, general, advance).ok());
    EXPECT_TRUE(list.checkOnly({"jpg"}).empty());
    DefinitionSet set;
    ASSERT_TRUE(LoadCheckedDefinitions(set, list, general).ok());
    ASSERT_EQ(set.records.size(), 1u);
    EXPECT_EQ(set.records[0].extension, ".JPG");  // upper case in this loader
    EXPECT_EQ(set.offsets, (std::vector<std::int32_t>{1}));
    // Cleared between loads so the Advance check sees only its own records and offsets.
    set.clear();
    ASSERT_TRUE(LoadCheckedDefinitions(set, list, advance).ok());
    ASSERT_EQ(set.records.size(), 1u);
    EXPECT_EQ(set.records[0].signatureText, "FFD9");
    EXPECT_EQ(set.offsets, (std::vector<std::int32_t>{3}));
    EXPECT_EQ(list.checkOnly({"PNG", "XYZ"}), (std::vector<std::string>{"XYZ"}));
}

// A blank between the colon and the dot keeps the type off the list, and even a hand-added item
// loads no record from that line.
TEST(ExtensionList, BlankAfterTheColonListsNoTypeAndLoadsNoRecord) {
    TempDir dir;
    const auto general = WriteText(dir, "g.dll", Record("Extension: .jpg", "1", "FFD8", "1"));
    ExtensionList list;
    ASSERT_TRUE(FillExtensionList(list, general, general).ok());
    EXPECT_TRUE(list.items.empty());
    list.items.push_back({".JPG", "", true});
    DefinitionSet set;
    ASSERT_TRUE(LoadCheckedDefinitions(set, list, general).ok());
    EXPECT_TRUE(set.records.empty());
}

// Each of the six shipped files loads through the photo loader without a single message. Every
// record has a signature of at least two bytes and a non-zero maximum size. The video and
// signature pairs must list the common types, and find returns a non-negative index for each type
// present.
TEST(ShippedDefinitionFiles, LoadCleanlyAndCoverTheCommonTypes) {
    const std::string names[] = {kPhotoGeneralFile, kPhotoAdvanceFile, kVideoGeneralFile,
                                 kVideoAdvanceFile, kSignatureGeneralFile, kSignatureAdvanceFile};
    for (const auto& name : names) {
        const auto path = (vantorell::test::BinDir() / name).string();
        AppState state;
        ScriptedPrompt prompt;
        state.prompt = &prompt;
        ASSERT_TRUE(LoadPhotoDefinitions(state, path, "General", state.prompt).ok()) << name;
        // The streamed front() is evaluated only when the expectation fails, that is, when
        // messages is non-empty.
        EXPECT_TRUE(prompt.messages.empty()) << name << ": " << prompt.messages.front();
        EXPECT_FALSE(state.photoGeneral.records.empty()) << name;
        for (const auto& record : state.photoGeneral.records) {
            EXPECT_GT(record.signatureLength, 1) << name << " " << record.extension;
            EXPECT_GT(std::stoull(record.maxSize), 0u) << name << " " << record.extension;
        }
    }
    ExtensionList video;
    ASSERT_TRUE(FillExtensionList(video, (vantorell::test::BinDir() / kVideoGeneralFile).string(),
                                  (vantorell::test::BinDir() / kVideoAdvanceFile).string())
                    .ok());
    for (const char* type : {"MP4", "3GP", "MOV", "AVI", "MKV", "FLV", "WMV", "MPG", "WEBM"})
        EXPECT_GE(video.find(type), 0) << type;
    ExtensionList signature;
    ASSERT_TRUE(FillExtensionList(signature, (vantorell::test::BinDir() / kSignatureGeneralFile).string(),
                                  (vantorell::test::BinDir() / kSignatureAdvanceFile).string())
                    .ok());
    for (const char* type : {"PDF", "ZIP", "DOCX", "APK", "RAR", "7Z", "GZ", "MP3", "M4A", "OGG", "WAV", "AMR", "DB"})
        EXPECT_GE(signature.find(type), 0) << type;
}

// Each hostile record is refused by name; the good record beside it is kept.
TEST(LoadPhotoDefinitions, ChecksExtensionSignatureAndMaximumSize) {
    struct Case {
        std::string record;
        std::string message;  // expected refusal, after "KDXExt2.dll, record 2 "
    } cases[] = {
        {Record("Extension:.ZZ/../../../../../../ESC", "1000", "FFD8", "1"),
         "(\".ZZ/../../../../../../ESC\"): the extension must be a dot and 1 to 10 letters or digits"},
        {Record("Extension:jpg", "1000", "FFD8", "1"), "(\"jpg\"): the extension must be"},
        {Record("Extension:.abcdefghijk", "1000", "FFD8", "1"), "(\".abcdefghijk\"): the extension must be"},
        {Record("Extension:.", "1000", "FFD8", "1"), "(\".\"): the extension must be"},
        {Record("Extension:.ZZ", "1000", "ZZG", "1"), "(.ZZ): the signature \"ZZG\" is not an even number"},
        {Record("Extension:.ZZ", "1000", "FFD8F", "1"), "(.ZZ): the signature \"FFD8F\" is not an even number"},
        {Record("Extension:.ZZ", "1000", "66 74", "1"), "(.ZZ): the signature \"66 74\" is not"},
        {Record("Extension:.ZZ", "1000", "", "1"), "(.ZZ): the signature \"\" is not"},
        {Record("Extension:.ZZ", "18446744073709551615", "FFD8", "1"),
         "(.ZZ): the maximum size \"18446744073709551615\" is not a number of bytes from 1 to 4294967296 (4 GiB)"},
        {Record("Extension:.ZZ", "4294967297", "FFD8", "1"), "(.ZZ): the maximum size \"4294967297\""},
        {Record("Extension:.ZZ", "0", "FFD8", "1"), "(.ZZ): the maximum size \"0\""},
        {Record("Extension:.ZZ", "-5", "FFD8", "1"), "(.ZZ): the maximum size \"-5\""},
        {Record("Extension:.ZZ", "12k", "FFD8", "1"), "(.ZZ): the maximum size \"12k\""},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        const auto path = WriteText(dir, "KDXExt2.dll", Record("Extension:.jpg", "4294967296", "FFD8FF", "1") + c.record);
        AppState state;
        ScriptedPrompt prompt;
        state.prompt = &prompt;
        ASSERT_TRUE(LoadPhotoDefinitions(state, path, "General", state.prompt).ok());
        ASSERT_EQ(state.photoGeneral.records.size(), 1u);
        EXPECT_EQ(state.photoGeneral.records[0].extension, ".jpg");
        ASSERT_EQ(prompt.messages.size(), 1u);
        // rfind from position 0 returns 0 only when the message begins with the expected text,
        // which makes this a prefix test.
        EXPECT_EQ(prompt.messages[0].rfind("KDXExt2.dll, record 2 " + c.message, 0), 0u) << prompt.messages[0];
        EXPECT_NE(prompt.messages[0].find("the record is not used."), std::string::npos);
    }
}

// Three inputs hold nothing usable: an empty file, three empty lines read as one empty record, and
// one record with a bad signature. Both the photo loader and the checked loader still succeed,
// load nothing, and end on the no-usable-record line. The checked loader reports to the prompt it
// is given.
TEST(DefinitionFiles, FileWithoutUsableRecordSaysSo) {
    TempDir dir;
    const std::string message = "KDXSig.dll: the file holds no usable record; it adds no file type to the search.";
    for (const std::string& text : {std::string(), std::string("\n\n\n"), Record("Extension:.ZZ", "1", "ZZG", "1")}) {
        SCOPED_TRACE(text);
        const auto path = WriteText(dir, "KDXSig.dll", text);
        AppState state;
        ScriptedPrompt prompt;
        state.prompt = &prompt;
        ASSERT_TRUE(LoadPhotoDefinitions(state, path, "General", state.prompt).ok());
        EXPECT_TRUE(state.photoGeneral.records.empty());
        ASSERT_FALSE(prompt.messages.empty());
        EXPECT_EQ(prompt.messages.back(), message);

        ExtensionList list;
        ASSERT_TRUE(FillExtensionList(list, path, path).ok());
        list.items.push_back({"ZZ", "", true});
        DefinitionSet set;
        ScriptedPrompt checked;
        ASSERT_TRUE(LoadCheckedDefinitions(set, list, path, &checked).ok());
        EXPECT_TRUE(set.records.empty());
        ASSERT_FALSE(checked.messages.empty());
        EXPECT_EQ(checked.messages.back(), message);
    }
}
