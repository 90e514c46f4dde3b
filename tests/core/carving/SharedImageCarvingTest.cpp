// Carving the public DFTT JPEG search image, whose pictures and their MD5
// sums are documented (shared/testdata/MANIFEST.md).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "app/AppState.h"
#include "carving/CarvingWorker.h"
#include "common/Progress.h"
#include "common/Prompt.h"
#include "support/TestSupport.h"

using namespace vantorell;
using vantorell::test::Shell;
namespace fs = std::filesystem;

namespace {

// Keeps a copy of every file the search reports, so the checks below can look carved files up by
// first sector or first byte once the run is over.
struct Collect : CarvedFileObserver {
    std::vector<CarvedFile> files;
    void fileCarved(const CarvedFile& file) override { files.push_back(file); }
};

// Returns the 32 hex digits that md5sum prints for the first `bytes` bytes of the file, or an
// empty string if the pipe cannot be opened or prints nothing. Callers ask for one byte more than
// the expected size, so a carved file that runs even one byte long hashes differently and fails.
std::string Md5OfStart(const std::string& path, std::uint64_t bytes) {
    const std::string command = "head -c " + std::to_string(bytes) + " '" + path + "' | md5sum";
    std::string sum;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char text[64] = {};
        if (std::fgets(text, sizeof text, pipe)) sum.assign(text, 32);
        pclose(pipe);
    }
    return sum;
}

}  // namespace

// The pictures that start a cluster are carved at their exact size; the false
// headers are not carved; the byte-by-byte search also finds the picture after
// 1,572 bytes of junk and the one inside the Word document.
TEST(CarvingSharedImages, DfttJpegSearchPicturesAtTheirExactSize) {
    // Without the shared data or unzip the test is skipped, not failed.
    const fs::path zip = vantorell::test::SharedTestData() / "dftt" / "8-jpeg-search.zip";
    if (!fs::exists(zip)) GTEST_SKIP() << "shared test data not present";
    VANTORELL_REQUIRE_TOOL("unzip");
    vantorell::test::TempDir dir;
    ASSERT_EQ(Shell("unzip -q -o '" + zip.string() + "' -d '" + dir.path().string() + "'"), 0);
    const fs::path image = dir / "8-jpeg-search" / "8-jpeg-search.dd";
    ASSERT_TRUE(fs::exists(image));

    AppState state;
    // The search carves with the "General" photo definitions read from the build's binary
    // directory.
    ASSERT_TRUE(LoadPhotoDefinitions(state, (vantorell::test::BinDir() / kPhotoGeneralFile).string(), "General", state.prompt).ok());
    // Physical drive 0 is mapped onto the image file, so the search reads the image as it would a
    // drive.
    state.deviceMap.add({PhysicalDrivePath(0), image.string(), DeviceKind::ImageFile, 0, 0, {}});

    // Contiguous JPEGs that start a cluster (512-byte clusters: cluster = sector).
    struct Picture {
        std::uint64_t sector;
        std::uint64_t size;
        const char* md5;
    } pictures[] = {
        {530, 274260, "75b8d00568815a36c3809b46fc84ba6d"},   // alloc/file1.jpg
        {10056, 26081, "de5d83153339931371719f4e5c924eba"},  // alloc/file2.dat
        {1705, 175630, "afd55222024a4e22f7f5a3a665320763"},  // deleted file6.jpg
        {1066, 326859, "0c452c5800fcfa7c66027ae89c4f068a"},  // deleted file7.hmm
    };
    // Two passes over one state: candidates at sector starts only, then at every byte. Each pass
    // gets a fresh observer, prompt and output folder, so files from one pass never count in the
    // other.
    for (const bool everyByte : {false, true}) {
        SCOPED_TRACE(everyByte ? "byte by byte" : "sector starts");
        ScriptedPrompt prompt;
        NullProgress progress;
        Collect collect;
        CarvingContext context{state, state.deviceMap, progress, prompt, {}};
        context.observer = &collect;
        // Last sector is the last whole one: an image of 6,656,000 bytes gives 13,000 sectors,
        // numbered 0 to 12,999.
        CarvingRequest request{PhysicalDrivePath(0), 0, fs::file_size(image) / 512 - 1,
                               (dir / (everyByte ? "every" : "sectors")).string(), false};
        request.everyByte = everyByte;
        const auto outcome = RunPhotoSearch(request, context);
        EXPECT_FALSE(outcome.failure);

        // Every documented picture must be found at its first sector as an undamaged jpg of
        // exactly the documented size.
        for (const auto& picture : pictures) {
            const auto file = std::find_if(collect.files.begin(), collect.files.end(),
                                           [&](const CarvedFile& f) { return f.firstSector == picture.sector; });
            ASSERT_NE(file, collect.files.end()) << picture.sector;
            EXPECT_EQ(file->type, "jpg");
            EXPECT_EQ(file->bytes, picture.size) << picture.sector;
            EXPECT_FALSE(file->damaged);
            EXPECT_EQ(Md5OfStart(file->path, picture.size + 1), picture.md5) << picture.sector;
        }
        // No carved file may start at a false header, neither the random data at sector 9635 nor
        // anywhere within the RTF's sectors.
        for (const auto& file : collect.files) {
            EXPECT_NE(file.firstSector, 9635u) << "file4.jpg: random data after FFD8";
            EXPECT_FALSE(file.firstSector >= 2049 && file.firstSector <= 2338) << "inside file5.rtf";
            // The fragmented picture in the alternate data stream: its first
            // fragment, cut where the next fragment does not follow on.
            if (file.firstSector == 6688) {
                EXPECT_TRUE(file.damaged);
            }
        }
        // Finds a carved file by its exact first byte, for pictures that do not start on a sector.
        const auto at = [&](std::uint64_t firstByte) {
            return std::find_if(collect.files.begin(), collect.files.end(),
                                [&](const CarvedFile& f) { return f.firstByte == firstByte; });
        };
        // 12,041 × 512 + 1,572 = 6,166,564, the byte after the junk that opens file11.dat.
        const auto inFile11 = at(12041ull * 512 + 1572);
        // Any start strictly inside sectors 12574 to 12831 counts, since the picture's offset
        // inside the Word document is not pinned down here.
        const auto inFile12 = std::find_if(collect.files.begin(), collect.files.end(), [](const CarvedFile& f) {
            return f.firstByte > 12574ull * 512 && f.firstByte < 12831ull * 512;
        });
        // At sector starts the pass yields five files in all, the four pictures above and one
        // more, and neither of the pictures that start off a sector boundary.
        if (!everyByte) {
            EXPECT_EQ(collect.files.size(), 5u);
            EXPECT_EQ(inFile11, collect.files.end());
            EXPECT_EQ(inFile12, collect.files.end());
            continue;
        }
        ASSERT_NE(inFile11, collect.files.end());
        // The picture runs to the end of file11.dat: 272,753 − 1,572 = 271,181 bytes.
        EXPECT_EQ(inFile11->bytes, 272753u - 1572u);  // to the end of file11.dat
        EXPECT_FALSE(inFile11->damaged);
        ASSERT_NE(inFile12, collect.files.end());
        EXPECT_FALSE(inFile12->damaged);
        // The embedded picture's size is not checked; its carved copy must end with the
        // end-of-image marker FF D9.
        const auto bytes = vantorell::test::ReadFileBytes(inFile12->path);
        ASSERT_GE(bytes.size(), 4u);
        EXPECT_EQ(bytes[bytes.size() - 2], 0xFF);
        EXPECT_EQ(bytes[bytes.size() - 1], 0xD9);
    }
}
