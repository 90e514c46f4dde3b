/*
 * Tests the drives, search-partitions and target-resolution commands on disk images built with
 * sfdisk and mkfs.fat, or taken from shared published data when that is present. A local
 * RunVantorell feeds the arguments to cli::RunCli with an empty input stream and returns stdout
 * and stderr as strings. SampleCard builds a 64 MiB card with one FAT32 partition that several
 * tests use. The checks cover the JSON tree's labels and detail slots, the plain text listing, the
 * partition search on a disk with no table, and the sector bounds that ResolveTarget reports for a
 * device map built from images.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "CliContext.h"
#include "Targets.h"
#include "support/TestSupport.h"

using namespace vantorell;
using namespace vantorell::test;

namespace {

int RunVantorell(const std::vector<std::string>& args, std::string& out, std::string& err) {
    // argv[0] is the program name; the c_str pointers stay valid because args outlives the call.
    std::vector<const char*> argv{"vantorell"};
    for (const auto& a : args) argv.push_back(a.c_str());
    std::ostringstream o, e;
    std::istringstream in;
    const int code = cli::RunCli(static_cast<int>(argv.size()), argv.data(), o, e, in, false);
    out = o.str();
    err = e.str();
    return code;
}

// A 64 MiB card with one FAT32 partition from sector 2048, made by the tools.
struct SampleCard {
    TempDir dir;
    // dir is declared before image, so it is already constructed when image is built from it;
    // swapping the two members would read an unconstructed dir.
    std::string image = (dir / "card.img").string();
    SampleCard() {
        MakeSparseFile(image, 64ULL << 20);
        // One type c partition from sector 2048 to the end of the 64 MiB (131072-sector) image, so
        // it is 129024 sectors long.
        EXPECT_EQ(Shell("printf 'start=2048,type=c\\n' | sfdisk -q " + image + " >/dev/null 2>&1"), 0);
        // --offset is in sectors and the count in KiB: 64512 KiB is 129024 sectors, so the volume
        // fills the partition exactly, which is the 63.00 MB shown for D:.
        EXPECT_EQ(Shell("mkfs.fat -F 32 -n PHONE --offset 2048 " + image + " 64512 >/dev/null 2>&1"), 0);
    }
};

}  // namespace

TEST(DrivesCommand, TreeJsonListsTheCardWithItsPartitionAndVolume) {
    VANTORELL_REQUIRE_TOOL("sfdisk");
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    SampleCard card;
    std::string out, err;
    ASSERT_EQ(RunVantorell({"--no-devices", "--image", card.image, "drives", "--tree", "--json"}, out, err), 0) << err;
    const auto doc = nlohmann::json::parse(out);
    const auto& root = doc["tree"];
    EXPECT_EQ(root["label"], "My Computer");
    ASSERT_EQ(root["children"].size(), 2u);
    const auto& physical = root["children"][0];
    EXPECT_EQ(physical["label"], "Physical Drives");
    ASSERT_EQ(physical["children"].size(), 1u);
    const auto& disk = physical["children"][0];
    EXPECT_EQ(disk["label"], "Removable Media (Disk0 - 64.00 MB)");
    // The disk node carries 13 detail rows, the last of which holds its device path.
    EXPECT_EQ(disk["details"].size(), 13u);
    EXPECT_EQ(disk["details"][12]["value"], "\\\\.\\PhysicalDrive0");
    ASSERT_EQ(disk["children"].size(), 1u);
    const auto& partition = disk["children"][0];
    EXPECT_EQ(partition["label"], "Partition - 1 ( FAT32 )");
    EXPECT_EQ(partition["details"][4]["value"], "2048");
    // 131072 is 2048 + 129024, the partition's start plus its length.
    EXPECT_EQ(partition["details"][5]["value"], "131072");
    const auto& logical = root["children"][1];
    ASSERT_EQ(logical["children"].size(), 1u);
    // The volume on the card is expected as drive D, labelled with its size, the PHONE name
    // mkfs.fat gave it and its file system.
    EXPECT_EQ(logical["children"][0]["label"], "D:\\ (63.00 MB - PHONE - FAT32)");
    EXPECT_EQ(logical["children"][0]["details"][0]["name"], "1. Start Sector :");
}

TEST(SearchPartitionsCommand, FindsTheWipedCardAndRefusesBadNames) {
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    TempDir dir;
    const std::string image = (dir / "wiped.img").string();
    MakeSparseFile(image, 64ULL << 20);
    // The image has no partition table: the FAT32 volume starts at sector 63 and is 60000 KiB, or
    // 120000 sectors, long, which gives the expected end of 63 + 120000.
    ASSERT_EQ(Shell("mkfs.fat -F 32 --offset 63 " + image + " 60000 >/dev/null 2>&1"), 0);
    std::string out, err;
    ASSERT_EQ(RunVantorell({"--no-devices", "--image", image, "--json", "search-partitions", "disk:0"}, out, err), 0) << err;
    const auto doc = nlohmann::json::parse(out);
    ASSERT_EQ(doc["partitions"].size(), 1u);
    EXPECT_EQ(doc["partitions"][0]["label"], "Partition - 1 ( FAT32 )");
    EXPECT_EQ(doc["partitions"][0]["start"], 63);
    EXPECT_EQ(doc["partitions"][0]["end"], 63 + 120000);
    EXPECT_TRUE(doc["partitions"][0]["found"].get<bool>());
    EXPECT_EQ(doc["message"], "Found 1 more partitions on the disk.");
    EXPECT_NE(err.find("Found 1 more partitions on the disk."), std::string::npos);
    // The progress output on stderr must not carry the "Disk - 0" header.
    EXPECT_EQ(err.find("Disk - 0"), std::string::npos) << err;

    // A badly spelled name exits with 2, while a well-formed name for a missing disk exits with 1.
    EXPECT_EQ(RunVantorell({"--no-devices", "--image", image, "search-partitions", "disk:x"}, out, err), 2);
    EXPECT_EQ(RunVantorell({"--no-devices", "--image", image, "search-partitions", "disk:5"}, out, err), 1);
}

TEST(ResolveTarget, DisksPartitionsAndDrivesThroughTheTree) {
    VANTORELL_REQUIRE_TOOL("sfdisk");
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    SampleCard card;
    TempDir dir;
    const std::string bare = (dir / "bare.img").string();
    MakeSparseFile(bare, 16ULL << 20);
    AppState state;
    // The card becomes disk 0 and the 16 MiB all-zero image becomes disk 1.
    state.deviceMap = BuildDeviceMap({nullptr, false, {card.image, bare}, {}});
    ScriptedPrompt prompt;
    std::ostringstream out, err;
    cli::GlobalOptions options;
    cli::CliContext context{state, prompt, out, err, options};

    struct Case {
        const char* name;
        const char* device;  // nullptr: refused
        // Sectors for a drive letter are relative to the volume, from 0, while "/physical" gives
        // the partition's bounds on the disk and sets onPhysical.
        std::uint64_t first, last;
        const char* fs;
        bool onPhysical;
    } cases[] = {
        {"disk:0/partition:1", "\\\\.\\PhysicalDrive0", 2048, 131072, "FAT32", false},
        // The disk's one partition.
        {"disk:0", "\\\\.\\PhysicalDrive0", 2048, 131072, "FAT32", false},
        {"drive:D:", "\\\\.\\D:", 0, 129024, "FAT32", false},
        {"drive:d", "\\\\.\\D:", 0, 129024, "FAT32", false},
        {"drive:D:/physical", "\\\\.\\PhysicalDrive0", 2048, 131072, "FAT32", true},
        // The bare disk gets its pseudo partition from the search.
        {"disk:1/partition:1", "\\\\.\\PhysicalDrive1", 0, 32768, "FAT32", false},
        {"disk:0/partition:2", nullptr, 0, 0, "", false},
        {"disk:3", nullptr, 0, 0, "", false},
        {"disk:0/partition:x", nullptr, 0, 0, "", false},
        {"drive:Q:", nullptr, 0, 0, "", false},
        {"drive:EF", nullptr, 0, 0, "", false},
        {"disk:-0", nullptr, 0, 0, "", false},
        {"E:", nullptr, 0, 0, "", false},
    };
    // All cases share one state, so each success must overwrite the device path and start sector
    // left by the one before.
    for (const auto& c : cases) {
        const auto target = cli::ResolveTarget(context, c.name, kModeBasicSearch);
        if (!c.device) {
            EXPECT_FALSE(target.ok()) << c.name;
            continue;
        }
        ASSERT_TRUE(target.ok()) << c.name << ": " << target.error().message;
        EXPECT_EQ(target->devicePath, c.device) << c.name;
        EXPECT_EQ(target->firstSector, c.first) << c.name;
        EXPECT_EQ(target->lastSector, c.last) << c.name;
        EXPECT_EQ(target->fsName, c.fs) << c.name;
        EXPECT_EQ(target->logicalOnPhysical, c.onPhysical) << c.name;
        EXPECT_EQ(state.devicePath, c.device) << c.name;
        EXPECT_EQ(state.target.startSector, c.first) << c.name;
        EXPECT_EQ(state.target.modeName, "Basic Search");
    }
}

namespace {

// The partitions that `drives --json` shows under disk 0: label and start.
std::vector<std::pair<std::string, std::string>> PartitionsOfDisk0(const std::string& image) {
    std::string out, err;
    EXPECT_EQ(RunVantorell({"--no-devices", "--image", image, "drives", "--tree", "--json"}, out, err), 0) << err;
    std::vector<std::pair<std::string, std::string>> found;
    // Parsing without exceptions turns bad output into a discarded value, so the caller's
    // EXPECT_EQ fails with a readable diff instead of the test throwing.
    const auto doc = nlohmann::json::parse(out, nullptr, false);
    if (doc.is_discarded()) return found;
    // Tree child 0 is the physical drives group, its first child is disk 0, and details[4] of a
    // partition is its start sector.
    for (const auto& partition : doc["tree"]["children"][0]["children"][0]["children"])
        found.emplace_back(partition["label"].get<std::string>(), partition["details"][4]["value"].get<std::string>());
    return found;
}

}  // namespace

// Small disks (under 12 MiB) keep their tables: published images, a 4 MiB card
// and a GUID table whose primary header and entries were zeroed.
TEST(DrivesCommand, TextListsNodesSizesAndVolumesOnly) {
    VANTORELL_REQUIRE_TOOL("sfdisk");
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    SampleCard card;
    std::string out, err;
    ASSERT_EQ(RunVantorell({"--no-devices", "--image", card.image, "drives"}, out, err), 0) << err;
    std::istringstream lines(out);
    std::string header, disk, partition, rest;
    std::getline(lines, header);
    std::getline(lines, disk);
    std::getline(lines, partition);
    // The listing must hold exactly three lines: the header, the disk and its one partition.
    EXPECT_FALSE(std::getline(lines, rest)) << out;
    EXPECT_TRUE(header.starts_with("NAME")) << header;
    EXPECT_NE(header.find("MOUNTPOINT"), std::string::npos);
    EXPECT_TRUE(disk.starts_with(card.image + " ")) << disk;
    EXPECT_NE(disk.find(" 64M "), std::string::npos) << disk;
    EXPECT_TRUE(partition.starts_with("`-" + card.image + "/partition:1 ")) << partition;
    EXPECT_NE(partition.find(" FAT32 "), std::string::npos) << partition;
    EXPECT_NE(partition.find(" PHONE "), std::string::npos) << partition;
    // The text listing must not use any of the Windows-style names that the JSON tree shows.
    for (const char* windowsName : {"My Computer", "PhysicalDrive", "D:", "Physical Device ID"})
        EXPECT_EQ(out.find(windowsName), std::string::npos) << windowsName;
}

TEST(DrivesCommand, SmallDisksAndDamagedGuidTablesShowTheirPartitions) {
    using Partitions = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* what;
        // When published is null, $A is the small hello.txt written below, which the make command
        // copies onto the new disk.
        const char* published;  // the shared image $A, or nullptr: $A is a small text file to copy on
        const char* make;       // shell command making the disk $I
        Partitions partitions;
        const char* listed;  // a file that Basic Search of partition 1 lists, or nullptr
    };
    const Case cases[] = {
        {"dfvfs mbr.raw", "dfvfs/mbr.raw.gz", "gzip -dc $A > $I",
         {{"Partition - 1 ( Linux )", "1"}, {"Partition - 2 ( Linux )", "131"}}, nullptr},
        {"dfvfs tsk_volume_system.raw", "dfvfs/tsk_volume_system.raw", "cp $A $I",
         {{"Partition - 1 ( Linux )", "1"}, {"Partition - 2 ( Linux )", "352"}}, nullptr},
        {"quyzi gpt-disk", "quyzi-gpt/gpt-disk.img", "cp $A $I",
         {{"Partition - 1 ( Linux )", "34"}, {"Partition - 2 ( Linux )", "35"}}, nullptr},
        {"4 MiB card, FAT16 at 2,048", nullptr,
         "truncate -s 4M $I && printf 'start=2048,type=6\\n' | sfdisk -q $I && "
         "mkfs.fat -F 16 -s 1 --offset 2048 $I 3072 && mcopy -i $I@@1M $A ::/HELLO.TXT",
         {{"Partition - 1 ( FAT16 )", "2048"}}, "HELLO.TXT"},
        {"GUID table with the primary header and entries zeroed", nullptr,
         "truncate -s 64M $I && printf 'label: gpt\\nstart=2048,size=100000,type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"
         "\\nstart=110000,size=20000,type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\\n' | sfdisk -q $I && "
         "mkfs.fat -F 32 --offset 2048 $I 50000 && mcopy -i $I@@1M $A ::/HELLO.TXT && "
         "dd if=/dev/zero of=$I bs=512 seek=1 count=33 conv=notrunc",
         {{"Partition - 1 ( FAT32 )", "2048"}, {"Partition - 2 ( Linux )", "110000"}}, "HELLO.TXT"},
    };
    // An empty path means no shared data, and every published case is then skipped.
    const auto data = SharedTestData();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::filesystem::path source = dir / "hello.txt";
        if (c.published) {
            // A missing archive skips its case silently instead of failing.
            if (data.empty() || !std::filesystem::exists(data / c.published)) continue;
            source = data / c.published;
        } else {
            // Cases built here need all three tools; without any one of them the case is skipped.
            if (!HaveTool("sfdisk") || !HaveTool("mkfs.fat") || !HaveTool("mcopy")) continue;
            std::ofstream(source) << "hello\n";
        }
        const std::string image = (dir / "disk.img").string();
        // mcopy -i $I@@1M in the make commands writes into the volume at byte offset 1 MiB, sector
        // 2048. In the damaged GUID case, dd zeroes sectors 1 to 33, yet both partitions are still
        // expected.
        ASSERT_TRUE(UnpackImage("export MTOOLS_SKIP_CHECK=1; { " + std::string(c.make) + "; } >/dev/null", source, image));
        EXPECT_EQ(PartitionsOfDisk0(image), c.partitions);
        if (!c.listed) continue;
        std::string out, err;
        // Only cases that name a file go on to read partition 1 with Basic Search.
        ASSERT_EQ(RunVantorell({"--no-devices", "--image", image, "basic", "disk:0/partition:1"}, out, err), 0) << err;
        EXPECT_NE(out.find(c.listed), std::string::npos) << out;
    }
}
