/*
 * Tests the image command, which copies a source into an image file and keeps a rescue map beside
 * it, and tests how a map given with --map changes what a later search reports. MakePatternImage
 * writes bytes that change from one sector to the next, so a whole-file comparison catches sectors
 * written in the wrong place. The tests check a full copy and its resumed rerun, refusals that
 * would overwrite or mismatch data, and an unfinished map whose missing sectors are reported as
 * unreadable.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "cli/InProcessCli.h"
#include "storage/RescueMap.h"
#include "support/TestSupport.h"

namespace vantorell::cli {
namespace {

namespace fs = std::filesystem;

// A small disk image whose every sector differs.
void MakePatternImage(const fs::path& path, std::uint64_t sectors) {
    std::vector<std::uint8_t> bytes(sectors * 512);
    // Since 512 × 7 is a multiple of 256, byte j of sector n is (7j + n) mod 256; sector 1 is
    // sector 0 with every byte raised by one.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 512);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
}

TEST(ImageCommand, CopiesTheImageAndWritesAFinishedMapAndASummary) {
    test::TempDir dir;
    const auto source = dir / "card.raw";
    // 8192 sectors is 4 MiB, the "4.00 MB" the summary must report.
    MakePatternImage(source, 8192);
    std::string out, err;
    ASSERT_EQ(RunVantorell({"--no-devices", "image", source.string(), "--to", (dir / "copy.img").string()}, out, err),
              0)
        << err;
    EXPECT_EQ(test::ReadFileBytes(dir / "copy.img"), test::ReadFileBytes(source));
    // With no --map given, the map is written at the image path plus ".map".
    auto map = RescueMap::Load(dir / "copy.img.map");
    ASSERT_TRUE(map) << map.error().message;
    EXPECT_TRUE(map->finished());
    EXPECT_NE(out.find("Copied:      4.00 MB of 4.00 MB"), std::string::npos) << out;
    // stderr must suggest the --image and --map arguments for searching the new copy.
    EXPECT_NE(err.find("--image " + (dir / "copy.img").string() + " --map "), std::string::npos) << err;
    EXPECT_NE(err.find("pass 1/2: Copying, good areas first..."), std::string::npos) << err;

    // The same command again goes on from the map: nothing is left to do.
    ASSERT_EQ(RunVantorell({"--no-devices", "--json", "image", source.string(), "--to", (dir / "copy.img").string()},
                           out, err),
              0)
        << err;
    const auto summary = nlohmann::json::parse(out);
    EXPECT_EQ(summary["end"], "finished");
    // The second run finds the map finished, so it reports resuming with every byte already
    // rescued and none unreadable.
    EXPECT_EQ(summary["resumed"], true);
    EXPECT_EQ(summary["totalBytes"], 8192 * 512);
    EXPECT_EQ(summary["rescuedBytes"], 8192 * 512);
    EXPECT_EQ(summary["unreadableBytes"], 0);
}

TEST(ImageCommand, RefusesWhatWouldLoseOrOverwriteData) {
    test::TempDir dir;
    const auto source = dir / "card.raw";
    MakePatternImage(source, 2048);
    std::ofstream(dir / "taken.img") << "someone's file";
    // A map of 100 sectors, which matches neither the 2048-sector source nor any image here.
    RescueMap small(100);
    ASSERT_TRUE(small.save(dir / "small.map"));
    // mapped.img exists so that the refusal comes from the map's size, while gone.img is left
    // absent to test a map whose image is missing.
    std::ofstream(dir / "mapped.img") << "x";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    };
    const std::vector<Case> cases{
        {"an image that exists without a map",
         {"image", source.string(), "--to", (dir / "taken.img").string()}, 1, "it is not replaced"},
        {"the source itself as the image",
         {"image", source.string(), "--to", source.string(), "--map", (dir / "m.map").string()}, 1,
         "nothing is written onto it"},
        {"a map of another source",
         {"image", source.string(), "--to", (dir / "mapped.img").string(), "--map", (dir / "small.map").string()}, 1,
         "not of " + source.string()},
        {"a map without its image",
         {"image", source.string(), "--to", (dir / "gone.img").string(), "--map", (dir / "small.map").string()}, 1,
         "belongs to an image that is not there"},
        {"a map before any image", {"--map", "a.map", "--image", source.string(), "drives"}, 2,
         "--map a.map follows no --image or --volume"},
        {"an --image map of another size", {"--image", source.string(), "--map", (dir / "small.map").string(), "drives"},
         2, "it is not that image's map"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args{"--no-devices"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string out, err;
        EXPECT_EQ(RunVantorell(args, out, err), c.exitCode) << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    // "someone's file" is 14 bytes, so the existing image must be left untouched.
    EXPECT_EQ(test::ReadFileBytes(dir / "taken.img").size(), 14u);
    EXPECT_EQ(test::ReadFileBytes(source).size(), 2048u * 512);
}

// An image whose copy did not finish: with its map the searches report the
// sectors never copied instead of reading their zeros as data.
TEST(ImageCommand, TheMapOfAnUnfinishedCopyMakesItsMissingSectorsUnreadable) {
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    test::TempDir dir;
    const auto image = dir / "copy.img";
    // 16384 KiB is 32768 sectors, the size given to the map below.
    ASSERT_EQ(test::Shell("mkfs.fat -F 16 -C " + test::Quote(image.string()) + " 16384 >/dev/null"), 0);
    RescueMap map(32768);
    // Only the first half is marked copied; sectors 16384 to 32767 stay unfinished.
    map.set(0, 16384, RescueStatus::Finished);
    ASSERT_TRUE(map.save(dir / "copy.img.map"));

    std::string out, err;
    // Without --map the zeros are read as data, and stderr suggests the map found beside the
    // image.
    EXPECT_EQ(RunVantorell({"--no-devices", "--image", image.string(), "basic", image.string()}, out, err), 0) << err;
    EXPECT_EQ((out + err).find("unreadable sectors were skipped"), std::string::npos) << out << err;
    EXPECT_NE(err.find("add --map " + (dir / "copy.img.map").string()), std::string::npos) << err;

    // Only the report is checked, not the exit code.
    RunVantorell({"--no-devices", "--image", image.string(), "--map", (dir / "copy.img.map").string(), "basic",
                  image.string()},
                 out, err);
    // 32768 − 16384 = 16384 skipped sectors, the unfinished range of the map.
    EXPECT_NE(out.find("16384 unreadable sectors were skipped (sectors 16384-32767)."), std::string::npos) << out << err;
}

}  // namespace
}  // namespace vantorell::cli
