/*
 * Checks the basic command over a small FAT16 image built with mkfs.fat and mtools. The image
 * holds a camera folder with one file, and a folder Old whose file is deleted with mdeltree. One
 * test reads the JSON listing and its counts; the other reads the text listing and the failure for
 * a drive letter that names no volume. Every run passes --no-devices, so only the --volume image
 * is seen, addressed as drive:D:.
 */
#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "CliContext.h"
#include "cli/InProcessCli.h"
#include "support/TestSupport.h"

namespace vantorell::cli {
namespace {

using vantorell::test::Shell;

// Single-quotes a path for the shell; a path that itself contains a single quote would break the
// command.
std::string Q(const std::string& text) { return "'" + text + "'"; }

class BasicCommand : public ::testing::Test {
protected:
    void SetUp() override {
        VANTORELL_REQUIRE_TOOL("mkfs.fat");
        VANTORELL_REQUIRE_TOOL("mmd");
        image_ = dir_ / "card.img";
        // A 32 MiB sparse file, large enough for mkfs.fat -F 16.
        vantorell::test::MakeSparseFile(image_, 32 * 1024 * 1024);
        const std::string img = Q(image_.string());
        const auto payload = dir_ / "p.txt";
        // echo writes "hello\n", 6 bytes, the size later expected for the copied files.
        ASSERT_EQ(Shell("echo hello > " + Q(payload.string())), 0);
        // Falls back to /sbin/mkfs.fat when the tool is not on PATH.
        ASSERT_EQ(Shell("mkfs.fat -F 16 " + img + " >/dev/null 2>&1 || /sbin/mkfs.fat -F 16 " + img + " >/dev/null"), 0);
        // MTOOLS_SKIP_CHECK=1 keeps mtools from refusing on its own consistency checks of the
        // image.
        const std::string m = "MTOOLS_SKIP_CHECK=1 ";
        ASSERT_EQ(Shell(m + "mmd -i " + img + " ::/DCIM ::/DCIM/Camera ::/Old"), 0);
        ASSERT_EQ(Shell(m + "mcopy -i " + img + " " + Q(payload.string()) + " '::/DCIM/Camera/Summer Trip.jpg'"), 0);
        ASSERT_EQ(Shell(m + "mcopy -i " + img + " " + Q(payload.string()) + " '::/Old/Lost Note.txt'"), 0);
        // Removes Old and its file by marking their directory entries deleted, leaving the data
        // for the scan to find.
        ASSERT_EQ(Shell(m + "mdeltree -i " + img + " ::/Old"), 0);
    }
    vantorell::test::TempDir dir_;
    std::filesystem::path image_;
};

TEST_F(BasicCommand, JsonListsFoldersAndFilesDeletedOnesIncluded) {
    std::string out, err;
    ASSERT_EQ(RunVantorell({"--no-devices", "--volume", image_.string(), "--json", "basic", "drive:D:"}, out, err), 0) << err;
    const auto doc = nlohmann::json::parse(out);
    EXPECT_EQ(doc["target"]["fsName"], "FAT16");
    EXPECT_EQ(doc["target"]["modeName"], "Basic Search");
    std::map<std::string, nlohmann::json> folders;
    for (const auto& folder : doc["folders"]) folders[folder["path"]] = folder;
    ASSERT_TRUE(folders.count("Root/DCIM/Camera"));
    // A QTX_Miscellaneous folder is expected under Root beside the folders made on the card.
    ASSERT_TRUE(folders.count("Root/QTX_Miscellaneous"));
    ASSERT_TRUE(folders.count("Root/Old"));
    EXPECT_TRUE(folders["Root/Old"]["deleted"].get<bool>());
    const auto& camera = folders["Root/DCIM/Camera"]["files"];
    ASSERT_EQ(camera.size(), 1u);
    EXPECT_EQ(camera[0]["name"], "Summer Trip.jpg");
    EXPECT_EQ(camera[0]["size"], 6);
    EXPECT_EQ(camera[0]["type"], "Image File");
    EXPECT_FALSE(camera[0]["deleted"].get<bool>());
    const auto& old = folders["Root/Old"]["files"];
    ASSERT_EQ(old.size(), 1u);
    EXPECT_EQ(old[0]["name"], "Lost Note.txt");
    EXPECT_TRUE(old[0]["deleted"].get<bool>());
    EXPECT_EQ(doc["counts"]["folders"], 5);
    EXPECT_EQ(doc["counts"]["deletedFiles"], 1);
    EXPECT_NE(err.find("Storing Directory Information. Please wait..."), std::string::npos);
}

TEST_F(BasicCommand, TextOutputAndUnknownTarget) {
    std::string out, err;
    ASSERT_EQ(RunVantorell({"--no-devices", "--volume", image_.string(), "basic", "drive:D:"}, out, err), 0) << err;
    // Text lines are "name  |  type  |  size  |" under an unindented folder path, with four spaces
    // before each file.
    EXPECT_NE(out.find("Root/DCIM/Camera\n    Summer Trip.jpg  |  Image File  |  6  |"), std::string::npos) << out;
    EXPECT_NE(out.find("Root/Old  [deleted]"), std::string::npos) << out;
    // drive:Q: names no volume, so the run must fail and say why on err.
    EXPECT_NE(RunVantorell({"--no-devices", "--volume", image_.string(), "basic", "drive:Q:"}, out, err), 0);
    EXPECT_FALSE(err.empty());
}

}  // namespace
}  // namespace vantorell::cli
