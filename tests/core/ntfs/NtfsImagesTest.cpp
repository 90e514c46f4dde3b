// Basic Search over real NTFS volumes: the DFTT #7 image with its published
// answers, and volumes made with mkntfs and ntfscp.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <functional>

#include "NtfsTestVolume.h"
#include "fsrecovery/BasicSearch.h"
#include "fsrecovery/ntfs/FileTimeText.h"
#include "fsrecovery/ntfs/MftRecord.h"
#include "fsrecovery/ntfs/NtfsFolderListing.h"
#include "fsrecovery/ntfs/NtfsParams.h"
#include "support/NtfsImageBuilder.h"

using namespace vantorell;
using namespace vantorell::test;

namespace {

using Paths = std::set<std::string>;

// Clears the in-use flag of MFT record `record` of an mkntfs volume (whose
// MFT starts at `mftSector`), as a deletion leaves it.
void ClearInUse(const std::filesystem::path& image, std::uint64_t mftSector, std::uint64_t record) {
    // Records here span two 512-byte sectors, so record n starts 2n sectors into the MFT, and byte
    // 22 holds its flags; only that byte is rewritten, well before the update sequence bytes at
    // the sector's end.
    const std::uint64_t offset = (mftSector + record * 2) * 512 + 22;
    std::fstream io(image, std::ios::binary | std::ios::in | std::ios::out);
    io.seekg(static_cast<std::streamoff>(offset));
    char flags = 0;
    io.read(&flags, 1);
    flags = static_cast<char>(flags & ~kMftRecordInUse);
    io.seekp(static_cast<std::streamoff>(offset));
    io.write(&flags, 1);
}

// The record number of a file of an mkntfs volume, as ntfsls -i prints it.
std::uint64_t InodeOf(const std::filesystem::path& image, const std::string& path, const TempDir& dir) {
    const auto out = dir / "inode.txt";
    // For "/album" the parent is empty and becomes "/", and the name is "album".
    std::string parent = path.substr(0, path.find_last_of('/'));
    if (parent.empty()) parent = "/";
    const std::string name = path.substr(path.find_last_of('/') + 1);
    if (Shell("ntfsls -f -i -p '" + parent + "' '" + image.string() + "' > '" + out.string() + "' 2>/dev/null") != 0)
        return 0;
    std::ifstream in(out);
    std::uint64_t inode = 0;
    std::string entry;
    // ntfsls -i prints the record number, then a space and the name, so the space is dropped
    // before comparing; a failed listing or no match gives 0, which callers assert against.
    while (in >> inode) {
        std::getline(in, entry);
        if (entry.size() > 1 && entry.substr(1) == name) return inode;
    }
    return 0;
}

}  // namespace

TEST(NtfsImages, Dftt7DeletedFilesOrphanAndDates) {
    const auto zip = SharedTestData() / "dftt" / "7-undel-ntfs.zip";
    if (SharedTestData().empty() || !std::filesystem::exists(zip)) GTEST_SKIP() << "DFTT #7 is not available";
    VANTORELL_REQUIRE_TOOL("unzip");
    AttachedVolume volume;
    ASSERT_EQ(Shell("unzip -q -o '" + zip.string() + "' -d '" + volume.dir.path().string() + "'"), 0);
    // The extracted image takes the volume's image path, and attach gets its size in 512-byte
    // sectors.
    std::filesystem::rename(volume.dir / "7-undel-ntfs" / "7-ntfs-undel.dd", volume.image);
    volume.attach(std::filesystem::file_size(volume.image) / 512);

    NullProgress progress;
    RunBasicSearch(volume.state, volume.tree, progress, volume.prompt, {});
    // dir1 and dir1/dir2 are deleted folders; dir3's record was reused by res1.dat.
    EXPECT_EQ(volume.folderPaths(), (Paths{"Root/QTX_Miscellaneous", "Root/dir1 (deleted)", "Root/dir1/dir2 (deleted)",
                                           "Root/$Extend", "Root/System Volume Information"}))
        << "the folders of the answer sheet";
    const Paths root = volume.filesIn("Root");
    for (const char* file : {"res1.dat 101", "sing1.dat 780", "mult1.dat 3801", "frag1.dat 1584", "frag2.dat 3873"})
        EXPECT_TRUE(root.count(file)) << file;
    EXPECT_EQ(volume.filesIn("Root/dir1"), (Paths{"mult2.dat 1715"}));
    EXPECT_EQ(volume.filesIn("Root/dir1/dir2"), (Paths{"frag3.dat 2027"}));
    EXPECT_EQ(volume.filesIn("Root/QTX_Miscellaneous"), (Paths{"sing2.dat 1005"}));

    // The dates of the sheet: 2004-02-29.
    for (const NtfsFileEntry& entry : ListNtfsFolderFiles(volume.state, 5)) {
        if (entry.name == "sing1.dat") {
            EXPECT_EQ(FormatFileTimeDate(entry.modifiedTime), "29-FEB-2004");
        }
    }
}

TEST(NtfsImages, MkntfsVolumeWithFoldersFilesAndDeletedRecords) {
    VANTORELL_REQUIRE_TOOL("mkntfs");
    VANTORELL_REQUIRE_TOOL("ntfscp");
    VANTORELL_REQUIRE_TOOL("ntfsls");
    AttachedVolume volume;
    MakeSparseFile(volume.image, 16ull * 1024 * 1024);
    const std::string image = volume.image.string();
    // -c 1024 gives 1024-byte clusters on the 16 MiB sparse file; -Q formats quickly.
    ASSERT_EQ(Shell("mkntfs -F -Q -q -c 1024 '" + image + "' >/dev/null 2>&1"), 0);
    const auto big = volume.dir / "big.bin";
    std::ofstream(big, std::ios::binary) << std::string(5000, 'p');
    const auto small = volume.dir / "small.txt";
    std::ofstream(small, std::ios::binary) << "hello";
    auto copy = [&](const std::filesystem::path& from, const std::string& to) {
        return Shell("ntfscp -f -q '" + image + "' '" + from.string() + "' '" + to + "' >/dev/null 2>&1");
    };
    // All six are five-byte copies; album and old are turned into folders below.
    for (const char* name : {"/album", "/old", "/inside.txt", "/deep.txt", "/gone.txt", "/notes.txt"})
        ASSERT_EQ(copy(small, name), 0) << name;
    ASSERT_EQ(copy(big, "/photo1.jpg"), 0);
    volume.attach(std::filesystem::file_size(volume.image) / 512);

    // ntfscp makes no folders, so two of its records become folder records
    // (one of them deleted), and two files move into them by their parent
    // reference; one file is deleted.
    ASSERT_TRUE(ComputeNtfsParams(volume.state).ok);
    // MFT start in sectors, used with two sectors per record as in ClearInUse.
    const std::uint64_t mft = volume.state.computedParams.mftStart;
    auto recordOf = [&](const std::string& name) { return InodeOf(volume.image, "/" + name, volume.dir); };
    const std::uint64_t album = recordOf("album"), old = recordOf("old");
    ASSERT_NE(album, 0u);
    ASSERT_NE(old, 0u);
    // Reads one 1024-byte record, applies the update sequence only to a copy to find where the
    // $FILE_NAME value starts, then lets `change` edit the raw bytes and writes them back.
    auto patch = [&](std::uint64_t record, const std::function<void(Bytes& raw, std::size_t fileNameValue)>& change) {
        Bytes raw(1024);
        std::ifstream in(volume.image, std::ios::binary);
        in.seekg(static_cast<std::streamoff>((mft + record * 2) * 512));
        in.read(reinterpret_cast<char*>(raw.data()), 1024);
        Bytes fixed = raw;
        ASSERT_TRUE(ApplyUpdateSequence(fixed));
        std::size_t value = 0;
        ForEachAttribute(fixed, [&](const AttributeView& attribute) {
            if (attribute.header.type == kAttrFileName) value = attribute.offset + attribute.header.valueOffset;
            return value == 0;
        });
        ASSERT_NE(value, 0u);
        // Edits go to the raw bytes, so the 8-byte parent reference at the value's start must end
        // before byte 510, where the update sequence keeps its check bytes.
        ASSERT_LT(value + 8, 510u);
        change(raw, value);
        WriteAt(volume.image, (mft + record * 2) * 512, raw);
    };
    auto setParent = [](std::uint64_t parent) {
        return [parent](Bytes& raw, std::size_t value) {
            // The low six bytes of the parent reference hold the record number, little-endian; the
            // two sequence bytes above are left as they were.
            for (int i = 0; i < 6; ++i) raw[value + i] = static_cast<std::uint8_t>(parent >> (8 * i));
        };
    };
    // Flags 3 mark an in-use folder and 2 a folder no longer in use, which the search lists as
    // "old (deleted)".
    patch(album, [](Bytes& raw, std::size_t) { raw[22] = 3; });
    patch(old, [](Bytes& raw, std::size_t) { raw[22] = 2; });
    patch(recordOf("inside.txt"), setParent(album));
    patch(recordOf("deep.txt"), setParent(old));
    // The record stays readable, so gone.txt is still expected under Root below.
    ClearInUse(volume.image, mft, recordOf("gone.txt"));

    NullProgress progress;
    RunBasicSearch(volume.state, volume.tree, progress, volume.prompt, {});
    const Paths folders = volume.folderPaths();
    for (const char* folder : {"Root/QTX_Miscellaneous", "Root/$Extend", "Root/album", "Root/old (deleted)"})
        EXPECT_TRUE(folders.count(folder)) << folder;
    const Paths root = volume.filesIn("Root");
    for (const char* file : {"photo1.jpg 5000", "notes.txt 5", "gone.txt 5"})
        EXPECT_TRUE(root.count(file)) << file;
    // inside.txt now names album as its parent, so it leaves Root.
    EXPECT_FALSE(root.count("inside.txt 5"));
    EXPECT_EQ(volume.filesIn("Root/album"), (Paths{"inside.txt 5"}));
    EXPECT_EQ(volume.filesIn("Root/old"), (Paths{"deep.txt 5"}));
    EXPECT_FALSE(volume.filesIn("Root/$Extend").empty());

    // Creation dates are today's (UTC), as ntfscp made the files.
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    // Unix seconds to FILETIME: add the 11644473600 seconds from 1601 to 1970 and scale to 100-ns
    // units; only the formatted date is compared, so the time of day does not matter.
    const std::int64_t today = (static_cast<std::int64_t>(now) + 11644473600LL) * 10'000'000;
    for (const NtfsFileEntry& entry : ListNtfsFolderFiles(volume.state, 5)) {
        if (entry.name == "photo1.jpg") {
            EXPECT_EQ(FormatFileTimeDate(entry.modifiedTime), FormatFileTimeDate(today));
        }
    }
}
