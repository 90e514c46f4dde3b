// FAT cards made with mkfs.fat and mtools the way phones and cameras leave
// them: long names across the clusters of fragmented directories, names in
// many scripts, lower-case names, deleted pictures between live files, deleted
// folders of several clusters, looping chains and FAT12.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>

#include "FatFixture.h"
#include "common/Progress.h"
#include "common/Prompt.h"
#include "fsrecovery/BasicSearch.h"
#include "fsrecovery/fat/FatChain.h"
#include "fsrecovery/fat/FatDirectories.h"
#include "fsrecovery/fat/FatExtents.h"
#include "fsrecovery/fat/FatRecords.h"
#include "output/ExtractContext.h"
#include "output/FileExtraction.h"
#include "output/SaveJob.h"
#include "output/SaveProgress.h"
#include "output/TreeChecks.h"
#include "storage/BootSector.h"
#include "support/TestSupport.h"

namespace vantorell {
namespace {

std::vector<std::uint8_t> RandomBytes(std::size_t count, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<std::uint8_t> bytes(count);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(gen());
    return bytes;
}

void WriteLocal(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// A card image and the mtools commands run on it (UTF-8 names).
struct Card {
    test::TempDir dir;
    std::filesystem::path image = dir / "card.img";
    bool made = false;

    Card(int bits, int sizeMiB, const std::string& options) { made = test::MakeFatImage(image, bits, sizeMiB, options); }
    // tool: mmd, mcopy, mdel, mdeltree; args after "-i image".
    int run(const std::string& tool, const std::string& args) const {
        return test::Shell("LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 " + tool + " -i " + test::Quote(image.string()) + " " +
                           args + " >/dev/null 2>&1");
    }
    // Copies bytes onto the card as path ("::/D/name").
    int put(const std::string& path, const std::vector<std::uint8_t>& bytes, const std::string& localName = "src") const {
        const auto local = dir / localName;
        WriteLocal(local, bytes);
        return run("mcopy", test::Quote(local.string()) + " " + test::Quote("::" + path));
    }
    int empty(const std::string& path) const { return put(path, {}); }
};

struct Scanned {
    AppState state;
    ResultTree tree;
    std::map<std::string, TreeItemId> paths;
};

void Scan(Scanned& s, const std::filesystem::path& image, const std::string& fsName) {
    test::AttachVolume(s.state, image, fsName);
    ScriptedPrompt prompt;
    NullProgress progress;
    RunBasicSearch(s.state, s.tree, progress, prompt, {});
    s.paths = test::FolderPaths(s.tree);
}

std::map<std::string, FatDirItem> Directory(Scanned& s, const std::string& path) {
    std::map<std::string, FatDirItem> items;
    const std::uint64_t key = path == "Root" ? 0 : s.tree.nodeOf(s.paths.at(path))->key;
    for (const auto& item : ReadFatDirectory(s.state, key)) items[item.name] = item;
    return items;
}

std::map<std::string, FatFileEntry> Files(Scanned& s, const std::string& path) {
    std::map<std::string, FatFileEntry> files;
    const std::uint64_t key = path == "Root" ? 0 : s.tree.nodeOf(s.paths.at(path))->key;
    for (const auto& file : ListFatFolderFiles(s.state, key)) files[file.name] = file;
    return files;
}

ExtractResult Extract(Scanned& s, const FatFileEntry& file, const std::filesystem::path& out) {
    SaveJobState job;
    ScriptedPrompt prompt;
    SaveMeter meter(nullptr, true);
    SourceGuard guard(s.state.deviceMap);
    ExtractContext context{s.state, job, prompt, meter, guard};
    return ExtractFatFile(context, {out.string(), file.name, file.size, file.firstCluster, false, file.deleted});
}

SaveSummary SaveEverything(Scanned& s, const std::filesystem::path& out) {
    ToggleCheck(s.tree, s.tree.firstItem());
    const SavePlan plan = PlanTreeSave(s.state, s.tree, out.string());
    SaveJobState job;
    ScriptedPrompt prompt;
    SourceGuard guard(s.state.deviceMap);
    return RunSaveJob(s.state, job, prompt, nullptr, guard, plan);
}

// n empty files with 8.3 names (one entry each): prefix01, prefix02, ...
void EmptyFiles(const Card& card, const std::string& folder, const std::string& prefix, int from, int to) {
    for (int i = from; i <= to; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%s%02d", prefix.c_str(), i);
        ASSERT_EQ(card.empty(folder + "/" + name), 0);
    }
}

TEST(FatFidelity, LongNamesAcrossTheClustersOfAFragmentedDirectory) {
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    VANTORELL_REQUIRE_TOOL("mcopy");
    // One sector per cluster: 16 entries a cluster. In each folder: "." and
    // "..", 13 short names, then a 13-character name whose long-name entry
    // ends the first cluster and whose short entry begins the second; 14
    // more short names, then a 14-character name whose two long-name entries
    // sit on either side of the next boundary. A root file written before
    // each growth keeps the folder's clusters apart.
    Card card(16, 8, "-s 1");
    ASSERT_TRUE(card.made);
    const std::vector<std::uint8_t> one = RandomBytes(512, 1);
    for (const std::string folder : {"LIVE", "GONE"}) {
        ASSERT_EQ(card.run("mmd", "::/" + folder), 0);
        ASSERT_EQ(card.put("/" + folder + "_A.BIN", one), 0);
        EmptyFiles(card, "/" + folder, "F", 1, 13);
        ASSERT_EQ(card.empty("/" + folder + "/Summer_01.jpg"), 0);
        EmptyFiles(card, "/" + folder, "G", 1, 14);
        ASSERT_EQ(card.put("/" + folder + "_B.BIN", one), 0);
        ASSERT_EQ(card.empty("/" + folder + "/Winter_02.jpeg"), 0);
        ASSERT_EQ(card.empty("/" + folder + "/notes.txt"), 0);
    }
    ASSERT_EQ(card.run("mdel", "::/GONE/Summer_01.jpg ::/GONE/Winter_02.jpeg ::/GONE/notes.txt"), 0);

    Scanned s;
    Scan(s, card.image, "FAT16");
    for (const std::string folder : {"Root/LIVE", "Root/GONE"}) {
        ASSERT_TRUE(s.paths.count(folder)) << folder;
        const std::uint64_t key = s.tree.nodeOf(s.paths.at(folder))->key;
        // The layout the test is about: three clusters, none next to another.
        const ClusterChain chain = FollowFatChain(s.state, key);
        ASSERT_EQ(chain.size(), 3u) << folder;
        ASSERT_NE(chain[1], chain[0] + 1) << folder;
        ASSERT_NE(chain[2], chain[1] + 1) << folder;
        const auto items = Directory(s, folder);
        const bool deleted = folder == "Root/GONE";
        for (const std::string name : {"Summer_01.jpg", "Winter_02.jpeg"}) {
            ASSERT_TRUE(items.count(name)) << folder << "/" << name;
            EXPECT_TRUE(items.at(name).longName);
            EXPECT_EQ(items.at(name).deleted, deleted) << folder << "/" << name;
        }
        const auto sectorOf = [&](std::uint32_t cluster) {
            return s.state.currentParams.cluster0Start + cluster * s.state.currentParams.spc;
        };
        EXPECT_EQ(items.at("Summer_01.jpg").sector, sectorOf(chain[1]));
        EXPECT_EQ(items.at("Summer_01.jpg").offset, 0u);
        EXPECT_EQ(items.at("Winter_02.jpeg").sector, sectorOf(chain[2]));
        EXPECT_EQ(items.at("Winter_02.jpeg").offset, 32u);
        // The case bits of a short entry without a long name.
        EXPECT_EQ(items.count(deleted ? "_otes.txt" : "notes.txt"), 1u) << folder;
        EXPECT_EQ(items.size(), 2u + 13u + 14u + 1u) << folder;
    }
}

TEST(FatFidelity, DeletedPictureBetweenLiveFilesIsSavedByteExact) {
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    VANTORELL_REQUIRE_TOOL("mcopy");
    Card card(16, 8, "-s 1");
    ASSERT_TRUE(card.made);
    // Live files with holes between them; the picture fills the holes first
    // (mtools takes the first free cluster), then runs on after the last live
    // file. Deleting it clears its chain.
    const auto live = RandomBytes(512, 2);
    for (const std::string name : {"/L1.BIN", "/X1.BIN", "/L2.BIN", "/X2.BIN", "/L3.BIN"}) ASSERT_EQ(card.put(name, live), 0);
    ASSERT_EQ(card.run("mdel", "::/X1.BIN ::/X2.BIN"), 0);
    const auto picture = RandomBytes(5 * 512 + 300, 3);
    ASSERT_EQ(card.put("/Picture 1.jpg", picture), 0);
    ASSERT_EQ(card.run("mdel", test::Quote("::/Picture 1.jpg")), 0);

    Scanned s;
    Scan(s, card.image, "FAT16");
    const auto files = Files(s, "Root");
    ASSERT_TRUE(files.count("Picture 1.jpg"));
    const FatFileEntry& file = files.at("Picture 1.jpg");
    EXPECT_TRUE(file.deleted);
    // The cluster after the picture's first one belongs to a live file.
    const auto l2 = files.at("L2.BIN");
    ASSERT_EQ(l2.firstCluster, file.firstCluster + 1);
    const auto out = card.dir / "picture.jpg";
    const auto result = Extract(s, file, out);
    EXPECT_EQ(result.outcome, ExtractOutcome::Written) << result.message;
    EXPECT_EQ(test::ReadFileBytes(out), picture);
}

TEST(FatFidelity, LoopingChainSavesNoMoreThanItsSize) {
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    VANTORELL_REQUIRE_TOOL("mcopy");
    struct Case {
        const char* what;
        std::uint32_t size;  // written into the entry; 0: as copied
    };
    for (const Case c : {Case{"the size of four clusters", 0}, Case{"a size of 4 GiB - 1", 0xFFFFFFFFu}}) {
        Card card(16, 8, "-s 1");
        ASSERT_TRUE(card.made);
        const auto data = RandomBytes(4 * 512, 4);
        ASSERT_EQ(card.put("/LOOP.BIN", data), 0);
        Scanned s;
        Scan(s, card.image, "FAT16");
        FatFileEntry file = Files(s, "Root").at("LOOP.BIN");
        const VolumeParams& p = s.state.currentParams;
        // The second cluster points back to the first, in both FATs.
        const std::uint32_t first = file.firstCluster;
        for (const std::uint64_t fat : {p.firstFat, p.secondFat})
            test::WriteAt(card.image, fat * 512 + (first + 1) * 2,
                          {static_cast<std::uint8_t>(first), static_cast<std::uint8_t>(first >> 8)});
        if (c.size != 0) file.size = c.size;
        const auto out = card.dir / "loop.bin";
        const auto result = Extract(s, file, out);
        EXPECT_EQ(result.outcome, ExtractOutcome::Truncated) << c.what;
        const auto saved = test::ReadFileBytes(out);
        ASSERT_EQ(saved.size(), 2u * 512u) << c.what;
        EXPECT_TRUE(std::equal(saved.begin(), saved.end(), data.begin())) << c.what;
    }
}

TEST(FatFidelity, NamesInManyScriptsListedAndSaved) {
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    VANTORELL_REQUIRE_TOOL("mcopy");
    Card card(32, 40, "-s 1");
    ASSERT_TRUE(card.made);
    // folder -> files
    const std::map<std::string, std::vector<std::string>> content{
        {"Müller", {"Grüße.txt", "Straße 5.jpg"}},
        {"Café", {"Año nuevo.jpg", "niño.png"}},
        {"Día", {"mañana.txt"}},
        {"Фото", {"Отпуск 2024.jpg", "Москва.jpg"}},
        {"照片", {"北京.jpg", "家庭 合影.jpg"}},
    };
    std::map<std::string, std::vector<std::uint8_t>> expected;  // "folder/file" -> bytes
    unsigned seed = 10;
    for (const auto& [folder, files] : content) {
        ASSERT_EQ(card.run("mmd", test::Quote("::/" + folder)), 0) << folder;
        for (const auto& name : files) {
            const auto bytes = RandomBytes(700 + seed * 37, seed);
            ++seed;
            ASSERT_EQ(card.put("/" + folder + "/" + name, bytes), 0) << name;
            expected[folder + "/" + name] = bytes;
        }
    }
    // mtools cannot write a name outside the BMP: the long-name entry of
    // "Ab_party.jpg" gets U+1F389 in place of "Ab", as a surrogate pair.
    const auto party = RandomBytes(3000, 99);
    ASSERT_EQ(card.put("/Ab_party.jpg", party), 0);
    {
        auto bytes = test::ReadFileBytes(card.image);
        const std::vector<std::uint8_t> needle{'A', 0, 'b', 0, '_', 0, 'p', 0};
        const auto at = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
        ASSERT_NE(at, bytes.end());
        const auto offset = static_cast<std::uint64_t>(at - bytes.begin());
        test::WriteAt(card.image, offset, {0x3C, 0xD8, 0x89, 0xDF});
    }
    expected["\xF0\x9F\x8E\x89_party.jpg"] = party;

    Scanned s;
    Scan(s, card.image, "FAT32");
    for (const auto& [folder, files] : content) {
        ASSERT_TRUE(s.paths.count("Root/" + folder)) << folder;
        const auto listed = Files(s, "Root/" + folder);
        for (const auto& name : files) EXPECT_EQ(listed.count(name), 1u) << folder << "/" << name;
    }
    EXPECT_EQ(Files(s, "Root").count("\xF0\x9F\x8E\x89_party.jpg"), 1u);

    const auto out = card.dir / "out";
    const SaveSummary summary = SaveEverything(s, out);
    EXPECT_EQ(summary.filesFailed, 0u);
    for (const auto& [path, bytes] : expected) {
        ASSERT_TRUE(std::filesystem::exists(out / path)) << path;
        EXPECT_EQ(test::ReadFileBytes(out / path), bytes) << path;
    }
}

TEST(FatFidelity, DeletedFolderOfThreeClustersListsAllItsFiles) {
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    VANTORELL_REQUIRE_TOOL("mcopy");
    Card card(16, 8, "-s 1");
    ASSERT_TRUE(card.made);
    const auto one = RandomBytes(512, 5);
    ASSERT_EQ(card.run("mmd", "::/ALBUM"), 0);
    EmptyFiles(card, "/ALBUM", "A", 1, 14);    // fills the first cluster
    ASSERT_EQ(card.put("/KEEP1.BIN", one), 0);  // the cluster after it
    EmptyFiles(card, "/ALBUM", "A", 15, 30);   // the second cluster
    ASSERT_EQ(card.put("/KEEP2.BIN", one), 0);
    EmptyFiles(card, "/ALBUM", "A", 31, 40);   // the third
    ASSERT_EQ(card.run("mdeltree", "::/ALBUM"), 0);

    Scanned s;
    Scan(s, card.image, "FAT16");
    ASSERT_TRUE(s.paths.count("Root/_LBUM"));
    EXPECT_TRUE(s.tree.item(s.paths.at("Root/_LBUM")).deleted);
    const auto files = Files(s, "Root/_LBUM");
    EXPECT_EQ(files.size(), 40u);
    for (int i = 1; i <= 40; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "_%02d", i);
        EXPECT_EQ(files.count(name), 1u) << name;
    }
    // The live files between its clusters stay in the root, not in the album.
    const auto root = Files(s, "Root");
    EXPECT_EQ(root.count("KEEP1.BIN") + root.count("KEEP2.BIN"), 2u);
}

TEST(FatFidelity, Fat12FloppyListsAndSavesLikeFat16) {
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    VANTORELL_REQUIRE_TOOL("mcopy");
    Card card(12, 0, "");
    test::MakeSparseFile(card.image, 1440 * 1024);
    ASSERT_EQ(test::Shell("mkfs.fat -F 12 " + test::Quote(card.image.string()) + " >/dev/null 2>&1"), 0);
    // A hole that a large file fills first: its chain is fragmented and runs
    // past cluster 341, whose 12-bit entry straddles two FAT sectors.
    const auto small = RandomBytes(600, 6);
    ASSERT_EQ(card.put("/A.TXT", small), 0);
    ASSERT_EQ(card.put("/HOLE.TXT", small), 0);
    ASSERT_EQ(card.put("/B.TXT", small), 0);
    ASSERT_EQ(card.run("mdel", "::/HOLE.TXT"), 0);
    const auto big = RandomBytes(400 * 512 + 17, 7);
    ASSERT_EQ(card.run("mmd", "::/DOCS"), 0);
    ASSERT_EQ(card.put("/DOCS/big file.dat", big), 0);

    std::array<std::uint8_t, 512> boot{};
    std::ifstream(card.image, std::ios::binary).read(reinterpret_cast<char*>(boot.data()), 512);
    EXPECT_EQ(BootSectorKindName(ClassifyBootSector(boot)), "FAT12");
    EXPECT_EQ(NormaliseFsName("FAT12"), "FAT12");

    Scanned s;
    Scan(s, card.image, "FAT12");
    EXPECT_EQ(s.state.currentParams.fsName, "FAT12");
    ASSERT_TRUE(s.paths.count("Root/DOCS"));
    const auto out = card.dir / "out";
    const SaveSummary summary = SaveEverything(s, out);
    EXPECT_EQ(summary.filesFailed, 0u);
    EXPECT_EQ(test::ReadFileBytes(out / "A.TXT"), small);
    EXPECT_EQ(test::ReadFileBytes(out / "B.TXT"), small);
    EXPECT_EQ(test::ReadFileBytes(out / "DOCS" / "big file.dat"), big);
}

}  // namespace
}  // namespace vantorell
