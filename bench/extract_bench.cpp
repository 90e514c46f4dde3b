// Saving every file of a FAT32 image against `cp -r` of the same files
// (written out once by mcopy -s), into fresh folders, in the same run.
// VANTORELL_BENCH_IMAGE_MIB sets the image size (default 256; the full
// measurement uses 2048). Prints the ratio cp time / save time: 1.0 means as
// fast as cp, the goal is at least 0.5.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <unistd.h>

#include "app/AppState.h"
#include "common/Progress.h"
#include "common/Prompt.h"
#include "fsrecovery/BasicSearch.h"
#include "fsrecovery/ResultTree.h"
#include "output/OutputFile.h"
#include "output/SaveJob.h"
#include "output/TreeChecks.h"

namespace fs = std::filesystem;
using namespace vantorell;

namespace {

// Wraps the text in single quotes for the shell commands built below.
std::string Quote(const std::string& text) { return "'" + text + "'"; }

// Returns std::system's raw status; callers only compare it with 0.
int Run(const std::string& command) { return std::system(command.c_str()); }

// Built once per process through Shared(). It holds an image filled by mcopy and the reference
// copy of its files, which both benchmarks use.
struct Fixture {
    fs::path dir;
    fs::path image;
    fs::path reference;  // the files as mcopy wrote them out
    std::uint64_t bytes = 0;
    bool ready = false;

    Fixture() {
        const char* mibText = std::getenv("VANTORELL_BENCH_IMAGE_MIB");
        const std::uint64_t mib = mibText ? std::strtoull(mibText, nullptr, 10) : 256;
        // The pid in the folder name keeps runs that happen at the same time apart. The destructor
        // removes the whole folder.
        dir = fs::temp_directory_path() / ("vantorell-extract-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir / "source");
        image = dir / "card.img";
        reference = dir / "reference";
        // Files of 4 KiB to 8 MiB, filling about 80 % of the volume.
        std::mt19937_64 random(42);
        // 80 % of the volume. With the default 256 MiB: 268,435,456 × 8 / 10 = 214,748,364 bytes.
        const std::uint64_t target = mib * 1024 * 1024 * 8 / 10;
        std::vector<char> block(1 << 20);
        for (auto& c : block) c = static_cast<char>(random());
        int n = 0;
        while (bytes < target) {
            // 4096 << (0 to 11) gives 4 KiB to 8 MiB. The last file is cut to what remains, so
            // `bytes` ends exactly at target.
            const std::uint64_t size = std::min<std::uint64_t>(target - bytes, 4096ull << (random() % 12));
            // Fifty files per folder: F0 to F49 go to DIR0, F50 to DIR1.
            const fs::path folder = dir / "source" / ("DIR" + std::to_string(n / 50));
            fs::create_directories(folder);
            std::ofstream out(folder / ("F" + std::to_string(n) + ".BIN"), std::ios::binary);
            for (std::uint64_t left = size; left > 0;) {
                const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
                // A chunk longer than 64 bytes is written as take - 64 bytes starting at offset n
                // % 64, then the block's first 64 bytes, so it still totals take bytes. Files with
                // a different n % 64 therefore differ. Chunks of 64 bytes or fewer are written
                // from the offset alone.
                out.write(block.data() + (n % 64), static_cast<std::streamsize>(take - (take > 64 ? 64 : 0)));
                if (take > 64) out.write(block.data(), 64);
                left -= take;
            }
            bytes += size;
            ++n;
        }
        const std::string img = Quote(image.string());
        // The steps run in order and stop at the first failure, and ready is true only if every
        // step succeeds. The reference is mcopy's own extraction from the image, so cp copies the
        // files the image holds.
        ready = Run("truncate -s " + std::to_string(mib) + "M " + img) == 0 &&
                Run("mkfs.fat -F 32 " + img + " >/dev/null 2>&1") == 0 &&
                Run("cd " + Quote((dir / "source").string()) + " && MTOOLS_SKIP_CHECK=1 mcopy -s -i " + img +
                    " * ::/ >/dev/null 2>&1") == 0 &&
                fs::create_directories(reference) &&
                Run("MTOOLS_SKIP_CHECK=1 mcopy -s -n -i " + img + " '::*' " + Quote(reference.string()) +
                    " >/dev/null 2>&1") == 0;
        // The source is removed whatever the outcome, leaving only the image and the reference.
        fs::remove_all(dir / "source");
    }
    ~Fixture() { fs::remove_all(dir); }
};

// A static local: the fixture is built on first use, by whichever benchmark runs first, and
// removed when the program exits.
Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

// Sums over all iterations. Both benchmarks run 3 iterations, so the ratio of the sums is the
// ratio of the means.
double gCopySeconds = 0, gSaveSeconds = 0;

void BM_CpRecursive(benchmark::State& state) {
    Fixture& fixture = Shared();
    if (!fixture.ready) {
        state.SkipWithError("the fixture could not be built (mkfs.fat, mtools)");
        return;
    }
    int round = 0;
    for (auto _ : state) {
        // A fresh folder each round, so cp never copies into an existing one.
        const fs::path out = fixture.dir / ("cp" + std::to_string(round++));
        const auto start = std::chrono::steady_clock::now();
        Run("cp -r " + Quote(fixture.reference.string()) + " " + Quote(out.string()));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // With UseManualTime only this interval counts, so the removal below is not measured.
        state.SetIterationTime(seconds);
        gCopySeconds += seconds;
        fs::remove_all(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture.bytes));
}

void BM_SaveAll(benchmark::State& state) {
    Fixture& fixture = Shared();
    if (!fixture.ready) {
        state.SkipWithError("the fixture could not be built (mkfs.fat, mtools)");
        return;
    }
    AppState app;
    DeviceEntry entry;
    entry.systemPath = LogicalDrivePath('D');
    entry.linuxPath = fixture.image.string();
    app.deviceMap.add(entry);
    app.devicePath = entry.systemPath;
    // With 256 MiB this gives 524,288 sectors, and the target runs up to sector 524,287.
    const std::uint64_t sectors = fs::file_size(fixture.image) / 512;
    app.target.fsName = "FAT32";
    app.target.modeName = "Basic Search";
    app.target.endSector = sectors - 1;
    app.target.itemEnd = sectors - 1;
    ResultTree tree;
    ScriptedPrompt prompt;
    NullProgress progress;
    // The scan runs once, outside the loop; only planning and saving are timed.
    RunBasicSearch(app, tree, progress, prompt, {});
    // One toggle before the loop, so every round plans from the same checked tree.
    ToggleCheck(tree, tree.firstItem());
    const SourceGuard guard(app.deviceMap);
    int round = 0;
    for (auto _ : state) {
        const fs::path out = fixture.dir / ("save" + std::to_string(round++));
        const auto start = std::chrono::steady_clock::now();
        // Listing the folders is part of the save, as for the user.
        const SavePlan plan = PlanTreeSave(app, tree, out.string());
        SaveJobState job;
        // A fresh SaveJobState each round, so no round inherits the previous one's job state.
        const SaveSummary summary = RunSaveJob(app, job, prompt, nullptr, guard, plan);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        gSaveSeconds += seconds;
        if (summary.filesFailed) state.SkipWithError("files failed");
        fs::remove_all(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture.bytes));
}

BENCHMARK(BM_CpRecursive)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveAll)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Both stay 0 when the fixture could not be built, and then no ratio is printed.
    if (gCopySeconds > 0 && gSaveSeconds > 0)
        std::printf("save-all speed relative to cp -r: %.2f (goal: at least 0.50)\n", gCopySeconds / gSaveSeconds);
    return 0;
}
