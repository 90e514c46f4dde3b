// Deep Search against `cat image > /dev/null` over the 2 GiB FAT32 image of
// the Basic Search benchmark (about 2,000 folders and 20,000 files), both
// from the page cache: the range scan alone (goal: at least 0.8 times cat's
// throughput) and the whole Deep Search (goal: within 1.5 times the scan).
// Then a Deep Search over a sparse image with 100,000 directory clusters and
// no boot sector, with the peak resident memory (goal: under 512 MiB).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "app/AppState.h"
#include "common/Progress.h"
#include "common/Prompt.h"
#include "fsrecovery/ResultTree.h"
#include "fsrecovery/deep/DeepSearch.h"

namespace fs = std::filesystem;
using namespace vantorell;

namespace {

// These are the same sizes as in the Basic Search benchmark, so BuildImage builds, or reuses, the
// same image file.
constexpr std::uint64_t kImageBytes = 2ull << 30;
constexpr int kTopFolders = 50;
constexpr int kSubFolders = 39;
constexpr int kFilesPerFolder = 10;
// The directories take cluster numbers 2 to 100,001, one directory each.
constexpr std::uint64_t kManyDirectories = 100'000;

// main sets the image paths before the benchmarks run. The benchmark functions store their means
// and counts in the globals below, and main prints them after Shutdown.
fs::path gImage;
fs::path gManyImage;
double gCatSeconds = 0;
double gScanSeconds = 0;
double gDeepSeconds = 0;
double gManySeconds = 0;
double gAllSeconds = 0;
std::uint64_t gAllFolders = 0;
std::uint64_t gFolders = 0;
std::uint64_t gManyFolders = 0;

int Run(const std::string& command) { return std::system(command.c_str()); }

std::string Quote(const fs::path& path) { return "'" + path.native() + "'"; }

void WriteFile(const fs::path& file, std::size_t bytes, char fill) {
    std::ofstream out(file, std::ios::binary);
    const std::string data(bytes, fill);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// The image of the Basic Search benchmark (built once, kept in the temporary folder).
fs::path BuildImage() {
    const fs::path base = fs::temp_directory_path() / "vantorell-bench";
    const fs::path image = base / "fat32-2g.img";
    const fs::path done = base / "fat32-2g.done";
    // The done marker is written only after mkfs.fat and mcopy succeed, so a half-built image is
    // rebuilt.
    if (fs::exists(done) && fs::exists(image)) return image;
    // Only the tree and the image are removed, so other files in the shared folder, such as
    // deep-100k-dirs.img, stay.
    fs::remove_all(base / "tree");
    fs::remove(image);
    fs::create_directories(base / "tree");
    std::cerr << "Building the 2 GiB FAT32 image (once)...\n";
    int files = 0;
    for (int t = 0; t < kTopFolders; ++t) {
        const fs::path top = base / "tree" / ("Album " + std::to_string(t));
        fs::create_directories(top);
        for (int f = 0; f < kFilesPerFolder; ++f)
            WriteFile(top / ("Picture number " + std::to_string(f) + ".jpg"), 4096 + 977 * ((files++) % 50), 'a');
        for (int s = 0; s < kSubFolders; ++s) {
            const fs::path sub = top / ("Event folder " + std::to_string(s));
            fs::create_directories(sub);
            for (int f = 0; f < kFilesPerFolder; ++f)
                WriteFile(sub / ("IMG_" + std::to_string(f) + ".JPG"), 4096 + 977 * ((files++) % 50), 'b');
        }
    }
    {
        std::ofstream(image, std::ios::binary).close();
        fs::resize_file(image, kImageBytes);
    }
    const std::string mkfs = Run("command -v mkfs.fat >/dev/null") == 0 ? "mkfs.fat" : "/sbin/mkfs.fat";
    if (Run(mkfs + " -F 32 " + Quote(image) + " >/dev/null") != 0 ||
        Run("cd " + Quote(base / "tree") + " && MTOOLS_SKIP_CHECK=1 mcopy -s -i " + Quote(image) + " ./* ::/") != 0) {
        std::cerr << "mkfs.fat or mcopy failed\n";
        std::exit(1);
    }
    fs::remove_all(base / "tree");
    std::ofstream(done) << files << '\n';
    return image;
}

// A sparse image with kManyDirectories directory clusters of 8 sectors from
// cluster 2 on, each naming its parent (cluster k / 2, the first ones the
// root), and no boot sector: the volume is rebuilt from the directories.
fs::path BuildManyDirectories() {
    const fs::path image = fs::temp_directory_path() / "vantorell-bench" / "deep-100k-dirs.img";
    fs::create_directories(image.parent_path());
    // Cluster k begins at sector 4,096 + 8k. Cluster 2 starts at sector 4,112 and cluster 100,001
    // at sector 804,104.
    const std::uint64_t cluster0 = 4096;
    // The image holds four spare clusters past the last one: (4,096 + 100,004 × 8) × 512 =
    // 411,713,536 bytes. Most of it stays a hole, since only one sector per cluster is written.
    const std::uint64_t bytes = (cluster0 + (kManyDirectories + 4) * 8) * 512;
    // trunc empties any file from an earlier run before resize_file sets its length, so this image
    // is rebuilt each time main runs.
    std::ofstream(image, std::ios::binary | std::ios::trunc).close();
    fs::resize_file(image, bytes);
    std::fstream io(image, std::ios::binary | std::ios::in | std::ios::out);
    std::vector<char> sector(512, 0);
    for (std::uint64_t k = 2; k < kManyDirectories + 2; ++k) {
        std::fill(sector.begin(), sector.end(), 0);
        // The "." entry at offset 0 and the ".." entry at offset 32 have 11-byte names padded with
        // spaces.
        std::fill(sector.begin(), sector.begin() + 11, ' ');
        std::fill(sector.begin() + 32, sector.begin() + 43, ' ');
        sector[0] = '.';
        sector[32] = '.';
        sector[33] = '.';
        // 0x10 is the FAT directory attribute, set on both entries.
        sector[11] = sector[43] = 0x10;
        // Clusters below 16 name the root with 0. From 16 on, the parent is k / 2: cluster 16
        // names 8, and cluster 100,001 names 50,000.
        const std::uint64_t parent = k < 16 ? 0 : k / 2;
        // FAT splits the cluster number into a high word at offset 20 and a low word at 26, each
        // little-endian. For k = 70,000 (0x11170), this puts 0x70, 0x11 at 26 and 0x01, 0x00 at
        // 20.
        sector[20] = static_cast<char>(k >> 16);
        sector[21] = static_cast<char>(k >> 24);
        sector[26] = static_cast<char>(k);
        sector[27] = static_cast<char>(k >> 8);
        // The same layout, shifted by 32 bytes, stores the parent in the ".." entry.
        sector[52] = static_cast<char>(parent >> 16);
        sector[53] = static_cast<char>(parent >> 24);
        sector[58] = static_cast<char>(parent);
        sector[59] = static_cast<char>(parent >> 8);
        // Only the first sector of each cluster is written; the other seven stay zero.
        io.seekp(static_cast<std::streamoff>((cluster0 + k * 8) * 512));
        io.write(sector.data(), 512);
    }
    return image;
}

// CPU time (user and system) of this process, or of its finished children.
double CpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    // Seconds and microseconds of user and system time are added separately. For example, 1 s
    // 600,000 µs plus 0 s 500,000 µs gives 2.1 s.
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
// These hold the mean processor seconds per iteration, which main prints beside the wall-clock
// times.
double gCatCpu = 0;
double gScanCpu = 0;
double gDeepCpu = 0;

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Attach(AppState& app, const fs::path& image) {
    DeviceEntry entry;
    entry.systemPath = PhysicalDrivePath(0);
    entry.linuxPath = image.string();
    app.deviceMap.add(entry);
    app.devicePath = entry.systemPath;
    app.target.fsName = "FAT32";
    app.target.modeName = kDeepSearchModeName;
    app.target.startSector = 0;
    // This is the last sector of the image: 2 GiB is 4,194,304 sectors, so it is 4,194,303.
    app.target.endSector = fs::file_size(image) / 512 - 1;
}

void BM_Cat(benchmark::State& state) {
    double total = 0;
    // cat runs as a child of std::system, so its processor time is counted under RUSAGE_CHILDREN.
    // The difference between before and after the loop is the children's time during it.
    const double cpu = CpuSeconds(RUSAGE_CHILDREN);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        Run("cat " + Quote(gImage) + " > /dev/null");
        total += Seconds(start);
    }
    gCatSeconds = total / static_cast<double>(state.iterations());
    gCatCpu = (CpuSeconds(RUSAGE_CHILDREN) - cpu) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageBytes));
}

void BM_DeepRangeScan(benchmark::State& state) {
    double total = 0;
    for (auto _ : state) {
        AppState app;
        Attach(app, gImage);
        NullProgress progress;
        const double cpu = CpuSeconds(RUSAGE_SELF);
        const auto start = std::chrono::steady_clock::now();
        // Timing the range scan alone, without building a tree, gives the baseline that the whole
        // Deep Search is compared against.
        ScanFatRange(app, progress);
        total += Seconds(start);
        // Each iteration's own processor time is added here, and the mean is taken after the loop.
        gScanCpu += CpuSeconds(RUSAGE_SELF) - cpu;
    }
    gScanSeconds = total / static_cast<double>(state.iterations());
    gScanCpu /= static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageBytes));
}

void BM_DeepSearch(benchmark::State& state) {
    double total = 0;
    for (auto _ : state) {
        AppState app;
        Attach(app, gImage);
        ResultTree tree;
        NullProgress progress;
        ScriptedPrompt prompt;
        const double cpu = CpuSeconds(RUSAGE_SELF);
        const auto start = std::chrono::steady_clock::now();
        // Each iteration gets a new AppState and tree, so both runs search from scratch. gFolders
        // keeps the count from the last run.
        RunDeepSearch(app, tree, progress, prompt, {});
        total += Seconds(start);
        gDeepCpu += CpuSeconds(RUSAGE_SELF) - cpu;
        gFolders = tree.folderCount();
    }
    gDeepSeconds = total / static_cast<double>(state.iterations());
    gDeepCpu /= static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageBytes));
    state.counters["folders"] = static_cast<double>(gFolders);
}

// The same image with no file system named: FAT, exFAT and NTFS traces
// looked for in the one read.
void BM_DeepSearchAllFileSystems(benchmark::State& state) {
    double total = 0;
    for (auto _ : state) {
        AppState app;
        Attach(app, gImage);
        // kAllFileSystems replaces the FAT32 name that Attach set.
        app.target.fsName = kAllFileSystems;
        ResultTree tree;
        NullProgress progress;
        ScriptedPrompt prompt;
        const auto start = std::chrono::steady_clock::now();
        RunDeepSearch(app, tree, progress, prompt, {});
        total += Seconds(start);
        gAllFolders = tree.folderCount();
    }
    gAllSeconds = total / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageBytes));
    state.counters["folders"] = static_cast<double>(gAllFolders);
}

void BM_DeepSearch100kDirectories(benchmark::State& state) {
    double total = 0;
    for (auto _ : state) {
        AppState app;
        Attach(app, gManyImage);
        ResultTree tree;
        NullProgress progress;
        ScriptedPrompt prompt;
        const auto start = std::chrono::steady_clock::now();
        // This runs once, on the sparse image built by BuildManyDirectories. main prints its time
        // and folder count.
        RunDeepSearch(app, tree, progress, prompt, {});
        total += Seconds(start);
        gManyFolders = tree.folderCount();
    }
    gManySeconds = total / static_cast<double>(state.iterations());
    state.counters["folders"] = static_cast<double>(gManyFolders);
}

}  // namespace

BENCHMARK(BM_Cat)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_DeepRangeScan)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
// The whole Deep Search runs two iterations, while cat and the range scan run three.
BENCHMARK(BM_DeepSearch)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_DeepSearchAllFileSystems)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_DeepSearch100kDirectories)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

int main(int argc, char** argv) {
    gImage = BuildImage();
    // The sparse image is built before warming, but only the FAT32 image is read into the page
    // cache here.
    gManyImage = BuildManyDirectories();
    Run("cat " + Quote(gImage) + " > /dev/null");  // into the page cache
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double mib = static_cast<double>(kImageBytes) / 1048576.0;
    const double catRate = mib / gCatSeconds;
    const double scanRate = mib / gScanSeconds;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("cat:              %8.1f MiB/s (%.3f s)\n", catRate, gCatSeconds);
    std::printf("Deep range scan:  %8.1f MiB/s (%.3f s)\n", scanRate, gScanSeconds);
    std::printf("Deep Search:      %.3f s (%llu folders in the tree)\n", gDeepSeconds,
                static_cast<unsigned long long>(gFolders));
    std::printf("ratio range scan / cat: %.2f (goal >= 0.80)\n", scanRate / catRate);
    // Both figures are times, so the ratio is Deep Search time over range-scan time. For example,
    // 1.2 s against 1.0 s gives 1.20.
    std::printf("ratio Deep Search / range scan time: %.2f (goal <= 1.50)\n", gDeepSeconds / gScanSeconds);
    // On a busy machine the wall-clock figures wait for the processor; the
    // processor time (user and system) of each is steadier.
    std::printf("processor time: cat %.3f s, range scan %.3f s, Deep Search %.3f s\n", gCatCpu, gScanCpu, gDeepCpu);
    std::printf("processor-time ratio Deep Search / range scan: %.2f (goal <= 1.50)\n", gDeepCpu / gScanCpu);
    // gAllSeconds / gCatSeconds is also a ratio of times, so values below the goal are better.
    std::printf("Deep Search of every file system: %.3f s (%llu folders); ratio to cat: %.2f (goal <= 1.50)\n",
                gAllSeconds, static_cast<unsigned long long>(gAllFolders), gAllSeconds / gCatSeconds);
    std::printf("100,000 directory clusters: %.3f s, %llu folders in the tree\n", gManySeconds,
                static_cast<unsigned long long>(gManyFolders));
    // ru_maxrss covers the whole process, so this figure is the peak over all benchmarks,
    // including the 100,000-directory run.
    std::printf("peak resident memory: %.1f MiB (goal < 512 MiB)\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
    return 0;
}
