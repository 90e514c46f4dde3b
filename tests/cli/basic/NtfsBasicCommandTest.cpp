// The basic command over an NTFS volume made with mkntfs and ntfscp.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "CliContext.h"
#include "cli/InProcessCli.h"
#include "support/TestSupport.h"

namespace vantorell::cli {
namespace {

using vantorell::test::Shell;

TEST(NtfsBasicCommand, JsonAndTextListFilesWithTheirRecordSectors) {
    VANTORELL_REQUIRE_TOOL("mkntfs");
    VANTORELL_REQUIRE_TOOL("ntfscp");
    vantorell::test::TempDir dir;
    const auto image = dir / "ntfs.img";
    vantorell::test::MakeSparseFile(image, 16 * 1024 * 1024);
    ASSERT_EQ(Shell("mkntfs -F -Q -q '" + image.string() + "' >/dev/null 2>&1"), 0);
    const auto payload = dir / "p.jpg";
    std::ofstream(payload, std::ios::binary) << std::string(3000, 'j');
    ASSERT_EQ(Shell("ntfscp -f -q '" + image.string() + "' '" + payload.string() + "' '/Summer Trip.jpg' >/dev/null 2>&1"), 0);

    std::string out, err;
    ASSERT_EQ(RunVantorell({"--no-devices", "--volume", image.string(), "--json", "basic", "drive:D:"}, out, err), 0) << err;
    const auto doc = nlohmann::json::parse(out);
    EXPECT_EQ(doc["target"]["fsName"], "NTFS");
    std::map<std::string, nlohmann::json> folders;
    for (const auto& folder : doc["folders"]) folders[folder["path"]] = folder;
    ASSERT_TRUE(folders.count("Root"));
    ASSERT_TRUE(folders.count("Root/QTX_Miscellaneous"));
    ASSERT_TRUE(folders.count("Root/$Extend"));
    EXPECT_EQ(folders["Root"]["key"], 5);
    bool found = false;
    for (const auto& file : folders["Root"]["files"]) {
        if (file["name"] != "Summer Trip.jpg") continue;
        found = true;
        EXPECT_EQ(file["size"], 3000);
        EXPECT_EQ(file["type"], "Image File");
        EXPECT_GT(file["recordSector"].get<std::uint64_t>(), 0u);
        EXPECT_FALSE(file.contains("firstCluster"));
    }
    EXPECT_TRUE(found) << out;
    EXPECT_NE(err.find("Searching Lost Directories. Please wait..."), std::string::npos) << err;

    ASSERT_EQ(RunVantorell({"--no-devices", "--volume", image.string(), "basic", "drive:D:"}, out, err), 0) << err;
    EXPECT_NE(out.find("    Summer Trip.jpg  |  Image File  |  3000  |  "), std::string::npos) << out;
}

}  // namespace
}  // namespace vantorell::cli
