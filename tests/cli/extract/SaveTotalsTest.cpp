// What an extraction announces before it writes is what it then writes:
// the bytes (NTFS files kept in their records, empty streams, files cut at
// a looping chain) and the files that come out cut short.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/InProcessCli.h"
#include "support/TestSupport.h"

namespace vantorell::cli {
namespace {

TEST(SaveTotals, AnnouncedTotalsAreWhatIsSaved) {
    const auto data = test::SharedTestData();
    if (data.empty()) GTEST_SKIP() << "no shared test data";
    struct Case {
        const char* archive;
        const char* unpack;  // $A archive, $I image
        std::uint64_t cut;   // files cut short
    };
    const Case cases[] = {
        // NTFS with resident files and a 2,048-entry folder: 235 files.
        {"dissect.ntfs/ntfs.bin.gz", "gzip -dc $A > $I", 0},
        {"dftt/7-undel-ntfs.zip", "unzip -p $A 7-undel-ntfs/7-ntfs-undel.dd > $I", 0},
        // A FAT32 file whose chain loops: saved up to the loop.
        {"fatcat/infinite-file.img.gz", "gzip -dc $A > $I", 1},
        {"dftt/6-undel-fat.zip", "unzip -p $A 6-undel-fat/6-fat-undel.dd > $I", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        const auto archive = data / c.archive;
        if (!std::filesystem::exists(archive) || !test::HaveTool("unzip")) continue;
        test::TempDir dir;
        const auto image = dir / "volume.img";
        ASSERT_TRUE(test::UnpackImage(c.unpack, archive, image));
        std::string out, err;
        ASSERT_EQ(RunVantorell({"--no-devices", "--json", "--volume", image.string(), "extract", "drive:D:", "--all",
                                "--dest", (dir / "saved").string()},
                               out, err),
                  c.cut != 0 ? 3 : 0)  // 3: finished, some files cut short
            << err;
        const auto report = nlohmann::json::parse(out);
        const auto& planned = report["planned"];
        const auto& summary = report["summary"];
        EXPECT_EQ(planned["files"], report["files"].size());
        EXPECT_EQ(planned["bytes"], summary["bytesWritten"]);
        EXPECT_EQ(planned["cut"], summary["filesTruncated"]);
        EXPECT_EQ(planned["cut"].get<std::uint64_t>(), c.cut);
        EXPECT_EQ(planned["unreadable"], 0);

        // The two lines say the same.
        const auto announced = err.find("Saving ");
        const auto saved = err.find("Saved ");
        ASSERT_NE(announced, std::string::npos) << err;
        ASSERT_NE(saved, std::string::npos) << err;
        const auto sizeOf = [&](std::size_t at) {
            const auto open = err.find('(', at);
            return err.substr(open, err.find(')', open) - open + 1);
        };
        EXPECT_EQ(sizeOf(announced), sizeOf(saved)) << err;
        EXPECT_EQ(err.find("will be cut short", announced) != std::string::npos, c.cut != 0) << err;
    }
}

}  // namespace
}  // namespace vantorell::cli
