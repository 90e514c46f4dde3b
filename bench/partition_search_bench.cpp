// The partition search on a 32 GiB card image (sparse) whose table is gone,
// with a FAT32 volume at sector 8,192 and an NTFS volume 100 MiB before the
// end: the cylinder pass alone (which finds neither) against the cylinder
// pass followed by the extended pass (1 MiB boundaries, backups, geometries,
// extended records). Prints both times, the extended pass's cost and what
// each found.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/AppState.h"
#include "common/Progress.h"
#include "common/Prompt.h"
#include "storage/DeviceMap.h"
#include "storage/DiskLabels.h"
#include "storage/DriveTree.h"
#include "storage/PartitionSearch.h"

using namespace vantorell;

namespace {

// 2^21 sectors of 512 bytes make 1 GiB, so the card is 67,108,864 sectors; every offset below
// counts 512-byte sectors.
constexpr std::uint64_t kSectors = 32ull << 21;  // 32 GiB
// 4 MiB in, on a 1 MiB boundary; 8192 is not a multiple of 63, so no track start lands on it.
constexpr std::uint64_t kFatStart = 8192;
// 100 << 11 sectors is 100 MiB, so the volume starts at sector 66,904,064 and runs to the card's
// last sector.
constexpr std::uint64_t kNtfsStart = kSectors - (100ull << 11);

// Writes the low width bytes of v, little-endian, from offset at; the caller keeps at + width
// within b.
void Put(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Opened for reading and writing so the sized image is not truncated; in that mode the file must
// already exist. Sector 8192 lands at byte 4,194,304.
void WriteSector(const std::filesystem::path& image, std::uint64_t sector, const std::vector<std::uint8_t>& bytes) {
    std::fstream io(image, std::ios::binary | std::ios::in | std::ios::out);
    io.seekp(static_cast<std::streamoff>(sector * 512));
    io.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Time of one worker run and one text per partition it listed.
struct Outcome {
    double seconds = 0;
    std::vector<std::string> found;
};

// Each call builds its own state and tree around the image, mapped as physical drive 0, so runs
// share only the system's file cache. Only the worker call is timed.
Outcome Search(const std::filesystem::path& image, bool extended) {
    AppState state;
    state.deviceMap.add({PhysicalDrivePath(0), image.string(), DeviceKind::ImageFile, 0, 0, {}});
    DriveTree tree;
    const TreeItemId disk =
        tree.insert(tree.physicalRoot(), DriveItemKind::Disk, MakeDiskLabel("Removable Media", 0, kSectors * 512));
    PartitionSearchRequest request;
    request.diskItem = disk;
    request.heads = 255;
    request.sectorsPerTrack = 63;
    // 67,108,864 / 16,065 gives 4,177 cylinders, with 5,359 sectors left over.
    request.cylinders = kSectors / (255 * 63);
    request.totalSectors = kSectors;
    request.extendedPass = extended;
    NullProgress progress;
    ScriptedPrompt prompt;
    const auto start = std::chrono::steady_clock::now();
    PartitionSearchWorker(state, tree, request, std::stop_token{}, progress, prompt);
    Outcome outcome;
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Reads the first row of the partition list and turns each of its count entries into "name at
    // start sector".
    const PartitionRow& row = state.partitionList[0];
    for (int i = 0; i < row.count; ++i)
        outcome.found.push_back(row.fsName[i] + " at " + std::to_string(row.part[i].startSector));
    return outcome;
}

}  // namespace

int main() {
    // The process id keeps parallel runs from sharing one folder.
    const auto dir = std::filesystem::temp_directory_path() / ("vantorell-search-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto image = dir / "card.img";
    { std::ofstream(image, std::ios::binary); }
    // Growing an empty file leaves 32 GiB of zeros that need not take disk space; only the two
    // written sectors hold data.
    std::filesystem::resize_file(image, kSectors * 512);
    std::vector<std::uint8_t> fat(512, 0), ntfs(512, 0);
    std::memcpy(&fat[82], "FAT32   ", 8);
    // A 32-bit count of 1 << 21 sectors at offset 32, a 1 GiB volume.
    Put(fat, 32, 1 << 21, 4);
    std::memcpy(&ntfs[3], "NTFS    ", 8);
    // An 8-byte count at offset 40, one sector short of the 100 MiB left, so the volume plus one
    // sector reaches the card's end.
    Put(ntfs, 40, (100ull << 11) - 1, 8);
    // Both sectors end with 0x55 0xAA at bytes 510 and 511.
    for (auto* s : {&fat, &ntfs}) {
        (*s)[510] = 0x55;
        (*s)[511] = 0xAA;
    }
    WriteSector(image, kFatStart, fat);
    WriteSector(image, kNtfsStart, ntfs);

    // Once to warm the page cache, then measured.
    Search(image, true);
    // Cylinder pass alone, then both passes; their difference is printed as the cost of the
    // extended pass.
    const Outcome cylinders = Search(image, false);
    const Outcome both = Search(image, true);
    // Joins the found entries with commas; an empty list prints the fallback text instead.
    auto list = [](const Outcome& o) {
        std::string text;
        for (const auto& f : o.found) text += (text.empty() ? "" : ", ") + f;
        return text.empty() ? std::string("nothing (the whole card as one partition)") : text;
    };
    std::printf("Partition search of a 32 GiB card without a table (FAT32 at %llu, NTFS at %llu)\n",
                static_cast<unsigned long long>(kFatStart), static_cast<unsigned long long>(kNtfsStart));
    std::printf("  cylinder pass alone:         %8.3f s  found: %s\n", cylinders.seconds, list(cylinders).c_str());
    std::printf("  cylinder and extended pass:  %8.3f s  found: %s\n", both.seconds, list(both).c_str());
    // One read per MiB: kSectors / 2048 sectors per MiB gives 32,768.
    std::printf("  extended pass cost:          %8.3f s, %llu candidate reads of 7 KiB (one per MiB)\n",
                both.seconds - cylinders.seconds, static_cast<unsigned long long>(kSectors / 2048));
    // Removes the image and its folder so the 32 GiB file does not outlive the run.
    std::filesystem::remove_all(dir);
    return 0;
}
