// Imaging an intact image file against `dd bs=1M` and against GNU ddrescue
// copying the same file, in the same run, each into a fresh file on the same
// folder, the source read from the page cache every time (it is read once
// before every copy) and the copy counted until it is on the disk (sync).
// VANTORELL_BENCH_IMAGE_MIB sets the size (default 1024),
// VANTORELL_BENCH_ROUNDS the number of rounds (default 5). In every round each
// tool copies once, in an order that turns from round to round, so that a
// busy machine slows each alike; the medians count. Prints each tool's
// median, fastest and slowest time and the ratios of the medians: dd time /
// imaging time (goal at least 0.8) and ddrescue time / imaging time (goal at
// least 1.0).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <random>
#include <string>

#include <unistd.h>

#include "storage/DiskImager.h"
#include "storage/SectorSource.h"

namespace fs = std::filesystem;
using namespace vantorell;

namespace {

std::string Quote(const std::string& text) { return "'" + text + "'"; }

bool Have(const char* program) {
    std::string command = "command -v ";
    command += program;
    command += " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

struct Timing {
    double total = -1;  // until the copy is on the disk
    double copy = 0;    // until the tool ended (the rest is the sync after it)
};

Timing Seconds(const std::function<bool()>& copy, const fs::path& source, const fs::path& out) {
    fs::remove(out);
    fs::remove(out.string() + ".map");
    ::sync();
    // Every tool starts with the source in the page cache, as far as memory
    // allows, whatever the one before it left there.
    std::system(("cat " + Quote(source.string()) + " > /dev/null").c_str());
    const auto start = std::chrono::steady_clock::now();
    if (!copy()) return {};
    const auto copied = std::chrono::steady_clock::now();
    ::sync();  // the copy is on the disk, for every tool alike
    const auto end = std::chrono::steady_clock::now();
    return {std::chrono::duration<double>(end - start).count(), std::chrono::duration<double>(copied - start).count()};
}

}  // namespace

int main() {
    const char* mibText = std::getenv("VANTORELL_BENCH_IMAGE_MIB");
    const std::uint64_t mib = mibText ? std::strtoull(mibText, nullptr, 10) : 1024;
    const fs::path dir = fs::temp_directory_path() / ("vantorell-imaging-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path source = dir / "card.raw";
    {
        // A card's worth of photos and videos: bytes that do not compress,
        // with no empty stretches (an intact, full card).
        std::mt19937_64 random(7);
        std::vector<std::uint64_t> block((1 << 20) / 8);
        std::ofstream out(source, std::ios::binary);
        for (std::uint64_t i = 0; i < mib; ++i) {
            for (auto& word : block) word = random();
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
        }
    }

    const fs::path out = dir / "copy.img";
    const std::function<bool()> ours = [&] {
        auto file = FileSectorSource::Open(source.string());
        if (!file) return false;
        auto outcome = ImageDisk(**file, out.string(), out.string() + ".map", {}, {});
        return outcome && outcome->end == ImagingEnd::Finished && outcome->unreadable.empty();
    };
    const std::function<bool()> dd = [&] {
        return std::system(("dd if=" + Quote(source.string()) + " of=" + Quote(out.string()) + " bs=1M status=none")
                               .c_str()) == 0;
    };
    const std::function<bool()> ddrescue = [&] {
        return std::system(("ddrescue -q " + Quote(source.string()) + " " + Quote(out.string()) + " " +
                            Quote(out.string() + ".map"))
                               .c_str()) == 0;
    };
    const bool haveDdrescue = Have("ddrescue");
    const char* roundsText = std::getenv("VANTORELL_BENCH_ROUNDS");
    const int rounds = std::max(1, roundsText ? std::atoi(roundsText) : 5);
    struct Tool {
        const char* name;
        const std::function<bool()>* copy;
        std::vector<double> seconds;
        std::vector<double> copySeconds;
    };
    std::vector<Tool> tools = {{"vantorell image", &ours, {}, {}}, {"dd bs=1M", &dd, {}, {}}};
    if (haveDdrescue) tools.push_back({"ddrescue", &ddrescue, {}, {}});
    for (int round = 0; round < rounds; ++round)
        for (std::size_t turn = 0; turn < tools.size(); ++turn) {
            Tool& tool = tools[(turn + static_cast<std::size_t>(round)) % tools.size()];
            const Timing timing = Seconds(*tool.copy, source, out);
            if (timing.total < 0) {
                std::fprintf(stderr, "%s failed\n", tool.name);
                fs::remove_all(dir);
                return 1;
            }
            tool.seconds.push_back(timing.total);
            tool.copySeconds.push_back(timing.copy);
        }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        const std::size_t n = values.size();
        return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    };
    const double mibs = static_cast<double>(mib);
    std::printf("Imaging an intact %llu MiB image file (median of %d alternating rounds, page-cached source, "
                "synced output)\n",
                static_cast<unsigned long long>(mib), rounds);
    for (const Tool& tool : tools) {
        const double m = median(tool.seconds);
        std::printf("  %-16s: %7.3f s  %8.1f MiB/s  (fastest %.3f s, slowest %.3f s; until the tool ended %.3f s)\n",
                    tool.name, m, mibs / m, *std::min_element(tool.seconds.begin(), tool.seconds.end()),
                    *std::max_element(tool.seconds.begin(), tool.seconds.end()), median(tool.copySeconds));
    }
    if (!haveDdrescue) std::printf("  ddrescue        : not installed (apt-get install gddrescue)\n");
    const double oursSeconds = median(tools[0].seconds);
    std::printf("  speed against dd       : %.2fx (goal >= 0.80)\n", median(tools[1].seconds) / oursSeconds);
    if (haveDdrescue)
        std::printf("  speed against ddrescue : %.2fx (goal >= 1.00)\n", median(tools[2].seconds) / oursSeconds);
    fs::remove_all(dir);
    return 0;
}
