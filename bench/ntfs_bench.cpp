// Basic Search of an NTFS volume with 100,000 files in 5,000 folders, against
// reading the MFT's bytes as cat would, in the same run. Prints the
// throughput of both, their ratio (goal: at least 0.5) and the peak memory
// (goal: below 512 MiB).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "app/AppState.h"
#include "common/Progress.h"
#include "common/Prompt.h"
#include "fsrecovery/ResultTree.h"
#include "fsrecovery/ntfs/NtfsBasicSearch.h"
#include "support/NtfsImageBuilder.h"

using namespace vantorell;

namespace {

constexpr int kFolders = 5000;
constexpr int kFilesPerFolder = 20;

// Paths and sizes shared by the image writer, the MFT read and the search.
struct BenchVolume {
    std::filesystem::path dir;
    std::filesystem::path image;
    std::uint64_t mftOffset = 0;
    std::uint64_t mftBytes = 0;
    std::uint64_t totalSectors = 0;
};

BenchVolume& Volume() {
    // Computed once. It only names paths and derives sizes; MakeImage writes the image.
    static BenchVolume volume = [] {
        BenchVolume v;
        v.dir = std::filesystem::temp_directory_path() / ("vantorell-ntfs-bench-" + std::to_string(::getpid()));
        v.image = v.dir / "ntfs.img";
        // 16 + 5,000 + 100,000 = 105,016 records: the 16 records NTFS reserves, then one per
        // folder and one per file.
        const std::uint64_t records = 16 + kFolders + std::uint64_t{kFolders} * kFilesPerFolder;
        v.mftOffset = test::NtfsVolumeLayout{}.mftCluster * test::NtfsVolumeLayout{}.sectorsPerCluster * 512;
        v.mftBytes = records * test::NtfsVolumeLayout{}.recordBytes;
        // 512 + 105,016 × 2 + 4096 = 214,640 sectors, two for each record plus 4,608 more.
        v.totalSectors = 512 + records * 2 + 4096;
        return v;
    }();
    return volume;
}

// Writes the volume: folders two levels deep (the first 100 under Root, the
// rest under them), 20 files in each.
void MakeImage() {
    const BenchVolume& v = Volume();
    std::filesystem::create_directories(v.dir);
    test::NtfsVolumeLayout layout;
    // Gives back the record count, 105,016.
    layout.mftRecords = v.mftBytes / layout.recordBytes;
    layout.totalSectors = v.totalSectors;
    test::NtfsVolumeBuilder builder(layout);
    std::vector<std::uint64_t> folders;
    // Parent 5 is the MFT record of NTFS's root folder. Folder i ≥ 100 goes under folder i % 100,
    // for example 250 under 50, so each of the first 100 gets 49 subfolders.
    for (int i = 0; i < kFolders; ++i)
        folders.push_back(builder.addFolder(i < 100 ? 5 : folders[static_cast<std::size_t>(i % 100)],
                                            "Folder " + std::to_string(i)));
    // Files are added after every folder exists: 20 per folder, each 100,000 bytes.
    for (int i = 0; i < kFolders; ++i)
        for (int j = 0; j < kFilesPerFolder; ++j)
            builder.addFile(folders[static_cast<std::size_t>(i)], "IMG_" + std::to_string(j) + ".JPG", 100000);
    builder.write(v.image);
}

void CatMft() {
    const BenchVolume& v = Volume();
    const int fd = ::open(v.image.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<char> buffer(128 * 1024);
    std::uint64_t done = 0;
    // Reads in 128 KiB steps from the MFT's offset until mftBytes are covered, stopping early on
    // end of file or error.
    while (done < v.mftBytes) {
        const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(v.mftOffset + done));
        if (got <= 0) break;
        done += static_cast<std::uint64_t>(got);
    }
    ::close(fd);
    // Keeps the reads from being optimised away.
    benchmark::DoNotOptimize(buffer.data());
}

std::uint64_t BasicSearch() {
    const BenchVolume& v = Volume();
    AppState state;
    // The image is entered as PhysicalDrivePath(0), and the target spans sector 0 to the last
    // sector.
    state.deviceMap.add({PhysicalDrivePath(0), v.image.string(), DeviceKind::ImageFile, 0, 0, {}});
    state.devicePath = PhysicalDrivePath(0);
    state.target.fsName = "NTFS";
    state.target.startSector = 0;
    state.target.endSector = v.totalSectors - 1;
    ResultTree tree;
    NullProgress progress;
    ScriptedPrompt prompt;
    const auto outcome = RunNtfsBasicSearch(state, tree, progress, prompt, {});
    // The sum becomes the "records found" counter, to compare with the 105,000 folders and files
    // written.
    return outcome.walk.folders + outcome.walk.files;
}

void BM_CatMft(benchmark::State& s) {
    for (auto _ : s) CatMft();
    s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations() * Volume().mftBytes));
}
BENCHMARK(BM_CatMft)->Unit(benchmark::kMillisecond);

void BM_NtfsBasicSearch(benchmark::State& s) {
    std::uint64_t found = 0;
    for (auto _ : s) found = BasicSearch();
    s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations() * Volume().mftBytes));
    s.counters["records found"] = static_cast<double>(found);
}
BENCHMARK(BM_NtfsBasicSearch)->Unit(benchmark::kMillisecond);

struct Timing {
    // Start at 1e30 so that the first round's values always replace them.
    double wall = 1e30;
    double cpu = 1e30;
};

double CpuSeconds() {
    timespec t{};
    // Process CPU time, summed over all of the process's threads.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The best of a few rounds, in wall-clock and in CPU seconds (the machine may be shared).
template <class F>
Timing TimeOf(F work, int rounds) {
    Timing best;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = CpuSeconds();
        work();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        // Wall and CPU minima are taken separately, so they may come from different rounds.
        best.wall = std::min(best.wall, took.count());
        best.cpu = std::min(best.cpu, CpuSeconds() - cpuStart);
    }
    return best;
}

}  // namespace

// Initialize runs before the fork, so the child inherits the parsed options but only writes the
// image.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The image is written by a child process, so that the peak memory below
    // is that of the search alone.
    Volume();  // names the image before the child is made
    // The folder name includes getpid(), which differs in the child. Volume() must already be
    // evaluated so that the parent and the child use the same path.
    const pid_t child = ::fork();
    if (child == 0) {
        MakeImage();
        std::_Exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Only a normal exit with status 0 counts as success.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "could not write the benchmark volume\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const double mib = static_cast<double>(Volume().mftBytes) / (1024.0 * 1024.0);
    // These rounds run after the library's own runs of both functions, so the image has already
    // been read several times.
    const Timing cat = TimeOf(CatMft, 5);
    const Timing walk = TimeOf(BasicSearch, 5);
    rusage usage{};
    // RUSAGE_SELF excludes the child that wrote the image. ru_maxrss is in KiB on Linux, hence the
    // division by 1024 below.
    getrusage(RUSAGE_SELF, &usage);
    std::printf("\nNTFS Basic Search, %d folders, %d files, MFT %.1f MiB (warm page cache)\n", kFolders,
                kFolders * kFilesPerFolder, mib);
    std::printf("                   wall-clock      CPU time\n");
    std::printf("  cat of the MFT:  %8.1f MiB/s  %8.1f MiB/s\n", mib / cat.wall, mib / cat.cpu);
    std::printf("  Basic Search:    %8.1f MiB/s  %8.1f MiB/s\n", mib / walk.wall, mib / walk.cpu);
    // cat time / search time equals the search's throughput over cat's, for both wall-clock and
    // CPU time.
    std::printf("  ratio:           %8.2f        %8.2f     (goal: at least 0.50)\n", cat.wall / walk.wall,
                cat.cpu / walk.cpu);
    std::printf("  peak memory:     %8.1f MiB (goal: below 512 MiB)\n",
                static_cast<double>(usage.ru_maxrss) / 1024.0);
    std::filesystem::remove_all(Volume().dir);
    return 0;
}
