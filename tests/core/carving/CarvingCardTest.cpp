// A card image with files of many kinds laid one after the other, carved by
// the three modes with the shipped definition files: every file comes out at
// its exact size, a picture cut short comes out up to its damage.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "common/Text.h"

#include "app/AppState.h"
#include "carving/CarvingWorker.h"
#include "common/Progress.h"
#include "common/Prompt.h"
#include "core/carving/FormatSamples.h"

using namespace vantorell;
using namespace vantorell::samples;
namespace fs = std::filesystem;

namespace {

// Gathers every file a carving run reports, for lookup by position and type afterwards.
struct Collect : CarvedFileObserver {
    std::vector<CarvedFile> files;
    void fileCarved(const CarvedFile& file) override { files.push_back(file); }
};

// One file planted on the card. type and pass are those the run is expected to report, and at is
// set when the card is laid out.
struct Laid {
    std::string type;  // as the pass reports it
    CarvingMode mode;
    CarvingPass pass;
    std::uint64_t at = 0;
    Bytes bytes;
};

}  // namespace

TEST(CarvingCard, FilesLaidContiguouslyAreCarvedByteExact) {
    // A fixed seed keeps the generated files and noise the same from run to run.
    std::mt19937 random(21);
    std::vector<Laid> laid = {
        {"jpg", CarvingMode::Photo, CarvingPass::General, 0, JpegWithThumbnail(random)},
        {"png", CarvingMode::Photo, CarvingPass::General, 0, Png(random, 200, 150)},
        {"gif", CarvingMode::Photo, CarvingPass::General, 0, Gif(random)},
        {"MP4", CarvingMode::Video, CarvingPass::General, 0, Movie(random, false)},
        {"MOV", CarvingMode::Video, CarvingPass::General, 0, Movie(random, true)},
        {"AVI", CarvingMode::Video, CarvingPass::General, 0, Avi(random)},
        {"WAV", CarvingMode::Signature, CarvingPass::General, 0, Wav(random)},
        {"MP3", CarvingMode::Signature, CarvingPass::General, 0, Mp3(random)},
        {"FLAC", CarvingMode::Signature, CarvingPass::General, 0, Flac(random)},
        {"PDF", CarvingMode::Signature, CarvingPass::General, 0, Pdf(random)},
        {"ZIP", CarvingMode::Signature, CarvingPass::General, 0, Zip(random, {"a.txt", "b.bin"}, "zip comment")},
        {"DOCX", CarvingMode::Signature, CarvingPass::Thorough, 0,
         Zip(random, {"[Content_Types].xml", "_rels/.rels", "word/document.xml"}, "")},
        {"jpg", CarvingMode::Photo, CarvingPass::General, 0, Jpeg(random, 320, 240)},  // cut short below
    };
    // The last picture keeps only two thirds of its bytes, so its end is missing.
    laid.back().bytes.resize(laid.back().bytes.size() * 2 / 3);
    const std::size_t truncated = laid.size() - 1;
    // The same DOCX is a ZIP to the General pass.
    laid.push_back(laid[11]);
    laid.back().type = "ZIP";
    laid.back().pass = CarvingPass::General;

    vantorell::test::TempDir dir;
    const fs::path image = dir / "card.img";
    // 64 zero sectors come first, so the first file starts at byte 32768.
    Bytes card(64 * 512, 0);  // a boot area
    for (std::size_t i = 0; i + 1 < laid.size(); ++i) {
        auto& file = laid[i];
        file.at = card.size();
        Put(card, file.bytes);
        // The rest of the last sector holds old bytes; after the short picture
        // the card is empty (zeros).
        const std::size_t slack = (512 - card.size() % 512) % 512;
        // After the short picture come zeros (its slack plus four whole sectors) instead of noise,
        // which is where its carving is expected to stop.
        Put(card, i == truncated ? Bytes(slack + 2048, 0) : Noise(random, slack));
    }
    laid.back().at = laid[11].at;
    Put(card, Noise(random, 8 * 512));
    {
        // The stream is scoped so the image is flushed and closed before carving reads it.
        std::ofstream out(image, std::ios::binary);
        out.write(reinterpret_cast<const char*>(card.data()), static_cast<std::streamsize>(card.size()));
    }

    AppState state;
    state.deviceMap.add({PhysicalDrivePath(0), image.string(), DeviceKind::ImageFile, 0, 0, {}});
    const std::string defs = vantorell::test::BinDir().string() + "/";
    // Photo definitions are loaded into the shared state; the other two modes build their
    // extension lists from the files further down.
    ASSERT_TRUE(LoadPhotoDefinitions(state, defs + kPhotoGeneralFile, "General", state.prompt).ok());
    ASSERT_TRUE(LoadPhotoDefinitions(state, defs + kPhotoAdvanceFile, "Advance", state.prompt).ok());
    std::map<CarvingMode, std::vector<CarvedFile>> carved;
    // Each mode gets its own prompt, progress and collector, so files found by one mode are never
    // credited to another.
    for (const CarvingMode mode : {CarvingMode::Photo, CarvingMode::Video, CarvingMode::Signature}) {
        ScriptedPrompt prompt;
        NullProgress progress;
        Collect collect;
        CarvingContext context{state, state.deviceMap, progress, prompt, {}};
        context.observer = &collect;
        // The sector range is inclusive, hence the - 1. The last field is true only for Signature,
        // the one mode where this test expects Thorough-pass results (the DOCX).
        CarvingRequest request{PhysicalDrivePath(0), 0, card.size() / 512 - 1, (dir / "out").string(),
                               mode == CarvingMode::Signature};
        CarvingRunOutcome outcome;
        CarvingResults results(mode);
        if (mode == CarvingMode::Photo) {
            outcome = RunPhotoSearch(request, context);
        } else {
            ExtensionList extensions;
            const std::string general = defs + GeneralFileOf(mode), advance = defs + AdvanceFileOf(mode);
            ASSERT_TRUE(FillExtensionList(extensions, general, advance).ok());
            // Results are prepared from the general definitions before the run, and the context
            // gets them only for these two modes.
            ASSERT_TRUE(StartVideoSignatureScan(state, extensions, general, results, &prompt).ok());
            context.results = &results;
            outcome = RunVideoSignatureSearch(mode, request, extensions, advance, context);
        }
        // Streaming the message only makes sense on failure; on success the assertion passes and
        // the stream is not evaluated.
        ASSERT_FALSE(outcome.failure) << outcome.failure->message;
        carved[mode] = collect.files;
    }

    for (std::size_t i = 0; i < laid.size(); ++i) {
        const auto& file = laid[i];
        SCOPED_TRACE(file.type + " at " + std::to_string(file.at));
        const auto& files = carved[file.mode];
        // A file counts as found only if position, type and pass all match, so the DOCX and its
        // ZIP twin are told apart by pass.
        const auto found = std::find_if(files.begin(), files.end(), [&](const CarvedFile& f) {
            return f.firstByte == file.at && f.type == file.type && f.pass == file.pass;
        });
        ASSERT_NE(found, files.end());
        const Bytes saved = vantorell::test::ReadFileBytes(found->path);
        // The size the run reported must match the file on disk.
        EXPECT_EQ(saved.size(), found->bytes);
        if (i == truncated) {
            // Up to the end of its last sector, where the empty sectors begin.
            EXPECT_TRUE(found->damaged);
            // The file is rounded up to whole sectors. For example, 1000 planted bytes come out as
            // 1024, with the tail from the zero area.
            ASSERT_EQ(saved.size(), (file.bytes.size() + 511) / 512 * 512);
            // Only the planted bytes are compared; the rounding tail is not checked.
            EXPECT_TRUE(std::equal(file.bytes.begin(), file.bytes.end(), saved.begin()));
            continue;
        }
        EXPECT_FALSE(found->damaged);
        EXPECT_EQ(saved.size(), file.bytes.size());
        EXPECT_TRUE(saved == file.bytes);
    }
}

namespace {

// Carves the card image with the three modes and both passes.
std::map<CarvingMode, std::vector<CarvedFile>> CarveAll(const fs::path& image, std::uint64_t sectors,
                                                        const fs::path& out) {
    // Uses EXPECT instead of ASSERT because this function returns a value, and gtest's ASSERT
    // macros need a function returning void.
    AppState state;
    state.deviceMap.add({PhysicalDrivePath(0), image.string(), DeviceKind::ImageFile, 0, 0, {}});
    const std::string defs = vantorell::test::BinDir().string() + "/";
    EXPECT_TRUE(LoadPhotoDefinitions(state, defs + kPhotoGeneralFile, "General", state.prompt).ok());
    EXPECT_TRUE(LoadPhotoDefinitions(state, defs + kPhotoAdvanceFile, "Advance", state.prompt).ok());
    std::map<CarvingMode, std::vector<CarvedFile>> carved;
    for (const CarvingMode mode : {CarvingMode::Photo, CarvingMode::Video, CarvingMode::Signature}) {
        ScriptedPrompt prompt;
        NullProgress progress;
        Collect collect;
        CarvingContext context{state, state.deviceMap, progress, prompt, {}};
        context.observer = &collect;
        // The final flag is true for every mode here, unlike the first test, and run outcomes are
        // ignored.
        const CarvingRequest request{PhysicalDrivePath(0), 0, sectors - 1, out.string(), true};
        CarvingResults results(mode);
        if (mode == CarvingMode::Photo) {
            (void)RunPhotoSearch(request, context);
        } else {
            ExtensionList extensions;
            const std::string general = defs + GeneralFileOf(mode), advance = defs + AdvanceFileOf(mode);
            EXPECT_TRUE(FillExtensionList(extensions, general, advance).ok());
            EXPECT_TRUE(StartVideoSignatureScan(state, extensions, general, results, &prompt).ok());
            context.results = &results;
            (void)RunVideoSignatureSearch(mode, request, extensions, advance, context);
        }
        carved[mode] = collect.files;
    }
    return carved;
}

// exact marks kinds whose format gives their length, so only they are checked for size and damage.
struct Kind {
    std::string type;
    CarvingMode mode;
    Bytes bytes;
    bool exact;  // its format tells its end
    std::uint64_t at = 0;
};

void LayAndCarve(std::vector<Kind>& kinds, std::mt19937& random) {
    vantorell::test::TempDir dir;
    // 16 zero sectors come before the first file.
    Bytes card(16 * 512, 0);
    for (auto& kind : kinds) {
        kind.at = card.size();
        Put(card, kind.bytes);
        // Noise runs to the sector end plus two more sectors, so each file starts on a sector and
        // is followed by bytes that do not belong to it.
        Put(card, Noise(random, (512 - card.size() % 512) % 512 + 1024));
    }
    const fs::path image = dir / "card.img";
    // The temporary stream is destroyed at the end of the statement, which flushes the image
    // before CarveAll reads it.
    std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(card.data()),
                                                 static_cast<std::streamsize>(card.size()));
    auto carved = CarveAll(image, card.size() / 512, dir / "out");
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.type);
        const auto& files = carved[kind.mode];
        const auto found = std::find_if(files.begin(), files.end(), [&](const CarvedFile& f) {
            // Types are compared ignoring case, since the run may report a spelling that differs
            // from the one listed.
            return f.firstByte == kind.at && EqualsIgnoreCase(f.type, kind.type);
        });
        ASSERT_NE(found, files.end());
        if (kind.exact) {
            EXPECT_EQ(found->bytes, kind.bytes.size());
            EXPECT_FALSE(found->damaged);
        }
    }
}

// Builds a one-segment Ogg page: fixed fields zeroed, serial and sequence little-endian, and one
// lacing byte holding the payload size. Payloads here stay under 256 bytes (largest is 208),
// because the cast would otherwise wrap.
Bytes OggPage(const char* first8, const std::string& body, std::uint8_t type, std::uint32_t serial, std::uint32_t seq) {
    Bytes page;
    Put(page, "OggS");
    page.push_back(0);
    page.push_back(type);
    Le(page, 0, 8), Le(page, serial, 4), Le(page, seq, 4), Le(page, 0, 4);
    const std::string payload = std::string(first8) + body;
    page.push_back(1);
    page.push_back(static_cast<std::uint8_t>(payload.size()));
    Put(page, payload);
    return page;
}

}  // namespace

// The kinds added to the definition files, each by a small file of its own
// layout: found at its place under its type, at its exact size where the
// format tells its end.
TEST(CarvingCard, AddedKindsAreFound) {
    std::mt19937 random(31);
    Bytes cr3, moov, aiff, comm, cab, djvu, so, wal, caf, m2ts;
    // A box-structured file whose boxes add up to its length, which is why it is listed as exact.
    Box(cr3, "ftyp", Bytes{'c', 'r', 'x', ' ', 0, 0, 0, 1, 'c', 'r', 'x', ' ', 'i', 's', 'o', 'm'});
    Box(moov, "mvhd", Bytes(100, 0));
    Box(cr3, "moov", moov);
    Box(cr3, "mdat", Noise(random, 5000));
    Be(comm, 1, 2), Be(comm, 1000, 4), Be(comm, 16, 2);
    Put(comm, Bytes{0x40, 0x0B, 0xFA, 0, 0, 0, 0, 0, 0, 0});
    Bytes aiffBody;
    Put(aiffBody, "AIFF");
    Put(aiffBody, "COMM"), Be(aiffBody, comm.size(), 4), Put(aiffBody, comm);
    // The SSND length 2008 covers the 8 zero bytes and the 2000 noise bytes that follow it.
    Put(aiffBody, "SSND"), Be(aiffBody, 2008, 4), Be(aiffBody, 0, 8), Put(aiffBody, Noise(random, 2000));
    // The FORM length is the whole body, so the file's end follows from its header.
    Put(aiff, "FORM"), Be(aiff, aiffBody.size(), 4), Put(aiff, aiffBody);
    // Counting the fields: 24 header bytes plus the 12 inserted next make 36, and 3000 noise bytes
    // follow, so the length field equals the total file size.
    Put(cab, "MSCF"), Le(cab, 0, 4), Le(cab, 36 + 3000, 4), Le(cab, 0, 4), Le(cab, 44, 4), Le(cab, 0, 4);
    cab.insert(cab.end(), {3, 1, 1, 0, 1, 0, 0, 0, 0x34, 0x12, 0, 0});
    Put(cab, Noise(random, 3000));
    // The FORM length counts what follows it: 4 for "DJVU", 4 for "INFO", 4 for the chunk length
    // and 1500 data bytes.
    Put(djvu, "AT&TFORM"), Be(djvu, 4 + 8 + 1500, 4), Put(djvu, "DJVUINFO"), Be(djvu, 1500, 4), Put(djvu, Noise(random, 1500));
    so = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0};
    Put(so, Bytes(8, 0)), Le(so, 3, 2), Le(so, 183, 2), Put(so, Noise(random, 3000));
    wal = {0x37, 0x7F, 0x06, 0x82, 0x00, 0x2D, 0xE2, 0x18};
    Be(wal, 4096, 4), Put(wal, Noise(random, 4096 + 20));
    Put(caf, "caff"), Be(caf, 1, 2), Be(caf, 0, 2), Put(caf, "desc"), Be(caf, 32, 8), Put(caf, Noise(random, 32));
    // 8 bytes plus 184 fill one 192-byte unit, and three more units of noise follow.
    Put(m2ts, Bytes{0, 0, 0, 0, 0x47, 0x40, 0x00, 0x10}), Put(m2ts, Noise(random, 184 + 192 * 3));
    // Three pages of one stream, serial 77, numbered 0 to 2.
    Bytes opus = OggPage("OpusHead", std::string("\x01\x02\x38\x01\x80\xBB\0\0\0\0\0", 11), 0x02, 77, 0);
    Put(opus, OggPage("OpusTags", std::string(20, 'v'), 0x00, 77, 1));
    Put(opus, OggPage("\xFC\xFF\xFE\x01\x02\x03\x04\x05", std::string(90, 'x'), 0x04, 77, 2));
    // The same three-page shape under serial 5, with a 200-byte body on the last page.
    Bytes ogv = OggPage("\x80theora", std::string(34, '\x03'), 0x02, 5, 0);
    Put(ogv, OggPage("\x81theora", std::string(30, 'c'), 0x00, 5, 1));
    Put(ogv, OggPage("\x01\x02\x03\x04\x05\x06\x07\x08", std::string(200, 'f'), 0x04, 5, 2));
    Bytes ps;
    Put(ps, "%!PS-Adobe-3.0\n%%Pages: 1\nshowpage\n%%Trailer\n%%EOF\n");
    // Kinds marked false are only expected to be found at their place; their carved size is not
    // checked.
    std::vector<Kind> kinds = {
        {"cr3", CarvingMode::Photo, cr3, true},
        {"OGV", CarvingMode::Video, ogv, true},
        {"M2TS", CarvingMode::Video, m2ts, false},
        {"AIF", CarvingMode::Signature, aiff, true},
        {"OPUS", CarvingMode::Signature, opus, true},
        {"WAL", CarvingMode::Signature, wal, false},
        {"SO", CarvingMode::Signature, so, false},
        {"KDBX", CarvingMode::Signature, Bytes{0x03, 0xD9, 0xA2, 0x9A, 0x67, 0xFB, 0x4B, 0xB5, 1, 0, 4, 0}, false},
        {"ZST", CarvingMode::Signature, Bytes{0x28, 0xB5, 0x2F, 0xFD, 0x24, 0x05, 0x29, 0, 0, 'h', 'e', 'l', 'l', 'o'}, false},
        {"CAB", CarvingMode::Signature, cab, true},
        {"DJVU", CarvingMode::Signature, djvu, true},
        {"PS", CarvingMode::Signature, ps, true},
        {"DEB", CarvingMode::Signature, [] { Bytes d; Put(d, "!<arch>\ndebian-binary   0           0     0     100644  4         `\n2.0\n"); return d; }(), false},
        {"APE", CarvingMode::Signature, Bytes{'M', 'A', 'C', ' ', 0x96, 0x0F, 0, 0}, false},
        {"CAF", CarvingMode::Signature, caf, false},
    };
    // LayAndCarve holds all the checks; this test only builds the files.
    LayAndCarve(kinds, random);
}

// Files made by the tools themselves, where they are installed.
TEST(CarvingCard, FilesMadeByRealTools) {
    vantorell::test::TempDir dir;
    std::mt19937 random(41);
    std::vector<Kind> kinds;
    // Runs a tool in the temporary folder and lists what it made. A missing tool is reported and
    // skipped, not failed.
    const auto make = [&](const std::string& tool, const std::string& command, const std::string& file,
                          const std::string& type, bool exact) {
        if (!vantorell::test::HaveTool(tool)) {
            std::printf("%s is not installed: no %s made by it\n", tool.c_str(), type.c_str());
            return;
        }
        ASSERT_EQ(vantorell::test::Shell("cd " + vantorell::test::Quote(dir.path().string()) + " && " + command), 0)
            << command;
        kinds.push_back({type, CarvingMode::Signature, vantorell::test::ReadFileBytes(dir / file), exact});
    };
    {
        // 3000 numbered lines with random numbers give the archivers and compressors a file of
        // some size to work on.
        std::ofstream text(dir / "notes.txt");
        for (int i = 0; i < 3000; ++i) text << "line " << i << " of the notes " << random() << '\n';
    }
    make("sqlite3", "sqlite3 contacts.db 'create table t(a,b); insert into t values(1,randomblob(9000));'", "contacts.db",
         "DB", true);
    make("zip", "zip -q -X archive.zip notes.txt", "archive.zip", "ZIP", true);
    // ustar format with a blocking factor of 1 keeps the archive free of extra padding records.
    make("tar", "mkdir -p t && cp notes.txt t/a.txt && cp notes.txt t/b.txt && tar --format=ustar -b 1 -cf notes.tar t",
         "notes.tar", "TAR", true);
    // -n leaves the name and time out of the header.
    make("gzip", "gzip -k -n notes.txt", "notes.txt.gz", "GZ", false);
    make("xz", "xz -k notes.txt", "notes.txt.xz", "XZ", false);
    make("bzip2", "bzip2 -k notes.txt", "notes.txt.bz2", "BZ2", false);
    // Skips only when no tool at all is installed; otherwise whatever was made is checked.
    if (kinds.empty()) GTEST_SKIP() << "none of the tools is installed";
    LayAndCarve(kinds, random);
}

// A picture stored in a ZIP at a sector start is a file of its own, and the
// ZIP stays whole; the ZIP's next entry at a sector start is the ZIP's own and
// opens nothing.
TEST(CarvingCard, FilesInsideFilesAndTheFilesOwnElements) {
    std::mt19937 random(51);
    // The picture is placed inside the first entry's data.
    const Bytes picture = Jpeg(random, 160, 120);
    // The first entry's data starts 30 + 5 bytes into the ZIP: pad to put the
    // picture at the next sector start, and the second entry right after a
    // sector end.
    Bytes first = Noise(random, 512 - 35);
    Put(first, picture);
    const std::size_t used = 35 + first.size();
    // Padding makes 35 + first.size() a multiple of 512, so the second entry's header starts
    // exactly on a sector.
    Put(first, Noise(random, (512 - used % 512) % 512));
    const Bytes zip = ZipOf({{"a.bin", first}, {"b.bin", Noise(random, 3000)}}, "");
    // Checks that the byte right after the first entry's data, the start of the second entry's
    // header, lies on a sector start as planned.
    ASSERT_EQ(zip[(35 + first.size()) / 512 * 512], 'P');

    vantorell::test::TempDir dir;
    // The ZIP starts after 8 zero sectors, at byte 4096.
    Bytes card(8 * 512, 0);
    const std::size_t zipAt = card.size();
    Put(card, zip);
    Put(card, Noise(random, (512 - card.size() % 512) % 512 + 4096));
    const fs::path image = dir / "card.img";
    std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(card.data()),
                                                 static_cast<std::streamsize>(card.size()));
    const auto carved = CarveAll(image, card.size() / 512, dir / "out");
    const auto& signature = carved.at(CarvingMode::Signature);
    const auto zips = std::count_if(signature.begin(), signature.end(), [](const CarvedFile& f) { return f.type == "ZIP"; });
    // Exactly one ZIP: the second entry's header on a sector start must not open a new file.
    EXPECT_EQ(zips, 1);
    const auto whole = std::find_if(signature.begin(), signature.end(), [&](const CarvedFile& f) {
        return f.type == "ZIP" && f.firstByte == zipAt;
    });
    ASSERT_NE(whole, signature.end());
    // The ZIP comes out byte for byte, even though a picture inside it was also carved.
    EXPECT_EQ(vantorell::test::ReadFileBytes(whole->path), zip);
    const auto& photo = carved.at(CarvingMode::Photo);
    const auto inside = std::find_if(photo.begin(), photo.end(), [&](const CarvedFile& f) {
        // The picture sits one sector into the ZIP, where the padding put it.
        return f.firstByte == zipAt + 512;
    });
    ASSERT_NE(inside, photo.end());
    EXPECT_EQ(vantorell::test::ReadFileBytes(inside->path), picture);
}

// ZIPs stored in ZIPs seventy deep, each at a sector start: the pass ends,
// every one is carved, the innermost whole; the containers past the limit of
// files held open at once are cut where the next one starts.
TEST(CarvingCard, DeeplyNestedFilesAreBounded) {
    std::mt19937 random(61);
    // The innermost ZIP is kept to compare with its carved copy.
    Bytes zip = ZipOf({{"x", Noise(random, 600)}}, "");
    const Bytes innermost = zip;
    for (int level = 0; level < 70; ++level) {
        // 481 noise bytes plus the 31-byte header and name put each inner ZIP at offset 512 of its
        // container, so each level starts one sector deeper.
        Bytes data = Noise(random, 512 - 31);  // local header (30) + name (1)
        Put(data, zip);
        zip = ZipOf({{"z", data}}, "");
    }
    vantorell::test::TempDir dir;
    // The outermost ZIP starts after 4 zero sectors, at byte 2048.
    Bytes card(4 * 512, 0);
    Put(card, zip);
    Put(card, Noise(random, (512 - card.size() % 512) % 512 + 1024));
    const fs::path image = dir / "card.img";
    std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(card.data()),
                                                 static_cast<std::streamsize>(card.size()));
    const auto carved = CarveAll(image, card.size() / 512, dir / "out");
    const auto& files = carved.at(CarvingMode::Signature);
    // 70 wrapping levels plus the innermost make 71 ZIPs.
    EXPECT_EQ(std::count_if(files.begin(), files.end(), [](const CarvedFile& f) { return f.type == "ZIP"; }), 71);
    const auto last = std::find_if(files.begin(), files.end(),
                                   [&](const CarvedFile& f) { return f.type == "ZIP" && f.firstByte == 4 * 512 + 70 * 512; });
    ASSERT_NE(last, files.end());
    EXPECT_EQ(vantorell::test::ReadFileBytes(last->path), innermost);
    // Some containers must come out damaged, cut where a deeper ZIP starts once too many files are
    // open at once.
    EXPECT_GT(std::count_if(files.begin(), files.end(), [](const CarvedFile& f) { return f.damaged; }), 0);
}
