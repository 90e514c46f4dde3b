// Basic Search of exFAT against `cat image > /dev/null` over a 2 GiB exFAT
// card with 2,000 folders and 20,000 files (32 KiB clusters, some files
// chained through the FAT, some deleted), both from the page cache. Prints
// both throughputs, their ratio (goal: at least 0.8) and the peak resident
// memory of the scan (goal: under 256 MiB).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "VolumeScanTiming.h"
#include "support/ExfatImageBuilder.h"

namespace fs = std::filesystem;
using namespace vantorell;
using bench::Quote;

namespace {

constexpr std::uint64_t kImageBytes = 2ull << 30;
constexpr int kTopFolders = 50;
constexpr int kSubFolders = 39;  // 50 + 50 * 39 = 2,000 folders
constexpr int kFilesPerFolder = 10;

fs::path gImage;
double gCatSeconds = 0;
double gScanSeconds = 0;
std::uint64_t gFolders = 0;

// `files` is shared by every call, so the patterns below run across the whole card and do not
// restart in each folder. Sizes cycle through 50 values, from 4096 up to 4096 + 977 × 49 = 51,969
// bytes. Three files in four get noFatChain. Every 25th file (0, 25, 50, ...) is deleted, 800 of
// the 20,000 in all. Each file is filled with one letter, 'a' + files % 26.
void Fill(test::ExfatImageBuilder& card, std::uint32_t folder, const std::string& prefix, int& files) {
    for (int f = 0; f < kFilesPerFolder; ++f, ++files) {
        const std::size_t size = 4096 + 977 * static_cast<std::size_t>(files % 50);
        test::ExfatImageBuilder::FileOptions options;
        options.noFatChain = files % 4 != 0;
        options.deleted = files % 25 == 0;
        card.addFile(folder, prefix + std::to_string(f) + ".jpg", std::vector<std::uint8_t>(size, 'a' + files % 26),
                     options);
    }
}

// Built once, in a child process (its memory is not the scan's), and kept in
// the temporary folder for later runs.
fs::path BuildImage() {
    const fs::path base = fs::temp_directory_path() / "vantorell-bench";
    const fs::path image = base / "exfat-2g.img";
    const fs::path done = base / "exfat-2g.done";
    // Both must exist. The marker is written only after writeTo returns, so a build that was cut
    // short is done again.
    if (fs::exists(done) && fs::exists(image)) return image;
    fs::create_directories(base);
    std::cerr << "Building the 2 GiB exFAT image (once)...\n";
    const pid_t child = ::fork();
    if (child == 0) {
        test::ExfatImageBuilder card(kImageBytes / 512, 64);
        int files = 0;
        for (int t = 0; t < kTopFolders; ++t) {
            const std::uint32_t top = card.addFolder(card.root(), "Album " + std::to_string(t));
            Fill(card, top, "Picture number ", files);
            for (int s = 0; s < kSubFolders; ++s) {
                const std::uint32_t sub = card.addFolder(top, "Event folder " + std::to_string(s));
                Fill(card, sub, "IMG_", files);
            }
        }
        card.writeTo(image);
        std::ofstream(done) << files << '\n';
        // _Exit ends the child without running atexit handlers or static destructors. The marker's
        // ofstream is a temporary, so it is closed and flushed before this line.
        std::_Exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Only the marker is checked, not the child's exit status. The marker holds the file count,
    // 20,000.
    if (!fs::exists(done)) {
        std::cerr << "building the exFAT image failed\n";
        std::exit(1);
    }
    return image;
}

void BM_Cat(benchmark::State& state) {
    double total = 0;
    for (auto _ : state) {
        const double seconds = bench::CatSeconds(gImage);
        if (seconds < 0) state.SkipWithError("cat failed");
        total += seconds;
    }
    // Mean seconds per iteration, read by main after the runs. With Iterations(3) it is the sum of
    // three runs divided by 3.
    gCatSeconds = total / static_cast<double>(state.iterations());
    // Reports 3 × 2 GiB, so the library's bytes per second matches the rate main prints.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageBytes));
}

void BM_ExfatBasicSearch(benchmark::State& state) {
    double total = 0;
    for (auto _ : state) {
        // kImageBytes / 512 - 1 = 4,194,303, the card's last sector, so the scan covers the whole
        // card.
        total += bench::BasicSearchSeconds(gImage, "exFAT", kImageBytes / 512 - 1, gFolders);
    }
    gScanSeconds = total / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageBytes));
    // gFolders is reported as the folders counter once the loop ends.
    state.counters["folders"] = static_cast<double>(gFolders);
}

}  // namespace

BENCHMARK(BM_Cat)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ExfatBasicSearch)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char** argv) {
    gImage = BuildImage();
    // One full read before any benchmark, so that cat and the scan both start from the page cache.
    // A failing cat ends the program with 1.
    if (std::system(("cat " + Quote(gImage) + " > /dev/null").c_str()) != 0) return 1;  // into the page cache
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double mib = static_cast<double>(kImageBytes) / 1048576.0;
    const double catRate = mib / gCatSeconds;
    const double scanRate = mib / gScanSeconds;
    rusage usage{};
    // RUSAGE_SELF covers this process only, not the child that built the image. On Linux ru_maxrss
    // is in KiB, hence the division by 1024 below.
    getrusage(RUSAGE_SELF, &usage);
    std::printf("cat:                %8.1f MiB/s (%.3f s)\n", catRate, gCatSeconds);
    std::printf("exFAT Basic Search: %8.1f MiB/s (%.3f s, %llu folders in the tree)\n", scanRate, gScanSeconds,
                static_cast<unsigned long long>(gFolders));
    // This equals gCatSeconds / gScanSeconds, since both rates divide the same 2048 MiB.
    std::printf("ratio Basic Search / cat: %.2f (goal >= 0.80)\n", scanRate / catRate);
    std::printf("peak resident memory: %.1f MiB (goal < 256 MiB)\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
    return 0;
}
