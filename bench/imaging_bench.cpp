// Imaging an intact image file against `dd bs=1M` and against GNU ddrescue
// copying the same file, in the same run, each into a fresh file on the same
// folder, the source read from the page cache every time (it is read once
// before the first copy). VANTORELL_BENCH_IMAGE_MIB sets the size (default
// 1024). Prints each time and the ratios dd time / imaging time (goal at
// least 0.8) and ddrescue time / imaging time (goal at least 1.0). Each copy
// is timed three times, the three tools taking turns; the best time counts.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

double Seconds(const std::function<bool()>& copy, const fs::path& source, const fs::path& out) {
    fs::remove(out);
    fs::remove(out.string() + ".map");
    ::sync();
    // Every tool starts with the source in the page cache, as far as memory
    // allows, whatever the one before it left there.
    std::system(("cat " + Quote(source.string()) + " > /dev/null").c_str());
    const auto start = std::chrono::steady_clock::now();
    if (!copy()) return -1;
    ::sync();  // the copy is on the disk, for every tool alike
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
    // The three take turns, so a busy machine slows each alike.
    double best[3] = {1e30, 1e30, 1e30};
    for (int round = 0; round < 3; ++round) {
        best[0] = std::min(best[0], Seconds(ours, source, out));
        best[1] = std::min(best[1], Seconds(dd, source, out));
        if (haveDdrescue) best[2] = std::min(best[2], Seconds(ddrescue, source, out));
    }
    const double oursSeconds = best[0];
    const double ddSeconds = best[1];
    const double ddrescueSeconds = haveDdrescue ? best[2] : -1;
    const double mibs = static_cast<double>(mib);
    std::printf("Imaging an intact %llu MiB image file (best of 3, page-cached source, synced output)\n",
                static_cast<unsigned long long>(mib));
    std::printf("  vantorell image : %7.3f s  %8.1f MiB/s\n", oursSeconds, mibs / oursSeconds);
    std::printf("  dd bs=1M        : %7.3f s  %8.1f MiB/s\n", ddSeconds, mibs / ddSeconds);
    if (ddrescueSeconds > 0)
        std::printf("  ddrescue        : %7.3f s  %8.1f MiB/s\n", ddrescueSeconds, mibs / ddrescueSeconds);
    else std::printf("  ddrescue        : not installed (apt-get install gddrescue)\n");
    std::printf("  speed against dd       : %.2fx (goal >= 0.80)\n", ddSeconds / oursSeconds);
    if (ddrescueSeconds > 0) std::printf("  speed against ddrescue : %.2fx (goal >= 1.00)\n", ddrescueSeconds / oursSeconds);
    fs::remove_all(dir);
    return oursSeconds > 0 ? 0 : 1;
}
