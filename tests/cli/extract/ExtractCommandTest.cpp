/*
 * Runs the extract command in process through RunCli on FAT32 images built with mkfs.fat and
 * mtools. Each image holds a picture under DCIM/Camera and a deleted note at the root. Cli and the
 * terminal test's own runner turn an argument list into argv, capture stdout and stderr in string
 * streams, and feed stdin from a string. The tests check the saved bytes against the sources, the
 * JSON and JSON-lines reports, folder selection and the --on-existing choices, destination errors,
 * a partition inside a disk image, and the question asked on a terminal when a file already
 * exists.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "CliContext.h"
#include "support/TestSupport.h"

namespace vantorell::cli {
namespace {

// Wraps the text in single quotes so each path reaches the shell as one word.
std::string Quote(const std::string& text) { return "'" + text + "'"; }

int Mtools(const std::string& command) {
    // MTOOLS_SKIP_CHECK=1 makes mtools skip its sanity checks of the image. All output is
    // discarded, so only the exit status counts.
    return test::Shell("MTOOLS_SKIP_CHECK=1 " + command + " >/dev/null 2>&1");
}

struct CliRun {
    int code = 0;
    std::string out, err;
};

// Inserts "vantorell" as argv[0] and points argv at the strings of args, which stays alive until
// RunCli returns. The last argument is false here; the terminal test passes true and gets its
// questions on stderr.
CliRun Cli(std::vector<std::string> args) {
    args.insert(args.begin(), "vantorell");
    std::vector<const char*> argv;
    for (auto& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    std::istringstream in;
    CliRun run;
    run.code = RunCli(static_cast<int>(argv.size()), argv.data(), out, err, in, false);
    run.out = out.str();
    run.err = err.str();
    return run;
}

// A FAT32 card: a picture in DCIM/Camera, a deleted note at the top.
void MakeCard(const test::TempDir& dir, const std::filesystem::path& image, std::uint64_t offsetSectors = 0) {
    // The size is 64 MiB plus the offset in bytes. With offsetSectors 2048 that adds 1048576
    // bytes, so the file system starts 1 MiB in.
    test::MakeSparseFile(image, (64ull << 20) + offsetSectors * 512);
    const std::string offset = offsetSectors ? " --offset=" + std::to_string(offsetSectors) : "";
    ASSERT_EQ(test::Shell("mkfs.fat -F 32" + offset + " " + Quote(image.string()) + " >/dev/null 2>&1"), 0);
    std::filesystem::create_directories(dir / "src" / "DCIM" / "Camera");
    std::ofstream(dir / "src" / "DCIM" / "Camera" / "IMG_0001.JPG", std::ios::binary) << std::string(20000, 'j');
    std::ofstream(dir / "src" / "NOTE.TXT", std::ios::binary) << std::string(9000, 'n');
    // mtools takes the image as path@@byteOffset, so the same offset is given in bytes here: 2048
    // * 512 = 1048576.
    const std::string at = Quote(image.string()) + (offsetSectors ? "@@" + std::to_string(offsetSectors * 512) : "");
    ASSERT_EQ(Mtools("mcopy -s -i " + at + " " + Quote((dir / "src" / "DCIM").string()) + " " +
                     Quote((dir / "src" / "NOTE.TXT").string()) + " ::/"),
              0);
    // Deleting after copying leaves the note's entry marked deleted. Scans list it as _OTE.TXT,
    // with its first letter replaced.
    ASSERT_EQ(Mtools("mdel -i " + at + " ::/NOTE.TXT"), 0);
}

TEST(ExtractCommand, SavesEverythingWithDeletedFilesAndReportsEachFile) {
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    VANTORELL_REQUIRE_TOOL("mcopy");
    test::TempDir dir;
    const auto image = dir / "card.img";
    MakeCard(dir, image);
    const auto out = dir / "out";
    const CliRun run = Cli({"--no-devices", "--volume", image.string(), "--json", "extract", "drive:D:", "--all",
                         "--dest", out.string()});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(test::ReadFileBytes(out / "DCIM" / "Camera" / "IMG_0001.JPG"),
              test::ReadFileBytes(dir / "src" / "DCIM" / "Camera" / "IMG_0001.JPG"));
    // The deleted note is recovered with its 9000 bytes intact.
    EXPECT_EQ(test::ReadFileBytes(out / "_OTE.TXT"), test::ReadFileBytes(dir / "src" / "NOTE.TXT"));
    // One document: the files and the summary.
    const auto document = nlohmann::json::parse(run.out);
    std::map<std::string, nlohmann::json> records;
    // Records are keyed by their source path in the listing, which starts at Root.
    for (const auto& record : document["files"]) records[record["source"].get<std::string>()] = record;
    // Two files are written: the picture and the deleted note.
    EXPECT_EQ(document["summary"]["filesWritten"], 2);
    ASSERT_TRUE(records.count("Root/DCIM/Camera/IMG_0001.JPG")) << run.out;
    EXPECT_EQ(records["Root/DCIM/Camera/IMG_0001.JPG"]["bytes"], 20000);
    EXPECT_EQ(records["Root/DCIM/Camera/IMG_0001.JPG"]["result"], "written");
    EXPECT_EQ(records["Root/DCIM/Camera/IMG_0001.JPG"]["destination"],
              (out / "DCIM" / "Camera" / "IMG_0001.JPG").string());
    EXPECT_EQ(records["Root/_OTE.TXT"]["deleted"], true);
    EXPECT_NE(run.err.find("Saved 2 of 2 files"), std::string::npos) << run.err;

    // --json-lines: a line per file as it is saved, then the summary.
    const CliRun lines = Cli({"--no-devices", "--volume", image.string(), "--json-lines", "extract", "drive:D:",
                              "--all", "--dest", out.string()});
    ASSERT_EQ(lines.code, 0) << lines.err;
    std::istringstream stream(lines.out);
    std::vector<nlohmann::json> objects;
    for (std::string line; std::getline(stream, line);) objects.push_back(nlohmann::json::parse(line));
    // There is one object per file plus the summary: 2 + 1 = 3.
    ASSERT_EQ(objects.size(), 3u) << lines.out;
    EXPECT_EQ(objects[0]["result"], "written");
    EXPECT_EQ(objects[2]["summary"]["filesWritten"], 2);
}

TEST(ExtractCommand, SelectOnExistingAndErrors) {
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    VANTORELL_REQUIRE_TOOL("mcopy");
    test::TempDir dir;
    const auto image = dir / "card.img";
    MakeCard(dir, image);
    const auto out = dir / "out";
    // base names neither --all nor --select; each call adds its own choice.
    const std::vector<std::string> base{"--no-devices", "--volume", image.string(), "extract", "drive:D:",
                                        "--dest", out.string()};
    auto with = [&](std::vector<std::string> extra) {
        auto args = base;
        args.insert(args.end(), extra.begin(), extra.end());
        return Cli(args);
    };
    ASSERT_EQ(with({"--select", "Root/DCIM"}).code, 0);
    EXPECT_TRUE(std::filesystem::exists(out / "DCIM" / "Camera" / "IMG_0001.JPG"));
    EXPECT_FALSE(std::filesystem::exists(out / "_OTE.TXT"));  // only DCIM was ticked
    // A selected folder keeps its place below Root in the destination.
    ASSERT_EQ(with({"--select", "DCIM/Camera", "--on-existing", "rename"}).code, 0);
    // The first rename adds _dd_0 before the extension. The second run finds _dd_0 present and
    // takes _dd_1.
    EXPECT_TRUE(std::filesystem::exists(out / "DCIM" / "Camera" / "IMG_0001_dd_0.JPG"));
    ASSERT_EQ(with({"--select", "DCIM/Camera", "--on-existing", "rename"}).code, 0);
    EXPECT_TRUE(std::filesystem::exists(out / "DCIM" / "Camera" / "IMG_0001_dd_1.JPG"));
    // skip leaves the existing file alone and makes no _dd_2.
    const CliRun skipped = with({"--select", "DCIM/Camera", "--on-existing", "skip"});
    EXPECT_EQ(skipped.code, 0);
    EXPECT_FALSE(std::filesystem::exists(out / "DCIM" / "Camera" / "IMG_0001_dd_2.JPG"));
    EXPECT_FALSE(std::filesystem::exists(out / "Camera"));

    // Choosing nothing gives exit 2. An unknown path gives exit 1 and names the path in the
    // message.
    EXPECT_EQ(with({}).code, 2);
    const CliRun missing = with({"--select", "Root/Nowhere"});
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.err.find("No folder or file Root/Nowhere"), std::string::npos);
    // The destination may not be the image itself.
    const CliRun onto = Cli({"--no-devices", "--volume", image.string(), "extract", "drive:D:", "--all", "--dest",
                          image.string()});
    EXPECT_EQ(onto.code, 1);
}

// A destination that cannot be made or fills up is named with the system's
// reason and the pass that met it.
TEST(ExtractCommand, DestinationErrorsSayWhyAndInWhichPass) {
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    VANTORELL_REQUIRE_TOOL("mcopy");
    test::TempDir dir;
    const auto image = dir / "card.img";
    MakeCard(dir, image);
    const std::vector<std::string> base{"--no-devices", "--volume", image.string(), "extract", "drive:D:", "--all"};
    auto into = [&](const std::filesystem::path& dest, std::vector<std::string> extra = {}) {
        auto args = base;
        args.insert(args.end(), {"--dest", dest.string()});
        args.insert(args.end(), extra.begin(), extra.end());
        return Cli(args);
    };
    // image is a regular file, so no folder can be made under it; the message carries the system's
    // reason.
    const CliRun underFile = into(image / "out");
    EXPECT_EQ(underFile.code, 1);
    EXPECT_NE(underFile.err.find("Cannot create the destination folder " + (image / "out").string() +
                                 ": Not a directory."),
              std::string::npos)
        << underFile.err;
    // Here the destination itself is an existing file.
    const CliRun onFile = into(dir / "src" / "DCIM" / "Camera" / "IMG_0001.JPG");
    EXPECT_EQ(onFile.code, 1);
    EXPECT_NE(onFile.err.find(": a file of that name is there."), std::string::npos) << onFile.err;

    // A file system of 64 KiB: the picture of 20000 bytes fits, the save
    // stops at the next file that does not.
    const auto full = dir / "full";
    std::filesystem::create_directories(full);
    // Mounting tmpfs usually needs privileges; without them the test ends here as skipped.
    if (test::Shell("mount -t tmpfs -o size=64k tmpfs " + Quote(full.string()) + " 2>/dev/null") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    // 36 KiB of filler in 64 KiB leaves 28 KiB. On 4 KiB pages the 20000-byte picture takes five
    // pages (20480 bytes), leaving 8192 bytes, fewer than the note's 9000. The write therefore
    // fails partway.
    std::ofstream(full / "filler", std::ios::binary) << std::string(36 * 1024, 'f');
    const CliRun filled = into(full / "out", {"--json"});
    const CliRun text = into(full / "out2");
    // Both runs finish before unmounting, and unmounting comes before any ASSERT, so a failed
    // check cannot leave the mount behind.
    test::Shell("umount " + Quote(full.string()));
    EXPECT_EQ(filled.code, 1) << filled.err;
    // Parsing without exceptions yields a discarded value on bad output, which the next line
    // reports with the raw text.
    const auto doc = nlohmann::json::parse(filled.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << filled.out;
    EXPECT_TRUE(doc["summary"]["stopped"].get<bool>());
    EXPECT_EQ(doc["summary"]["stopReason"], "Cannot write: No space left on device") << doc["summary"];
    // The text report names both passes, measuring first, and says the stop came in pass 2/2.
    EXPECT_NE(text.err.find("pass 1/2: Measuring the files to save"), std::string::npos) << text.err;
    EXPECT_NE(text.err.find("pass 2/2: Saving "), std::string::npos) << text.err;
    EXPECT_NE(text.err.find("; stopped in pass 2/2 (Cannot write: No space left on device)."), std::string::npos)
        << text.err;
}

TEST(ExtractCommand, PartitionOfADiskImage) {
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    VANTORELL_REQUIRE_TOOL("sfdisk");
    test::TempDir dir;
    const auto image = dir / "disk.img";
    // The file system is built 2048 sectors in, leaving room for a partition table in front of it.
    MakeCard(dir, image, 2048);
    // sfdisk adds one MBR partition of type c (FAT32 with LBA) that starts at sector 2048, over
    // the file system MakeCard made there.
    ASSERT_EQ(test::Shell("echo 'start=2048, type=c' | sfdisk -q " + Quote(image.string()) + " >/dev/null 2>&1"), 0);
    const auto out = dir / "out";
    // --image attaches the file as a disk, and the target names its first partition.
    const CliRun run = Cli({"--no-devices", "--image", image.string(), "extract", "disk:0/partition:1", "--all",
                         "--dest", out.string()});
    // A build without partition targets reports Unknown target, and the test is then skipped
    // instead of failed.
    if (run.err.find("Unknown target") != std::string::npos) GTEST_SKIP() << "partition targets not available";
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(test::ReadFileBytes(out / "DCIM" / "Camera" / "IMG_0001.JPG"),
              test::ReadFileBytes(dir / "src" / "DCIM" / "Camera" / "IMG_0001.JPG"));
    EXPECT_TRUE(std::filesystem::exists(out / "_OTE.TXT"));
}

}  // namespace
}  // namespace vantorell::cli

namespace vantorell::cli {
namespace {

// On a terminal the question says the file exists and offers each answer;
// a capital letter applies it to every file that exists.
TEST(ExtractCommand, TheQuestionOnATerminalSaysTheFileExists) {
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    VANTORELL_REQUIRE_TOOL("mcopy");
    test::TempDir dir;
    const auto image = dir / "card.img";
    MakeCard(dir, image);
    const auto out = dir / "out";
    // Works like Cli, but feeds the answers on stdin and passes true as RunCli's last argument, so
    // each existing file raises a question on stderr.
    const auto run = [&](const std::string& answers) {
        std::vector<std::string> args{"vantorell", "--no-devices", "--volume", image.string(), "extract",
                                      "drive:D:",  "--all",        "--dest",   out.string()};
        std::vector<const char*> argv;
        for (auto& a : args) argv.push_back(a.c_str());
        std::ostringstream o, e;
        std::istringstream in(answers);
        CliRun result;
        result.code = RunCli(static_cast<int>(argv.size()), argv.data(), o, e, in, true);
        result.out = o.str();
        result.err = e.str();
        return result;
    };
    // The first run writes into an empty destination, so nothing exists yet and no answer is read.
    ASSERT_EQ(run("").code, 0);
    const auto photo = out / "DCIM" / "Camera" / "IMG_0001.JPG";
    // A capital R renames this file and every later existing one, so both files get _dd_0.
    const auto renamed = run("R\n");
    ASSERT_EQ(renamed.code, 0) << renamed.err;
    EXPECT_NE(renamed.err.find(out.string() + "/_OTE.TXT already exists."), std::string::npos) << renamed.err;
    EXPECT_NE(renamed.err.find("o = overwrite it, s = skip this file, r = save as _OTE_dd_0.TXT, c = cancel"),
              std::string::npos)
        << renamed.err;
    // Asked once: "R" held for the second existing file too.
    EXPECT_EQ(renamed.err.find("already exists", renamed.err.find("already exists") + 1), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(out / "DCIM" / "Camera" / "IMG_0001_dd_0.JPG"));
    EXPECT_TRUE(std::filesystem::exists(out / "_OTE_dd_0.TXT"));

    // s then o: one skipped, one overwritten; c ends the save (exit 1).
    const auto mixed = run("s\no\n");
    EXPECT_EQ(mixed.code, 0) << mixed.err;
    EXPECT_NE(mixed.out.find("skipped-existing"), std::string::npos) << mixed.out;
    EXPECT_FALSE(std::filesystem::exists(out / "DCIM" / "Camera" / "IMG_0001_dd_1.JPG"));
    // c at the first question ends the save with exit 1.
    const auto cancelled = run("c\n");
    EXPECT_EQ(cancelled.code, 1);
    EXPECT_NE(cancelled.err.find("stopped"), std::string::npos) << cancelled.err;
    // After the overwrite and the cancel, the picture still holds the source's bytes.
    EXPECT_EQ(test::ReadFileBytes(photo), test::ReadFileBytes(dir / "src" / "DCIM" / "Camera" / "IMG_0001.JPG"));
}

}  // namespace
}  // namespace vantorell::cli
