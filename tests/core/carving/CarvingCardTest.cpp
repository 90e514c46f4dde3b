// A card image with files of many kinds laid one after the other, carved by
// the three modes with the shipped definition files: every file comes out at
// its exact size, a picture cut short comes out up to its damage.
#include <gtest/gtest.h>

#include <map>

#include "app/AppState.h"
#include "carving/CarvingWorker.h"
#include "common/Progress.h"
#include "common/Prompt.h"
#include "core/carving/FormatSamples.h"

using namespace vantorell;
using namespace vantorell::samples;
namespace fs = std::filesystem;

namespace {

struct Collect : CarvedFileObserver {
    std::vector<CarvedFile> files;
    void fileCarved(const CarvedFile& file) override { files.push_back(file); }
};

struct Laid {
    std::string type;  // as the pass reports it
    CarvingMode mode;
    CarvingPass pass;
    std::uint64_t at = 0;
    Bytes bytes;
};

}  // namespace

TEST(CarvingCard, FilesLaidContiguouslyAreCarvedByteExact) {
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
    laid.back().bytes.resize(laid.back().bytes.size() * 2 / 3);
    const std::size_t truncated = laid.size() - 1;
    // The same DOCX is a ZIP to the General pass.
    laid.push_back(laid[11]);
    laid.back().type = "ZIP";
    laid.back().pass = CarvingPass::General;

    vantorell::test::TempDir dir;
    const fs::path image = dir / "card.img";
    Bytes card(64 * 512, 0);  // a boot area
    for (std::size_t i = 0; i + 1 < laid.size(); ++i) {
        auto& file = laid[i];
        file.at = card.size();
        Put(card, file.bytes);
        // The rest of the last sector holds old bytes; after the short picture
        // the card is empty (zeros).
        const std::size_t slack = (512 - card.size() % 512) % 512;
        Put(card, i == truncated ? Bytes(slack + 2048, 0) : Noise(random, slack));
    }
    laid.back().at = laid[11].at;
    Put(card, Noise(random, 8 * 512));
    {
        std::ofstream out(image, std::ios::binary);
        out.write(reinterpret_cast<const char*>(card.data()), static_cast<std::streamsize>(card.size()));
    }

    AppState state;
    state.deviceMap.add({PhysicalDrivePath(0), image.string(), DeviceKind::ImageFile, 0, 0, {}});
    const std::string defs = vantorell::test::BinDir().string() + "/";
    ASSERT_TRUE(LoadPhotoDefinitions(state, defs + kPhotoGeneralFile, "General").ok());
    ASSERT_TRUE(LoadPhotoDefinitions(state, defs + kPhotoAdvanceFile, "Advance").ok());
    std::map<CarvingMode, std::vector<CarvedFile>> carved;
    for (const CarvingMode mode : {CarvingMode::Photo, CarvingMode::Video, CarvingMode::Signature}) {
        ScriptedPrompt prompt;
        NullProgress progress;
        Collect collect;
        CarvingContext context{state, progress, prompt, {}};
        context.observer = &collect;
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
            ASSERT_TRUE(StartVideoSignatureScan(state, extensions, general, results, &prompt).ok());
            context.results = &results;
            outcome = RunVideoSignatureSearch(mode, request, extensions, advance, context);
        }
        ASSERT_FALSE(outcome.failure) << outcome.failure->message;
        carved[mode] = collect.files;
    }

    for (std::size_t i = 0; i < laid.size(); ++i) {
        const auto& file = laid[i];
        SCOPED_TRACE(file.type + " at " + std::to_string(file.at));
        const auto& files = carved[file.mode];
        const auto found = std::find_if(files.begin(), files.end(), [&](const CarvedFile& f) {
            return f.firstByte == file.at && f.type == file.type && f.pass == file.pass;
        });
        ASSERT_NE(found, files.end());
        const Bytes saved = vantorell::test::ReadFileBytes(found->path);
        EXPECT_EQ(saved.size(), found->bytes);
        if (i == truncated) {
            // Up to the end of its last sector, where the empty sectors begin.
            EXPECT_TRUE(found->damaged);
            ASSERT_EQ(saved.size(), (file.bytes.size() + 511) / 512 * 512);
            EXPECT_TRUE(std::equal(file.bytes.begin(), file.bytes.end(), saved.begin()));
            continue;
        }
        EXPECT_FALSE(found->damaged);
        EXPECT_EQ(saved.size(), file.bytes.size());
        EXPECT_TRUE(saved == file.bytes);
    }
}
