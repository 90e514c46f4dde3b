/*
 * Checks how target names turn into devices, first against a device map built by hand and then
 * through the whole in-process command line on real card images. ResolveTarget is run over a table
 * of accepted and refused spellings; each success must also leave the device path and the mode's
 * display name in the AppState it was given. MakeCard builds MBR cards with sfdisk, formats each
 * FAT16 volume as a separate file with mkfs.fat and mcopy, and places it with dd. The second test
 * uses those cards to check that a disk with one partition reads that partition, a disk with two
 * is refused with exit code 2 and a list of names, and the search and drives commands take the
 * same names.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "CliContext.h"
#include "Targets.h"
#include "cli/InProcessCli.h"
#include "support/TestSupport.h"

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

using namespace vantorell;
using vantorell::test::TempDir;

TEST(ResolveTarget, NamesOfDisksAndDrives) {
    TempDir dir;
    vantorell::test::MakeSparseFile(dir / "disk.img", 64 * 512);
    vantorell::test::MakeSparseFile(dir / "vol.img", 32 * 512);
    AppState state;
    // Only PhysicalDrive0 and drive E are mapped, each backed by a sparse image, so "disk:1" and
    // "F:" are refused for naming nothing rather than for their spelling.
    state.deviceMap.add({PhysicalDrivePath(0), (dir / "disk.img").string(), DeviceKind::ImageFile, 0, 0, {}});
    state.deviceMap.add({LogicalDrivePath('E'), (dir / "vol.img").string(), DeviceKind::ImageFile, 0, 0, {}});
    ScriptedPrompt prompt;
    std::ostringstream out, err;
    cli::GlobalOptions options;
    cli::CliContext context{state, prompt, out, err, options};

    struct Case {
        const char* name;
        const char* devicePath;  // nullptr: refused
    } cases[] = {
        {"disk:0", "\\\\.\\PhysicalDrive0"}, {"drive:E:", "\\\\.\\E:"}, {"drive:e", "\\\\.\\E:"},
        {"disk:", nullptr},                  {"disk:x", nullptr},        {"disk:0x", nullptr},
        {"disk:-0", nullptr},                {"disk:1", nullptr},        {"drive:EF", nullptr},
        {"drive:1:", nullptr},               {"drive:", nullptr},        {"E:", "\\\\.\\E:"},
        {"e:", "\\\\.\\E:"},           {"F:", nullptr},            {"E", nullptr},
    };
    // Every case resolves against the same state, so the checks of state.devicePath after a
    // success only pass if each resolution overwrites what the previous one left.
    for (const auto& c : cases) {
        const auto target = cli::ResolveTarget(context, c.name, kModeBasicSearch);
        // A null devicePath marks a name that must be refused; only the failure is checked, not
        // its message.
        if (!c.devicePath) {
            EXPECT_FALSE(target.ok()) << c.name;
            continue;
        }
        ASSERT_TRUE(target.ok()) << c.name << ": " << target.error().message;
        EXPECT_EQ(target->devicePath, c.devicePath) << c.name;
        EXPECT_EQ(state.devicePath, c.devicePath) << c.name;
        // The mode passed as kModeBasicSearch must be stored in the state under its display name.
        EXPECT_EQ(state.target.modeName, "Basic Search");
    }
}

namespace {

// A card image with FAT16 partitions of 8 MiB each from sector 2048, every
// one holding a file named after its partition.
std::filesystem::path MakeCard(const TempDir& dir, int partitions) {
    // The partition count is part of the file name so that the one-partition and two-partition
    // cards can share one TempDir.
    const auto card = dir / ("card" + std::to_string(partitions) + ".img");
    // Each partition takes 8 MiB, plus 1 MiB for the 2048 sectors before the first and 1 MiB
    // spare; for two partitions, (1 + 16) MiB + 1 MiB = 18 MiB.
    vantorell::test::MakeSparseFile(card, (1 + 8 * static_cast<std::uint64_t>(partitions)) * 1024 * 1024 + 1024 * 1024);
    std::string table = "label: dos\n";
    for (int k = 0; k < partitions; ++k)
        table += "start=" + std::to_string(2048 + k * 16384) + ", size=16384, type=6\n";
    std::ofstream(dir / "table") << table;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function that
    // returns a value.
    EXPECT_EQ(vantorell::test::Shell("sfdisk -q " + vantorell::test::Quote(card.string()) + " < " +
                                     vantorell::test::Quote((dir / "table").string()) + " >/dev/null 2>&1"),
              0);
    for (int k = 0; k < partitions; ++k) {
        const auto volume = dir / ("part" + std::to_string(partitions) + "-" + std::to_string(k + 1) + ".img");
        const std::string name = "PART" + std::to_string(k + 1) + ".TXT";
        std::ofstream(dir / name) << "partition " << k + 1;
        // mkfs.fat -C counts in KiB, so 8192 gives an 8 MiB volume that exactly fills a
        // 16384-sector partition. dd's seek is in 512-byte blocks, so it equals the start sector,
        // and conv=notrunc keeps the card's size and table.
        EXPECT_EQ(vantorell::test::Shell("export MTOOLS_SKIP_CHECK=1; mkfs.fat -F 16 -s 1 -C " + vantorell::test::Quote(volume.string()) +
                                         " 8192 >/dev/null 2>&1 && mcopy -i " +
                                         vantorell::test::Quote(volume.string()) + " " +
                                         vantorell::test::Quote((dir / name).string()) + " ::/" + name +
                                         " && dd if=" + vantorell::test::Quote(volume.string()) +
                                         " of=" + vantorell::test::Quote(card.string()) + " bs=512 seek=" +
                                         std::to_string(2048 + k * 16384) + " conv=notrunc status=none"),
                  0);
    }
    return card;
}

}  // namespace

TEST(DiskTargets, ADiskMeansItsOnePartitionAndIsRefusedWithSeveral) {
    VANTORELL_REQUIRE_TOOL("sfdisk");
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    VANTORELL_REQUIRE_TOOL("mcopy");
    TempDir dir;
    const std::string one = MakeCard(dir, 1).string();
    const std::string two = MakeCard(dir, 2).string();
    std::string out, err;

    // One partition: the image path, IMAGE/partition:1, the tree's names and
    // no name at all beside the one attached image list the same files;
    // naming the disk says which partition it read.
    std::string expected;
    // The listing of the explicitly named partition is the baseline that every other spelling must
    // reproduce byte for byte.
    ASSERT_EQ(cli::RunVantorell({"--no-devices", "basic", one + "/partition:1"}, expected, err), 0) << err;
    EXPECT_NE(expected.find("PART1.TXT"), std::string::npos) << expected;
    // Each entry pairs arguments with the name expected in the stderr note about the single
    // partition; the empty name for the explicit partition path means no note is checked.
    const std::pair<std::vector<std::string>, std::string> named[] = {
        {{"--no-devices", "basic", one}, one},
        {{"--no-devices", "--image", one, "basic"}, one},
        {{"--no-devices", "--image", one, "basic", "disk:0"}, "disk:0"},
        {{"--no-devices", "--image", one, "basic", "disk:0/partition:1"}, ""}};
    for (const auto& [args, disk] : named) {
        ASSERT_EQ(cli::RunVantorell(args, out, err), 0) << args.back() << '\n' << err;
        EXPECT_EQ(out, expected) << args.back();
        if (!disk.empty()) {
            EXPECT_NE(err.find(disk + " holds one partition: reading disk:0/partition:1"), std::string::npos) << err;
        }
    }

    // Two: refused with their list, exit 2; each one by name; the bare disk
    // only when asked for.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--no-devices", "basic", two},
          std::vector<std::string>{"--no-devices", "--image", two, "deep", "disk:0"}}) {
        // Both spellings of the two-partition disk must fail with exit code 2, list both partition
        // names on stderr and print nothing on stdout.
        EXPECT_EQ(cli::RunVantorell(args, out, err), 2) << args.back();
        EXPECT_NE(err.find(args.back() + " holds 2 partitions; name the one to read:"), std::string::npos) << err;
        EXPECT_NE(err.find("disk:0/partition:1    Partition - 1"), std::string::npos) << err;
        EXPECT_NE(err.find("disk:0/partition:2    Partition - 2"), std::string::npos) << err;
        EXPECT_TRUE(out.empty());
    }
    ASSERT_EQ(cli::RunVantorell({"--no-devices", "basic", two + "/partition:2"}, out, err), 0) << err;
    EXPECT_NE(out.find("PART2.TXT"), std::string::npos) << out;
    EXPECT_EQ(out.find("PART1.TXT"), std::string::npos) << out;
    // Only the absence of the refusal is checked here; the exit code is ignored.
    cli::RunVantorell({"--no-devices", "--whole-disk", "basic", two}, out, err);
    EXPECT_EQ(err.find("holds 2 partitions"), std::string::npos) << err;

    // The partition search and the listing take the same names.
    ASSERT_EQ(cli::RunVantorell({"--no-devices", "search-partitions", two}, out, err), 0) << err;
    EXPECT_NE(out.find("Partition - 2"), std::string::npos) << out;
    ASSERT_EQ(cli::RunVantorell({"--no-devices", "--json", "--image", two, "drives"}, out, err), 0) << err;
    const auto listed = nlohmann::json::parse(out);
    ASSERT_EQ(listed["disks"].size(), 1u);
    EXPECT_EQ(listed["disks"][0]["node"], two);
    ASSERT_EQ(listed["disks"][0]["partitions"].size(), 2u);
    EXPECT_EQ(listed["disks"][0]["partitions"][1]["target"], two + "/partition:2");
    // 2048 + 16384 = 18432, the start that MakeCard gave partition 2.
    EXPECT_EQ(listed["disks"][0]["partitions"][1]["start_sector"], 2048 + 16384);
    EXPECT_EQ(out.find("PhysicalDrive"), std::string::npos);

    // Names that name nothing.
    for (const std::string& name : {one + "/partition:2", dir.path().string() + "/absent.img", std::string("sdb")})
        EXPECT_EQ(cli::RunVantorell({"--no-devices", "basic", name}, out, err), 2) << name;
}
