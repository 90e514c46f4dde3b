// Every kind of bad input gets a message that names what is wrong and its
// exit code: 2 for what the command line names wrongly, 1 for what cannot be
// read; with --json the error is a JSON object on standard error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include <nlohmann/json.hpp>

#include "CliContext.h"
#include "cli/InProcessCli.h"
#include "support/TestSupport.h"

namespace vantorell::cli {
namespace {

namespace fs = std::filesystem;
using test::Shell;
using test::TempDir;

// Owns a fresh temporary folder and the bad images made in it. The members are built in
// declaration order, so dir must stay first: every path below is taken from it.
struct Images {
    TempDir dir;
    std::string empty = (dir / "empty.img").string();
    std::string oneByte = (dir / "one.img").string();
    std::string random = (dir / "random.img").string();
    std::string blankPartition = (dir / "blank-partition.img").string();
    std::string card = (dir / "card.img").string();
    std::string folder = (dir / "folder").string();
    Images() {
        std::ofstream{empty};
        std::ofstream(oneByte) << 'x';
        // A fixed seed of 7 gives the same 1 MiB of bytes on every run, so the case that finds no
        // file system on random.img is repeatable.
        std::mt19937 random_bytes(7);
        std::string bytes(1 << 20, '\0');
        for (auto& b : bytes) b = static_cast<char>(random_bytes());
        std::ofstream(random, std::ios::binary) << bytes;
        fs::create_directories(folder);
        // The sizes are 4 << 20 = 4 MiB for the partitioned image and 32 << 20 = 32 MiB for the
        // card image.
        test::MakeSparseFile(blankPartition, 4 << 20);
        test::MakeSparseFile(card, 32 << 20);
    }
};

// Runs every case twice, first plain and then with --json. Both runs must give the same exit code
// and a message containing the same text.
TEST(BadInput, MessagesAndExitCodes) {
    VANTORELL_REQUIRE_TOOL("sfdisk");
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    Images images;
    // An MBR naming a FAT32 partition over blank sectors.
    ASSERT_EQ(Shell("echo 'start=2048, type=c' | sfdisk -q '" + images.blankPartition + "' >/dev/null 2>&1"), 0);
    // Formats the whole card image with no partition table. That is why the cases address it as
    // disk:0 and list disk:0 as the only valid target.
    ASSERT_EQ(Shell("mkfs.fat -F 16 '" + images.card + "' >/dev/null 2>&1"), 0);
    // No case may create this folder. The check after each run covers the refused saves that name
    // it with --dest.
    const std::string dest = (images.dir / "dest").string();
    // args are the words after --no-devices. code is the expected exit status. message is text
    // that must appear somewhere in standard error.
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string message;
    } cases[] = {
        {{"--image", images.empty, "basic", "disk:0"}, 2, "The image " + images.empty + " is empty (0 bytes)."},
        {{"--image", images.oneByte, "drives"}, 2, "The image " + images.oneByte + " is too small: 1 bytes"},
        {{"--volume", images.folder, "drives"}, 2, "it is a folder, not a disk image"},
        {{"--image", (images.dir / "absent.img").string(), "drives"}, 2, "absent.img: No such file or directory"},
        {{"--image", images.random, "basic", "disk:0"}, 1, "no FAT, exFAT or NTFS file system found on disk:0"},
        {{"--image", images.blankPartition, "basic", "disk:0/partition:1"}, 1,
         "no FAT, exFAT or NTFS file system found on disk:0/partition:1"},
        {{"basic", images.random}, 1, "no FAT, exFAT or NTFS file system found on " + images.random},
        {{"--image", images.card, "basic", "disk:3"}, 2, "No such device: disk:3\nValid targets: disk:0"},
        {{"--image", images.card, "basic", "sdb"}, 2, "Unknown target: sdb (use a device node such as /dev/sdb"},
        {{"--image", images.card, "basic", "/dev/no-such-disk"}, 2, "/dev/no-such-disk: No such file or directory"},
        {{"basic", "disk:0"}, 2, "No disk, partition or drive is attached."},
        {{images.card}, 2, images.card + " is not a recovery log (.KDX). To read a disk image, name it as the target"},
        {{"basci"}, 2, "unknown command 'basci' (did you mean 'basic'?)"},
        {{}, 2, "A command is needed."},
        {{"--image", images.card, "photo", "disk:0", "--dest", dest, "--start", "999999999"}, 2,
         "--start 999999999 lies outside disk:0"},
        {{"--image", images.card, "extract", "disk:0", "--dest", dest}, 2, "Nothing to save"},
        {{"--image", images.card, "extract", "disk:0", "--dest", dest, "--min-size", "lots"}, 2,
         "--min-size: not a size: lots"},
        {{"--image", images.card, "basic", "disk:0", "--newer", "2024-13-01"}, 2, "--newer: not a date: 2024-13-01"},
        {{"extract", images.card, "--dest", dest, "--select", "Root/IMG_0001.JPG"}, 1,
         "No folder or file Root/IMG_0001.JPG in the result tree"},
        {{"basic"}, 2, "No target given: name a device node"},
        {{"--image", images.card, "--volume", images.card, "deep"}, 2, "No target given and several images attached"},
        {{"--image", images.card, "--frobnicate", "drives"}, 2, "--frobnicate"},
    };
    // The cases share dest and the images, so one case that wrote dest would make the later cases
    // fail the exists check too.
    for (const auto& c : cases) {
        std::vector<std::string> args{"--no-devices"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string out, err;
        const int code = RunVantorell(args, out, err);
        // Labels each failure with the case's last argument. The empty case needs its own label
        // because back() on an empty vector is undefined.
        const std::string shown = c.args.empty() ? "(no arguments)" : c.args.back();
        EXPECT_EQ(code, c.code) << shown << "\n" << err;
        // The message is a substring match, so the real output may carry usage text or paths
        // around it.
        EXPECT_NE(err.find(c.message), std::string::npos) << shown << "\n" << err;
        // Nothing is left behind by a refused save.
        EXPECT_FALSE(fs::exists(dest)) << shown;

        // The same error as one JSON object on standard error.
        args.insert(args.begin() + 1, "--json");
        // --json goes in at index 1, after --no-devices and before the case's own words, so it is
        // read like any other option before the command. The exit code of this run is checked only
        // through the JSON object.
        RunVantorell(args, out, err);
        // The last line of standard error (the usage text may stand before it).
        const auto start = err.rfind('\n', err.size() >= 2 ? err.size() - 2 : 0);
        // With no newline the whole of standard error is parsed. Passing false turns a parse
        // failure into a discarded value instead of an exception, and the next assert reports it
        // together with the output.
        const auto error = nlohmann::json::parse(start == std::string::npos ? err : err.substr(start + 1), nullptr,
                                                 false);
        ASSERT_FALSE(error.is_discarded()) << shown << "\n" << err;
        EXPECT_EQ(error["error"]["exitCode"], c.code) << shown;
        EXPECT_NE(error["error"]["message"].get<std::string>().find(c.message), std::string::npos) << shown;
    }
}

// Removes every permission bit from the card image, so opening it fails with EACCES. The expected
// exit code is 2, not the 1 given for content that cannot be understood.
TEST(BadInput, AnImageTheUserCannotReadIsNamed) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    Images images;
    fs::permissions(images.card, fs::perms::none);
    std::string out, err;
    EXPECT_EQ(RunVantorell({"--no-devices", "--image", images.card, "drives"}, out, err), 2);
    EXPECT_NE(err.find("Cannot read the image " + images.card + ": Permission denied"), std::string::npos) << err;
}

}  // namespace
}  // namespace vantorell::cli
