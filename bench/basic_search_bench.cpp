// Basic Search throughput against `cat image > /dev/null` over a 2 GiB FAT32
// image with about 2,000 folders and 20,000 files, both from the page cache.
// Prints both throughputs, their ratio (goal: at least 0.7) and the peak
// resident memory (goal: under 256 MiB).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "VolumeScanTiming.h"

namespace fs = std::filesystem;
using namespace vantorell;
using bench::Quote;

namespace {

// 2 << 30 is 2 GiB, or 2,147,483,648 bytes. main divides it by 1,048,576 to get 2,048 MiB for the
// rates. BM_BasicSearch divides it by 512 and passes 4,194,304 as the end sector.
constexpr std::uint64_t kImageBytes = 2ull << 30;
constexpr int kTopFolders = 50;
constexpr int kSubFolders = 39;  // 50 + 50 * 39 = 2,000 folders
// With 10 files in each of the 2,000 folders, BuildImage writes 20,000 files in all.
constexpr int kFilesPerFolder = 10;

// main sets this once before any benchmark runs. The benchmark functions then store their means
// and counts in the globals below, and main prints them after Shutdown.
fs::path gImage;
double gCatSeconds = 0;
double gScanSeconds = 0;
std::uint64_t gFolders = 0;

int Run(const std::string& command) { return std::system(command.c_str()); }

void WriteFile(const fs::path& file, std::size_t bytes, char fill) {
    std::ofstream out(file, std::ios::binary);
    const std::string data(bytes, fill);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Builds the image once and keeps it in the temporary folder for later runs.
fs::path BuildImage() {
    const fs::path base = fs::temp_directory_path() / "vantorell-bench";
    const fs::path image = base / "fat32-2g.img";
    const fs::path done = base / "fat32-2g.done";
    // The done marker is written only after mkfs.fat and mcopy succeed, so an image left by an
    // interrupted build is never reused.
    if (fs::exists(done) && fs::exists(image)) return image;
    fs::remove_all(base);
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
        // resize_file gives the empty file its full 2 GiB length before mkfs.fat formats it.
        fs::resize_file(image, kImageBytes);
    }
    const std::string mkfs = Run("command -v mkfs.fat >/dev/null") == 0 ? "mkfs.fat" : "/sbin/mkfs.fat";
    // mcopy -s copies the folders recursively into the root of the image. A failure of either tool
    // ends the program, since no benchmark can run without the image.
    if (Run(mkfs + " -F 32 " + Quote(image) + " >/dev/null") != 0 ||
        Run("cd " + Quote(base / "tree") + " && MTOOLS_SKIP_CHECK=1 mcopy -s -i " + Quote(image) + " ./* ::/") != 0) {
        std::cerr << "mkfs.fat or mcopy failed\n";
        std::exit(1);
    }
    fs::remove_all(base / "tree");
    std::ofstream(done) << files << '\n';
    return image;
}

void BM_Cat(benchmark::State& state) {
    double total = 0;
    for (auto _ : state) {
        const double seconds = bench::CatSeconds(gImage);
        if (seconds < 0) state.SkipWithError("cat failed");
        total += seconds;
    }
    // This is the mean over the three iterations set at registration. main uses the value left by
    // the last run.
    gCatSeconds = total / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageBytes));
}

void BM_BasicSearch(benchmark::State& state) {
    double total = 0;
    for (auto _ : state) {
        // Each call builds a fresh AppState and tree, so every iteration scans from scratch.
        // gFolders keeps the count from the last one.
        total += bench::BasicSearchSeconds(gImage, "FAT32", kImageBytes / 512, gFolders);
    }
    gScanSeconds = total / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageBytes));
    state.counters["folders"] = static_cast<double>(gFolders);
}

}  // namespace

BENCHMARK(BM_Cat)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BasicSearch)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char** argv) {
    gImage = BuildImage();
    // Reading the image once beforehand puts it in the page cache, so even the first timed cat and
    // scan read from memory.
    Run("cat " + Quote(gImage) + " > /dev/null");  // into the page cache
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double mib = static_cast<double>(kImageBytes) / 1048576.0;
    // 2,048 MiB divided by the seconds gives MiB/s. For example, 0.8 s gives 2,560 MiB/s.
    const double catRate = mib / gCatSeconds;
    const double scanRate = mib / gScanSeconds;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("cat:          %8.1f MiB/s (%.3f s)\n", catRate, gCatSeconds);
    std::printf("Basic Search: %8.1f MiB/s (%.3f s, %llu folders in the tree)\n", scanRate, gScanSeconds,
                static_cast<unsigned long long>(gFolders));
    std::printf("ratio Basic Search / cat: %.2f (goal >= 0.70)\n", scanRate / catRate);
    // On Linux ru_maxrss is in kilobytes, so dividing by 1024 gives MiB. It is the peak of the
    // whole process across both benchmarks.
    std::printf("peak resident memory: %.1f MiB (goal < 256 MiB)\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
    return 0;
}
