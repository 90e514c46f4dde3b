// Replays every fuzz corpus (fuzz/corpus/<target>) through its target with
// the normal build: each stored input, the fuzzers' findings among them, must
// end without a crash or a broken bound. With VANTORELL_WRITE_FUZZ_SEEDS set
// to a folder, the seed inputs are written there first (one folder per
// target), made the way the other tests make their media.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

#include "FuzzTargets.h"
#include "core/storage/StorageFixtures.h"
#include "common/Crc32.h"
#include "fsrecovery/exfat/ExfatRecords.h"
#include "fsrecovery/ntfs/NtfsExtents.h"
#include "output/FileExtraction.h"
#include "output/StreamWriter.h"
#include "storage/GptHeader.h"
#include "storage/PartitionRecords.h"
#include "support/ExfatImageBuilder.h"
#include "support/NtfsImageBuilder.h"
#include "support/TestSupport.h"

namespace vantorell {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Seeds = std::map<std::string, Bytes>;

// One corpus folder per target name, beside the sources; a target without one is skipped below.
std::filesystem::path CorpusRoot() { return test::SourceDir() / "fuzz" / "corpus"; }

// Writes bytes at a 512-byte sector, first growing the image so the copy fits; sector 34 with 512
// bytes needs at least 17920 bytes.
void Put(Bytes& image, std::uint64_t sector, const Bytes& bytes) {
    if (image.size() < sector * 512 + bytes.size()) image.resize(sector * 512 + bytes.size());
    std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(sector * 512));
}

// The image without its trailing zero sectors (the targets read what is
// missing as the medium's end).
Bytes Trimmed(Bytes image) {
    std::size_t end = image.size();
    // Drops 512-byte blocks from the end while they are all zero; a 3-sector image whose last two
    // sectors are zero shrinks to 512 bytes.
    while (end >= 512 && std::all_of(image.begin() + static_cast<std::ptrdiff_t>(end - 512),
                                     image.begin() + static_cast<std::ptrdiff_t>(end), [](auto b) { return b == 0; }))
        end -= 512;
    // At least one sector is kept, so an all-zero or shorter input comes back as 512 bytes.
    image.resize(std::max<std::size_t>(end, 512));
    return image;
}

// A small FAT volume made with mkfs.fat and mtools: folders, long names, a
// deleted file; empty when the tools are missing.
Bytes FatVolume(int bits, int sizeKiB, const test::TempDir& dir) {
    // Without mtools there is no image, and callers leave out empty results.
    if (!test::HaveTool("mcopy")) return {};
    const auto image = dir / ("fat" + std::to_string(bits) + ".img");
    // Falls back to the /sbin path when mkfs.fat is not on the search path.
    const std::string mkfs = test::HaveTool("mkfs.fat") ? "mkfs.fat" : "/sbin/mkfs.fat";
    test::MakeSparseFile(image, static_cast<std::uint64_t>(sizeKiB) * 1024);
    // -s 1 gives one sector per cluster and -r 16 a root directory of 16 entries; a failed mkfs
    // yields an empty result.
    if (test::Shell(mkfs + " -F " + std::to_string(bits) + " -s 1 -r 16 " + test::Quote(image.string()) +
                    " >/dev/null 2>&1") != 0)
        return {};
    // Host files whose contents are copied in; 1500 bytes makes the photo span three one-sector
    // clusters.
    std::ofstream(dir / "photo.jpg") << std::string(1500, 'j');
    std::ofstream(dir / "notes.txt") << "notes";
    const std::string i = " -i " + test::Quote(image.string()) + " ";
    const std::string photo = test::Quote((dir / "photo.jpg").string());
    const std::string notes = test::Quote((dir / "notes.txt").string());
    test::Mtools("mmd" + i + "::/DCIM ::/DCIM/Camera ::/Documents");
    test::Mtools("mcopy" + i + photo + " '::/DCIM/Camera/A photo with a long name.jpg'");
    test::Mtools("mcopy" + i + notes + " ::/Documents/notes.txt");
    test::Mtools("mcopy" + i + photo + " '::/Documents/Deleted later.jpg'");
    // Copying and then deleting leaves a deleted directory entry behind for the deleted-file case.
    test::Mtools("mdel" + i + "'::/Documents/Deleted later.jpg'");
    // Trimmed, so the stored seed omits the zero tail of the sparse image.
    return Trimmed(test::ReadFileBytes(image));
}

void AddPartitionSeeds(Seeds& seeds) {
    using test::TableSector;
    // A classic table: two primaries and an extended partition with a chain
    // of two extended boot records; the second chain loops back on itself.
    Bytes mbr(64 * 512, 0);
    // In each triple the second and third values agree with where and how long the boot sectors
    // below are put: the FAT32 one at sector 8 spanning 8 sectors.
    Put(mbr, 0, TableSector({{0x0B, 8, 8}, {0x05, 20, 40}}));
    Put(mbr, 8, test::BootSectorBytes("FAT32", 8));
    // This record's entries are laid out as offsets from the extended partition at 20: the primary
    // at 2 sits at sector 22 and the next record at 10 at sector 30.
    Put(mbr, 20, TableSector({{0x06, 2, 8}, {0x05, 10, 10}}));
    Put(mbr, 22, test::BootSectorBytes("FAT16", 8));
    Put(mbr, 30, TableSector({{0x07, 2, 6}}));
    Put(mbr, 32, test::BootSectorBytes("NTFS", 6));
    seeds["mbr-extended-chain"] = mbr;
    // The added link with offset 10 makes the record at 30 point at 30 again, giving the loop; the
    // rest of the image is the same as the first seed.
    Put(mbr, 30, TableSector({{0x07, 2, 6}, {0x05, 10, 10}}));
    seeds["mbr-looping-chain"] = mbr;

    // A GUID table with its backup: one basic data partition holding FAT32.
    Bytes gpt(64 * 512, 0);
    Put(gpt, 0, TableSector({{0xEE, 1, 63}}));
    Bytes entries(512, 0);
    const Guid basic = Guid::fromText("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");
    // The type GUID fills the first 16 bytes of the one entry; its first and last sectors at
    // offsets 32 and 40 are 34 and 47, the 14 sectors of the boot sector put at 34.
    std::copy(basic.bytes.begin(), basic.bytes.end(), entries.begin());
    test::PutU64(entries, 32, 34);
    test::PutU64(entries, 40, 47);
    Put(gpt, 34, test::BootSectorBytes("FAT32", 14));
    // Builds a header copy at `current` whose twin is at `backup` and whose entry array starts at
    // entriesLba; the usable range is 34 to 61, with four entries of 128 bytes.
    auto header = [&](std::uint64_t current, std::uint64_t backup, std::uint64_t entriesLba) {
        Bytes h(512, 0);
        std::memcpy(h.data(), "EFI PART", 8);
        h[10] = 1;  // revision 1.0
        test::PutU32(h, 12, 92);
        test::PutU64(h, 24, current);
        test::PutU64(h, 32, backup);
        test::PutU64(h, 40, 34);
        test::PutU64(h, 48, 61);
        test::PutU64(h, 72, entriesLba);
        test::PutU32(h, 80, 4);
        test::PutU32(h, 84, 128);
        // The entry CRC covers the whole 512-byte array, that is all four 128-byte entries.
        test::PutU32(h, 88, Crc32(entries));
        // Taken last, over the first 92 bytes while its own field at 16 is still zero, so every
        // other field must already be set.
        test::PutU32(h, 16, Crc32(std::span(h).first(92)));
        return h;
    };
    // Primary header at sector 1 with entries at 2; backup at 63 with its entries at 62, just
    // below it.
    Put(gpt, 1, header(1, 63, 2));
    Put(gpt, 2, entries);
    Put(gpt, 62, entries);
    Put(gpt, 63, header(63, 1, 62));
    seeds["gpt"] = gpt;
    // Zeroing the primary header leaves the backup as the only valid copy; the entries at sector 2
    // stay.
    Put(gpt, 1, Bytes(512, 0));  // only the backup holds
    seeds["gpt-backup-only"] = gpt;
}

void AddFatChainSeeds(Seeds& seeds) {
    // Header: FAT width (0 FAT12, 1 FAT16, 2 FAT32), cluster size shift,
    // unreadable first-FAT sectors (bit mask), deleted flag; then the FAT.
    auto entries = [](int width, const std::map<std::uint32_t, std::uint32_t>& links) {
        // 768, 1024 and 2048 bytes each hold 512 entries at 1.5, 2 and 4 bytes per entry.
        Bytes fat(width == 0 ? 768 : width == 1 ? 1024 : 2048, 0);
        for (const auto& [cluster, next] : links) {
            if (width == 0) {
                // FAT12 packs two 12-bit entries into three bytes: cluster 2 starts at byte 3,
                // cluster 3 at byte 4.
                const std::size_t at = cluster * 3 / 2;
                // An odd cluster takes the high nibble of its first byte and all of the next; the
                // masks keep the nibble that belongs to the even neighbour.
                if (cluster & 1) {
                    fat[at] = static_cast<std::uint8_t>((fat[at] & 0x0F) | ((next & 0x0F) << 4));
                    fat[at + 1] = static_cast<std::uint8_t>(next >> 4);
                } else {
                    fat[at] = static_cast<std::uint8_t>(next);
                    fat[at + 1] = static_cast<std::uint8_t>((fat[at + 1] & 0xF0) | ((next >> 8) & 0x0F));
                }
            } else {
                const int bytes = width == 1 ? 2 : 4;
                // FAT16 and FAT32 entries are little-endian at cluster times entry width.
                for (int i = 0; i < bytes; ++i) fat[cluster * bytes + i] = static_cast<std::uint8_t>(next >> (8 * i));
            }
        }
        return fat;
    };
    // End-of-chain values indexed by width, the same index the seed header stores.
    const std::uint32_t end[] = {0xFFF, 0xFFFF, 0x0FFFFFFF};
    for (int width = 0; width < 3; ++width) {
        // 2-3-4 end; 5 loops back to 3; 17 runs off the volume; 6 is bad.
        const Bytes fat = entries(width, {{0, 0x0FFFFFF8 & end[width]}, {1, end[width]}, {2, 3}, {3, 4},
                                          {4, end[width]}, {5, 3}, {17, 600}, {6, end[width] - 8}});
        for (const std::uint8_t mask : {0x00, 0x01}) {
            // Width, a cluster size shift of zero, the unreadable mask and a deleted flag set only
            // for FAT16: six seeds, each width with and without its first FAT sector marked
            // unreadable.
            Bytes seed{static_cast<std::uint8_t>(width), 0, mask, static_cast<std::uint8_t>(width == 1)};
            seed.insert(seed.end(), fat.begin(), fat.end());
            seeds["fat" + std::to_string(width == 0 ? 12 : width == 1 ? 16 : 32) + (mask ? "-first-unreadable" : "")] =
                seed;
        }
    }
}

// A builder volume of 128 one-sector clusters with folders and a deleted folder, plus hand-made
// records 21 to 25 with multi-run, sparse, compressed and attribute-list data.
void AddMftSeeds(Seeds& seeds, const test::TempDir& dir) {
    using namespace test;
    NtfsVolumeLayout layout;
    layout.sectorsPerCluster = 1;
    layout.totalSectors = 128;
    layout.mftCluster = 16;
    layout.mirrorCluster = 8;
    layout.mftRecords = 40;
    NtfsVolumeBuilder b(layout);
    const auto photos = b.addFolder(5, "Photos");
    const auto camera = b.addFolder(photos, "Camera");
    b.addFile(camera, "small.txt", 40);
    b.addFolder(5, "Gone", true);
    b.setRecord(21, MftRecord(1, {FileNameAttr(static_cast<std::uint32_t>(camera), 0, Utf16("runs.jpg")),
                                  NonResidentDataAttribute(RunList({{4, 100}, {2, -50}}), 3000)}));
    b.setRecord(22, MftRecord(1, {FileNameAttr(static_cast<std::uint32_t>(photos), 0, Utf16("sparse.bin")),
                                  NonResidentDataAttribute(RunList({{2, 110}, {6, kSparse}, {1, 4}}), 4500)}));
    Bytes packed = MftRecord(1, {FileNameAttr(5, 0, Utf16("packed.bin")),
                                 NonResidentDataAttribute(RunList({{1, 120}, {15, kSparse}}), 8192)});
    const std::size_t data = FindDataAttribute(packed).offset;
    packed[data + 12] = 0x01;  // compressed
    packed[data + 34] = 4;     // units of 16 clusters
    b.setRecord(23, packed);
    // Record 24 lists its data attribute (type 0x80) as held by record 25, which carries the
    // non-resident data; its own resident stream is named "ADS".
    b.setRecord(24, MftRecord(1, {FileNameAttr(5, 0, Utf16("listed.dat")), AttributeListAttribute({{0x80, 25}}),
                                  ResidentDataAttribute(Bytes(30, 'l'), "ADS")}));
    b.setRecord(25, MftRecord(1, {NonResidentDataAttribute(RunList({{2, 112}}), 1024)}));
    const auto image = dir / "ntfs.img";
    b.write(image);
    Bytes bytes = test::ReadFileBytes(image);
    const Bytes abc{0x05, 0xB0, 0x08, 'a', 'b', 'c', 0x06, 0x20};
    // The same bytes as the lznt1 chunk seed, written at sector 120, the first cluster of
    // packed.bin's run, so the compressed file has a chunk to expand.
    std::copy(abc.begin(), abc.end(), bytes.begin() + 120 * 512);
    seeds["volume"] = bytes;
}

void AddExfatSeeds(Seeds& seeds) {
    // Three 32-byte entries: file, stream extension and name.
    Bytes set(3 * kExfatEntrySize, 0);
    set[0] = kExfatFileEntry;
    set[1] = 2;                       // secondary entries
    set[4] = 0x20;                    // archive
    test::PutU32(set, 12, 0x5A8B6C21);  // modified
    set[32] = kExfatStreamEntry;
    set[33] = 0x03;                   // allocation possible, no FAT chain
    set[35] = 5;                      // name length
    // Both lengths are 1500 bytes, and the data starts at cluster 7.
    test::PutU64(set, 40, 1500);
    test::PutU32(set, 52, 7);
    test::PutU64(set, 56, 1500);
    set[64] = kExfatNameEntry;
    const char* name = "a.jpg";
    // Name characters are stored as UTF-16LE from byte 66, two past the name entry's start, with
    // high bytes left zero.
    for (int i = 0; i < 5; ++i) set[66 + 2 * i] = static_cast<std::uint8_t>(name[i]);
    // The checksum covers the finished set, so it is taken after every field is written and stored
    // at bytes 2 and 3, low byte first.
    const std::uint16_t sum = ExfatSetChecksum(set, true);
    set[2] = static_cast<std::uint8_t>(sum);
    set[3] = static_cast<std::uint8_t>(sum >> 8);
    Bytes deleted = set;
    // Clearing the in-use bit of each entry's type byte turns the copy into a deleted set; both
    // sets go into one seed, back to back.
    for (std::size_t e = 0; e < 3; ++e) deleted[e * kExfatEntrySize] &= static_cast<std::uint8_t>(~kExfatInUse);
    Bytes both = set;
    both.insert(both.end(), deleted.begin(), deleted.end());
    seeds["entry-sets"] = both;
}

// A small exFAT volume: folders, a contiguous and a chained file, a deleted
// folder with a deleted file, an orphaned folder.
Bytes ExfatVolume() {
    test::ExfatImageBuilder b(256, 1);
    const std::uint32_t dcim = b.addFolder(b.root(), "DCIM");
    b.addFile(dcim, "A photo with a long name.jpg", test::ExfatImageBuilder::Pattern(1500, 1));
    test::ExfatImageBuilder::FileOptions chained;
    chained.noFatChain = false;
    b.addFile(b.root(), "notes.txt", test::ExfatImageBuilder::Pattern(1200, 2), chained);
    const std::uint32_t trip = b.addFolder(b.root(), "Trip", true);
    test::ExfatImageBuilder::FileOptions gone;
    gone.deleted = true;
    b.addFile(trip, "beach.jpg", test::ExfatImageBuilder::Pattern(900, 3), gone);
    const std::uint32_t orphan = b.addFolder(0, "");
    b.addFile(orphan, "lost.txt", test::ExfatImageBuilder::Pattern(100, 4));
    return Trimmed(b.build());
}

// Maps a target name to named seed inputs; a name with no branch gives an empty map, and tool-made
// FAT seeds are left out when the tools are missing.
Seeds SeedsOf(const std::string& target, const test::TempDir& dir) {
    Seeds seeds;
    if (target == "boot_sector_fuzzer") {
        for (const int bits : {12, 32}) {
            Bytes volume = FatVolume(bits, bits == 12 ? 128 : 256, dir);
            // Only the first 8192 bytes of each volume are kept for this target.
            if (volume.size() > 8192) volume.resize(8192);
            if (!volume.empty()) seeds["fat" + std::to_string(bits)] = volume;
        }
        seeds["ntfs"] = test::NtfsBootSectorBytes(8, 4, 2, 0xF6, 0xF4, 16384);
    } else if (target == "partition_table_fuzzer") {
        AddPartitionSeeds(seeds);
    } else if (target == "fat_volume_fuzzer") {
        for (const int bits : {12, 32}) {
            const Bytes volume = FatVolume(bits, bits == 12 ? 128 : 256, dir);
            if (!volume.empty()) seeds["fat" + std::to_string(bits)] = volume;
        }
    } else if (target == "fat_chain_fuzzer") {
        AddFatChainSeeds(seeds);
    } else if (target == "mft_fuzzer") {
        AddMftSeeds(seeds, dir);
    } else if (target == "lznt1_fuzzer") {
        const Bytes abc{0x05, 0xB0, 0x08, 'a', 'b', 'c', 0x06, 0x20};
        seeds["chunk"] = abc;
        Bytes stored{0xFF, 0x3F};
        for (int i = 0; i < 4096; ++i) stored.push_back(static_cast<std::uint8_t>(i * 7));
        stored.insert(stored.end(), abc.begin(), abc.end());
        seeds["stored-then-compressed"] = stored;
    } else if (target == "definition_file_fuzzer") {
        const auto folder = test::SourceDir() / "resources" / "definitions";
        seeds["photo"] = test::ReadFileBytes(folder / "KDXExt2.dll");
        seeds["signature"] = test::ReadFileBytes(folder / "KDXSig.dll");
        // Three definitions: an extension holding a relative path, a maximum size at the top of
        // the 64-bit range, and a signature that is not hex.
        const std::string hostile =
            "Extension:.ZZ/../../../../../../ESC\nMaximum Size:100\nSignature:FFD8\nOffset:1\n\nDescription:escape\n"
            "Extension:.big\nMaximum Size:18446744073709551615\nSignature:FFD8\nOffset:1\n\nDescription:huge\n"
            "Extension:.zz\nMaximum Size:100\nSignature:ZZG\nOffset:1\n\nDescription:not hex\n";
        seeds["hostile"] = Bytes(hostile.begin(), hostile.end());
    } else if (target == "exfat_fuzzer") {
        AddExfatSeeds(seeds);
    } else if (target == "exfat_volume_fuzzer") {
        seeds["volume"] = ExfatVolume();
    } else if (target == "recovery_log_fuzzer") {
        seeds["card-basic.kdx"] = fuzz::RecoveryLogSeed(1);
        seeds["card-deep.kdx"] = fuzz::RecoveryLogSeed(2);
    } else if (target == "deep_search_fuzzer") {
        // The first byte asks for FAT32 (1) or NTFS (2).
        for (const int bits : {12, 32}) {
            Bytes volume = FatVolume(bits, bits == 12 ? 128 : 256, dir);
            if (volume.empty()) continue;
            // Prefix byte 1 for the FAT32 volume and 0 for FAT12; the NTFS seeds below get 2.
            volume.insert(volume.begin(), static_cast<std::uint8_t>(bits == 32 ? 1 : 0));
            seeds["fat" + std::to_string(bits)] = volume;
        }
        // Built into a separate map, so each input can get its prefix byte and an "ntfs-" name
        // before joining the others.
        Seeds ntfs;
        AddMftSeeds(ntfs, dir);
        for (auto& [name, bytes] : ntfs) {
            bytes.insert(bytes.begin(), std::uint8_t{2});
            seeds["ntfs-" + name] = bytes;
        }
    } else if (target == "ntfs_volume_fuzzer") {
        AddMftSeeds(seeds, dir);
    }
    return seeds;
}

class FuzzCorpus : public testing::TestWithParam<std::string> {};

TEST_P(FuzzCorpus, EveryInputEndsInAnOutcome) {
    const auto* target = fuzz::FindFuzzTarget(GetParam());
    ASSERT_NE(target, nullptr);
    const auto folder = CorpusRoot() / GetParam();
    // Seeds are written before the corpus check, so they appear even for a target whose corpus
    // folder does not exist yet; each is stored in binary as "seed-" plus its name.
    if (const char* out = std::getenv("VANTORELL_WRITE_FUZZ_SEEDS")) {
        test::TempDir scratch;
        const auto seedFolder = std::filesystem::path(out) / GetParam();
        std::filesystem::create_directories(seedFolder);
        for (const auto& [name, bytes] : SeedsOf(GetParam(), scratch))
            std::ofstream(seedFolder / ("seed-" + name), std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    if (!std::filesystem::exists(folder)) GTEST_SKIP() << "no corpus at " << folder;
    std::size_t replayed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // Only regular files are replayed; subfolders are passed over.
        if (!entry.is_regular_file()) continue;
        // Puts the input's path on any failure raised while it runs.
        SCOPED_TRACE(entry.path().string());
        target->run(test::ReadFileBytes(entry.path()));
        ++replayed;
    }
    // An existing folder with no input files fails the test.
    EXPECT_GT(replayed, 0u);
}

std::vector<std::string> TargetNames() {
    std::vector<std::string> names;
    for (const auto& target : fuzz::FuzzTargets()) names.emplace_back(target.name);
    return names;
}

// One test per registered target, named after the target.
INSTANTIATE_TEST_SUITE_P(Targets, FuzzCorpus, testing::ValuesIn(TargetNames()),
                         [](const auto& test) { return test.param; });

}  // namespace
}  // namespace vantorell
