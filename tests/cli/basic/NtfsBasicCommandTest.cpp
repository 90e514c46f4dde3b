// The basic command over an NTFS volume made with mkntfs and ntfscp.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "CliContext.h"
#include "cli/InProcessCli.h"
#include "support/TestSupport.h"

namespace vantorell::cli {
namespace {

using vantorell::test::Shell;

// A 16 MiB NTFS volume made by mkntfs holding one file in its root, copied
// in by ntfscp; false when a tool fails.
bool MakeNtfsVolume(const std::filesystem::path& image, const std::filesystem::path& payload,
                    const std::string& content, const std::string& name) {
    // A 16 MiB sparse image for mkntfs.
    vantorell::test::MakeSparseFile(image, 16 * 1024 * 1024);
    std::ofstream(payload, std::ios::binary) << content;
    // mkntfs -F formats a plain file, -Q skips zeroing, -q keeps it quiet; ntfscp -f forces the
    // copy. Both must succeed for true.
    return Shell("mkntfs -F -Q -q '" + image.string() + "' >/dev/null 2>&1") == 0 &&
           Shell("ntfscp -f -q '" + image.string() + "' '" + payload.string() + "' '/" + name + "' >/dev/null 2>&1") == 0;
}

TEST(NtfsBasicCommand, JsonAndTextListFilesWithTheirRecordSectors) {
    VANTORELL_REQUIRE_TOOL("mkntfs");
    VANTORELL_REQUIRE_TOOL("ntfscp");
    vantorell::test::TempDir dir;
    const auto image = dir / "ntfs.img";
    // 3000 'j' bytes under a .jpg name; the expected "Image File" type can only come from the
    // name, not the content.
    ASSERT_TRUE(MakeNtfsVolume(image, dir / "p.jpg", std::string(3000, 'j'), "Summer Trip.jpg"));

    std::string out, err;
    ASSERT_EQ(RunVantorell({"--no-devices", "--volume", image.string(), "--json", "basic", "drive:D:"}, out, err), 0) << err;
    const auto doc = nlohmann::json::parse(out);
    EXPECT_EQ(doc["target"]["fsName"], "NTFS");
    std::map<std::string, nlohmann::json> folders;
    for (const auto& folder : doc["folders"]) folders[folder["path"]] = folder;
    ASSERT_TRUE(folders.count("Root"));
    ASSERT_TRUE(folders.count("Root/QTX_Miscellaneous"));
    ASSERT_TRUE(folders.count("Root/$Extend"));
    // MFT record 5 is the root directory of every NTFS volume, and the listing uses it as the
    // folder's key.
    EXPECT_EQ(folders["Root"]["key"], 5);
    bool found = false;
    for (const auto& file : folders["Root"]["files"]) {
        if (file["name"] != "Summer Trip.jpg") continue;
        found = true;
        EXPECT_EQ(file["size"], 3000);
        EXPECT_EQ(file["type"], "Image File");
        // NTFS files carry the sector of their MFT record and no firstCluster field.
        EXPECT_GT(file["recordSector"].get<std::uint64_t>(), 0u);
        EXPECT_FALSE(file.contains("firstCluster"));
    }
    EXPECT_TRUE(found) << out;
    EXPECT_NE(err.find("Searching Lost Directories. Please wait..."), std::string::npos) << err;

    ASSERT_EQ(RunVantorell({"--no-devices", "--volume", image.string(), "basic", "drive:D:"}, out, err), 0) << err;
    EXPECT_NE(out.find("    Summer Trip.jpg  |  Image File  |  3000  |  "), std::string::npos) << out;
}

// The file's date is its last modification (the standard information's),
// not its creation: listed, filtered, in JSON beside the other times, and on
// the saved file.
TEST(NtfsBasicCommand, TheModificationTimeIsTheFilesDate) {
    VANTORELL_REQUIRE_TOOL("mkntfs");
    VANTORELL_REQUIRE_TOOL("ntfscp");
    vantorell::test::TempDir dir;
    const auto image = dir / "ntfs.img";
    ASSERT_TRUE(MakeNtfsVolume(image, dir / "old.txt", "written in May", "old.txt"));

    // Its record: the standard information's modification time set to
    // 2024-05-15 12:00:00 UTC, the creation time left as ntfscp wrote it.
    std::string out, err;
    ASSERT_EQ(RunVantorell({"--no-devices", "--volume", image.string(), "--json", "basic", "drive:D:"}, out, err), 0);
    std::uint64_t recordSector = 0;
    const auto listing = nlohmann::json::parse(out);
    for (const auto& folder : listing["folders"])
        for (const auto& file : folder["files"])
            if (file["name"] == "old.txt") recordSector = file["recordSector"];
    ASSERT_NE(recordSector, 0u) << out;
    const auto record = vantorell::test::ReadFileBytes(image);
    // The record sector times 512 gives the byte offset of the file record in the image.
    const std::size_t at = recordSector * 512;
    // Bytes 20-21 of a file record give the offset of its first attribute.
    std::size_t attribute = at + (record[at + 20] | record[at + 21] << 8);
    while (record[attribute] != 0x10) attribute += record[attribute + 4] | record[attribute + 5] << 8;
    // For this resident attribute, bytes 20-21 give where its value starts.
    const std::size_t value = attribute + (record[attribute + 20] | record[attribute + 21] << 8);
    constexpr std::int64_t kMay15 = 1715774400;  // 2024-05-15T12:00:00Z
    // NTFS times count 100 ns ticks since 1601; 11644473600 seconds lie between 1601 and 1970, so
    // (1715774400 + 11644473600) * 10000000 ticks.
    const std::uint64_t fileTime = static_cast<std::uint64_t>(kMay15 + 11644473600LL) * 10000000ULL;
    std::vector<std::uint8_t> bytes(8);
    // Stored little-endian, lowest byte first.
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(fileTime >> (8 * i));
    // The creation time fills value bytes 0-7; the modification time starts at byte 8, and only it
    // is overwritten.
    vantorell::test::WriteAt(image, value + 8, bytes);

    ASSERT_EQ(RunVantorell({"--no-devices", "--volume", image.string(), "basic", "drive:D:", "--older", "2024-07-01"},
                           out, err),
              0)
        << err;
    // "written in May" is 14 bytes; --older 2024-07-01 keeps the file because its modification
    // date, 15-MAY-2024, comes before that day.
    EXPECT_NE(out.find("    old.txt  |  Text file  |  14  |  15-MAY-2024  |  "), std::string::npos) << out;
    EXPECT_NE(out.find("matching before 2024-07-01: 1"), std::string::npos) << out;

    ASSERT_EQ(RunVantorell({"--no-devices", "--volume", image.string(), "--json", "basic", "drive:D:"}, out, err), 0);
    bool found = false;
    const auto dated = nlohmann::json::parse(out);
    for (const auto& folder : dated["folders"])
        for (const auto& file : folder["files"]) {
            if (file["name"] != "old.txt") continue;
            found = true;
            EXPECT_EQ(file["modified"], "2024-05-15T12:00:00Z");
            // The creation time was left alone, so it must differ from the rewritten modification
            // time.
            EXPECT_NE(file["created"], file["modified"]);
            EXPECT_TRUE(file.contains("accessed"));
        }
    EXPECT_TRUE(found);

    const auto dest = dir / "out";
    ASSERT_EQ(RunVantorell({"--no-devices", "--volume", image.string(), "-q", "extract", "drive:D:", "--select",
                            "Root/old.txt", "--dest", dest.string()},
                           out, err),
              0)
        << err;
    // file_clock::to_sys turns the saved file's time into system time, whose seconds must equal
    // kMay15.
    const auto saved = std::filesystem::last_write_time(dest / "old.txt");
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::file_clock::to_sys(saved).time_since_epoch()).count(),
              kMay15);
}

}  // namespace
}  // namespace vantorell::cli
