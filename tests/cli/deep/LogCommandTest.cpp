// Recovery logs on the command line: --save-log after basic and deep, then
// load-log, the lone log path and extract --log give what the scan gave.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "cli/InProcessCli.h"
#include "support/TestSupport.h"

namespace vantorell::cli {
namespace {

using test::Quote;

// The folders and files of a listing, without what depends on the run.
std::set<std::string> Entries(const std::string& json) {
    // Builds a set of strings so two listings compare equal whatever order their folders and files
    // come in. Each folder adds its path, and each file adds "path/name size", for example
    // "Root/DCIM/Camera/IMG_0001.JPG 45000". Every other field of the listing is left out.
    std::set<std::string> entries;
    const auto document = nlohmann::json::parse(json);
    for (const auto& folder : document["folders"]) {
        entries.insert(folder["path"].get<std::string>());
        for (const auto& file : folder["files"])
            entries.insert(folder["path"].get<std::string>() + "/" + file["name"].get<std::string>() + " " +
                           std::to_string(file["size"].get<std::uint64_t>()));
    }
    return entries;
}

// Maps each regular file under root, by its path relative to root, to its bytes. Folders on their
// own add nothing, so an extracted tree equals the source tree only if every file and its content
// match.
std::map<std::string, std::vector<std::uint8_t>> Tree(const std::filesystem::path& root) {
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[std::filesystem::relative(entry.path(), root).string()] = test::ReadFileBytes(entry.path());
    return files;
}

// Formats a 48 MiB sparse image as FAT32 with any extra mkfs.fat options, then copies a picture in
// DCIM/Camera and "Top Note.txt" into its root. The originals stay under dir/src for later
// comparison. An ASSERT here only returns from this helper, so the caller carries on after a
// failure.
void MakeFatCard(const std::filesystem::path& dir, const std::filesystem::path& image, const std::string& options) {
    test::MakeSparseFile(image, 48ull << 20);
    ASSERT_EQ(test::Shell("mkfs.fat -F 32 " + options + " " + Quote(image.string()) + " >/dev/null 2>&1"), 0);
    std::filesystem::create_directories(dir / "src" / "DCIM" / "Camera");
    std::string picture(45000, '\0');
    // The bytes follow i*17 mod 241, so the picture is not a run of one value; for example, byte
    // 15 is 255 mod 241 = 14.
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>(i * 17 % 241);
    std::ofstream(dir / "src" / "DCIM" / "Camera" / "IMG_0001.JPG", std::ios::binary) << picture;
    std::ofstream(dir / "src" / "Top Note.txt", std::ios::binary) << "note";
    ASSERT_EQ(test::Mtools("mcopy -s -i " + Quote(image.string()) + " " + Quote((dir / "src" / "DCIM").string()) +
                           " " + Quote((dir / "src" / "Top Note.txt").string()) + " ::/"),
              0);
}

TEST(LogCommand, SavedLogListsAndSavesWhatTheScanDid) {
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    VANTORELL_REQUIRE_TOOL("mcopy");
    test::TempDir dir;
    const auto image = dir / "card.img";
    MakeFatCard(dir.path(), image, "");
    // Each scan kind writes its own log (basic.kdx or deep.kdx), which is then read back three
    // ways. The deep scan also needs the file system named with --fs.
    for (const std::string command : {"basic", "deep"}) {
        SCOPED_TRACE(command);
        const auto log = dir / (command + ".kdx");
        std::vector<std::string> scan{"--no-devices", "--volume", image.string(), "--json", command, "drive:D:",
                                      "--save-log", log.string()};
        if (command == "deep") scan.insert(scan.end(), {"--fs", "FAT32"});
        std::string scanned, err;
        ASSERT_EQ(RunVantorell(scan, scanned, err), 0) << err;
        EXPECT_NE(err.find("has been saved successfully"), std::string::npos) << err;

        std::string loaded;
        ASSERT_EQ(RunVantorell({"--no-devices", "--volume", image.string(), "--json", "load-log", log.string()}, loaded,
                               err),
                  0)
            << err;
        EXPECT_NE(err.find("has been loaded successfully"), std::string::npos) << err;
        // The listing read from the log must hold the same folders and files as the scan that
        // saved it.
        EXPECT_EQ(Entries(loaded), Entries(scanned));
        EXPECT_TRUE(Entries(loaded).contains("Root/DCIM/Camera/IMG_0001.JPG 45000"));

        std::string lone;
        // A log path given on its own, with no command, is read as a log.
        ASSERT_EQ(RunVantorell({"--no-devices", "--volume", image.string(), "--json", log.string()}, lone, err), 0)
            << err;
        EXPECT_EQ(Entries(lone), Entries(scanned));

        const auto saved = dir / ("out-" + command);
        // Extracting through --log into out-basic or out-deep must recreate dir/src exactly. The
        // buffer lone is reused here only to take stdout.
        ASSERT_EQ(RunVantorell({"--no-devices", "--volume", image.string(), "extract", "--log", log.string(), "--all",
                                "--dest", saved.string()},
                               lone, err),
                  0)
            << err;
        EXPECT_EQ(Tree(saved), Tree(dir / "src"));
    }

    // The medium gone, and another card of the same size in its place.
    std::string out, err;
    // Without --volume the image the log came from is not attached, so loading fails with exit 1.
    EXPECT_EQ(RunVantorell({"--no-devices", "load-log", (dir / "basic.kdx").string()}, out, err), 1);
    EXPECT_NE(err.find("Original Media has been moved or removed."), std::string::npos) << err;
    test::TempDir otherDir;
    // Reformats the same image path with 16 reserved sectors, keeping the size at 48 MiB but
    // changing the layout. Its sources go to otherDir, so dir/src is untouched. With --no given,
    // load-log reports the change and ends with exit 1.
    MakeFatCard(otherDir.path(), image, "-R 16");
    EXPECT_EQ(RunVantorell({"--no-devices", "--volume", image.string(), "--no", "load-log",
                            (dir / "basic.kdx").string()},
                           out, err),
              1);
    EXPECT_NE(err.find("The medium seems to have changed"), std::string::npos) << err;
    // A damaged log is refused with its message.
    std::ofstream(dir / "bad.kdx", std::ios::binary) << "not a log at all";
    EXPECT_EQ(RunVantorell({"--no-devices", "load-log", (dir / "bad.kdx").string()}, out, err), 1);
    EXPECT_NE(err.find("is invalid or corrupted"), std::string::npos) << err;
}

TEST(LogCommand, NtfsLogKeepsTheFileRows) {
    VANTORELL_REQUIRE_TOOL("mkntfs");
    VANTORELL_REQUIRE_TOOL("ntfscp");
    test::TempDir dir;
    const auto image = dir / "ntfs.img";
    // A 16 MiB sparse image, quick-formatted as NTFS, receives one 30000-byte file in its root.
    test::MakeSparseFile(image, 16ull << 20);
    ASSERT_EQ(test::Shell("mkntfs -F -Q -q " + Quote(image.string()) + " >/dev/null 2>&1"), 0);
    std::ofstream(dir / "photo.jpg", std::ios::binary) << std::string(30000, 'p');
    ASSERT_EQ(test::Shell("ntfscp -f -q " + Quote(image.string()) + " " + Quote((dir / "photo.jpg").string()) +
                          " photo.jpg >/dev/null 2>&1"),
              0);
    const auto log = dir / "ntfs.kdx";
    std::string scanned, loaded, err;
    ASSERT_EQ(RunVantorell({"--no-devices", "--volume", image.string(), "--json", "basic", "drive:D:", "--save-log",
                            log.string()},
                           scanned, err),
              0)
        << err;
    ASSERT_EQ(RunVantorell({"--no-devices", "--volume", image.string(), "--json", "load-log", log.string()}, loaded,
                           err),
              0)
        << err;
    // The file row must survive the log with its name and size, and the whole listing must still
    // match the scan.
    EXPECT_TRUE(Entries(loaded).contains("Root/photo.jpg 30000"));
    EXPECT_EQ(Entries(loaded), Entries(scanned));
}

}  // namespace
}  // namespace vantorell::cli
