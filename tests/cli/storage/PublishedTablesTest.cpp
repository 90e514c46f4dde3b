// The drive tree of public disk images against what their authors and the
// peer tools list: partitions past the end of a table stub, GUID sizes from
// inclusive last LBAs, the file-system names of volumes that also carry
// another file system's signatures, and partition searches on intact disks
// that find nothing new.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/InProcessCli.h"
#include "support/TestSupport.h"

namespace vantorell::cli {
namespace {

struct Listed {
    std::string label;
    std::string start;
    std::string size;
    bool beyondEnd = false;
    bool operator==(const Listed&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Listed& p) {
    return out << p.label << " @" << p.start << " " << p.size << (p.beyondEnd ? " beyond" : "");
}

// The partitions of disk 0 as `drives --json` shows them.
std::vector<Listed> PartitionsOf(const std::string& image) {
    std::string out, err;
    EXPECT_EQ(RunVantorell({"--no-devices", "--json", "--image", image, "drives", "--tree"}, out, err), 0) << err;
    std::vector<Listed> listed;
    const auto doc = nlohmann::json::parse(out, nullptr, false);
    if (doc.is_discarded()) return listed;
    for (const auto& p : doc["tree"]["children"][0]["children"][0]["children"]) {
        const auto& properties = p["properties"];
        listed.push_back({p["label"].get<std::string>(), properties.value("startSector", ""),
                          properties.value("size", ""), p.value("beyondEnd", false)});
        // The mark is in the details as well.
        EXPECT_EQ(properties.value("note", "") == "beyond the end of the disk", listed.back().beyondEnd) << p;
    }
    return listed;
}

// Table stubs of real disks (only their first sectors are in the file) and a
// complete tiny GUID disk: every partition that the authors' tests and mmls
// list, at its start, with the size of the answer sheet (GUID entries count
// their last LBA), those past the file's end marked.
TEST(PublishedTables, PartitionsPastTheEndOfAStubAreListedWithTheirSizes) {
    const auto data = test::SharedTestData();
    if (data.empty()) GTEST_SKIP() << "no shared test data";
    struct Case {
        const char* file;
        std::vector<Listed> partitions;
    };
    const Case cases[] = {
        {"dissect.volume/mbr.bin",
         {{"Partition - 1 ( NTFS )", "2048", "500.00 MB", true}, {"Partition - 2 ( NTFS )", "1026048", "59.51 GB", true}}},
        {"dissect.volume/gpt.bin",
         {{"Partition - 1 ( EFI System )", "40", "200.00 MB", true},
          {"Partition - 2 ( Basic data )", "411648", "29.10 GB", true}}},
        {"dissect.volume/gpt_hybrid.bin",
         {{"Partition - 1 ( Linux )", "2048", "512.50 KB", true},
          {"Partition - 2 ( Linux )", "34", "1007.00 KB", true},
          {"Partition - 3 ( Linux )", "3073", "495.00 KB", true}}},
        {"dissect.volume/gpt_esxi.bin",
         {{"Partition - 1 ( EFI System )", "64", "100.00 MB", true},
          {"Partition - 2 ( Basic data )", "208896", "4.00 GB", true},
          {"Partition - 3 ( Basic data )", "8597504", "4.00 GB", true},
          {"Partition - 4 ( Unknown )", "16986112", "119.90 GB", true},
          {"Partition - 5 ( Unknown )", "268437504", "14.00 GB", true}}},
        // 512 and 2,048 bytes: LBA 34-34 and 35-38.
        {"quyzi-gpt/gpt-disk.img",
         {{"Partition - 1 ( Linux )", "34", "512 Byte", false}, {"Partition - 2 ( Linux )", "35", "2.00 KB", false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto file = data / c.file;
        if (!std::filesystem::exists(file)) continue;
        EXPECT_EQ(PartitionsOf(file.string()), c.partitions);
    }

    // The text listing marks them too, and a partition wholly past the end
    // is refused with the reason instead of being scanned.
    const auto stub = data / "dissect.volume" / "mbr.bin";
    if (!std::filesystem::exists(stub)) return;
    std::string out, err;
    ASSERT_EQ(RunVantorell({"--no-devices", "--image", stub.string(), "drives", "--tree"}, out, err), 0) << err;
    EXPECT_NE(out.find("Partition - 2 ( NTFS ) - beyond the end of the disk"), std::string::npos) << out;
    ASSERT_EQ(RunVantorell({"--no-devices", "--image", stub.string(), "drives"}, out, err), 0) << err;
    EXPECT_NE(out.find("(beyond the end of the disk)"), std::string::npos) << out;
    ASSERT_EQ(RunVantorell({"--no-devices", "--json", "--image", stub.string(), "drives"}, out, err), 0) << err;
    const auto listed = nlohmann::json::parse(out);
    std::vector<bool> beyond;
    for (const auto& p : listed["disks"][0]["partitions"]) beyond.push_back(p["beyond_end"].get<bool>());
    EXPECT_EQ(beyond, (std::vector<bool>{true, true})) << out;
    EXPECT_NE(RunVantorell({"--no-devices", "--image", stub.string(), "basic", "disk:0/partition:1"}, out, err), 0);
    EXPECT_NE(err.find("beyond the end of the disk"), std::string::npos) << err;
}

// DFTT #10: each partition holds NTFS and, over it, ext2 or UFS. The tree
// names both the partitions and the volumes NTFS, as Basic Search reads them.
TEST(PublishedTables, VolumesWithTwoFileSystemsAreNamedAsBasicSearchReadsThem) {
    const auto archive = test::SharedTestData() / "dftt/10b-ntfs-autodetect.zip";
    if (!std::filesystem::exists(archive) || !test::HaveTool("unzip")) GTEST_SKIP() << "no shared test data";
    test::TempDir dir;
    const auto image = dir / "disk.dd";
    ASSERT_TRUE(test::UnpackImage("unzip -p $A 10-ntfs-autodetect/10-ntfs-disk.dd > $I", archive, image));
    std::string out, err;
    ASSERT_EQ(RunVantorell({"--no-devices", "--json", "--image", image.string(), "drives", "--tree"}, out, err), 0) << err;
    const auto doc = nlohmann::json::parse(out);
    std::vector<std::string> partitions, volumes;
    for (const auto& p : doc["tree"]["children"][0]["children"][0]["children"])
        partitions.push_back(p["properties"]["partitionType"].get<std::string>());
    for (const auto& v : doc["tree"]["children"][1]["children"])
        volumes.push_back(v["properties"]["partitionType"].get<std::string>());
    EXPECT_EQ(partitions, (std::vector<std::string>{"NTFS", "NTFS"}));
    EXPECT_EQ(volumes, (std::vector<std::string>{"NTFS", "NTFS"}));

    ASSERT_EQ(RunVantorell({"--no-devices", "--json", "--image", image.string(), "basic", "drive:D:"}, out, err), 0)
        << err;
    const auto listing = nlohmann::json::parse(out);
    bool listed = false;
    for (const auto& folder : listing["folders"])
        for (const auto& file : folder["files"]) listed = listed || file["name"] == "NTFS.TXT";
    EXPECT_TRUE(listed) << out;
}

// Intact disks: the partition search finds the table's volumes at their
// starts (an NTFS volume one sector shorter than its partition, its backup
// boot sector in the partition's last sector) and reports none as new.
TEST(PublishedTables, PartitionSearchOnIntactDisksFindsNothingNew) {
    const auto data = test::SharedTestData();
    if (data.empty() || !test::HaveTool("unzip")) GTEST_SKIP() << "no shared test data";
    struct Case {
        const char* archive;
        const char* unpack;
        std::size_t partitions;
    };
    const Case cases[] = {
        {"dftt/1-extend-part.zip", "unzip -p $A 1-extend-part/ext-part-test-2.dd > $I", 6},
        {"dftt/10b-ntfs-autodetect.zip", "unzip -p $A 10-ntfs-autodetect/10-ntfs-disk.dd > $I", 2},
        {"sleuthkit/imageformat_mmls_1.raw.gz", "gzip -dc $A > $I", 2},
        // 64 GiB, sparse: unpacked where it keeps its holes.
        {"ntfs-samples/ntfs.tgz", "tar -xzf $A -C \"$(dirname $I)\" ntfs.raw && mv \"$(dirname $I)/ntfs.raw\" $I", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        const auto archive = data / c.archive;
        if (!std::filesystem::exists(archive)) continue;
        test::TempDir dir;
        const auto image = dir / "disk.img";
        ASSERT_TRUE(test::UnpackImage(c.unpack, archive, image));
        std::string out, err;
        ASSERT_EQ(RunVantorell({"--no-devices", "--json", "--image", image.string(), "search-partitions", "disk:0"},
                               out, err),
                  0)
            << err;
        const auto found = nlohmann::json::parse(out);
        EXPECT_EQ(found["partitions"].size(), c.partitions) << out;
        for (const auto& p : found["partitions"]) EXPECT_FALSE(p["found"].get<bool>()) << p;
        EXPECT_EQ(found["message"].get<std::string>().find("Found"), std::string::npos) << found["message"];
    }
}

}  // namespace
}  // namespace vantorell::cli
