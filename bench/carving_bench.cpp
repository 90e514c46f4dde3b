// Throughput of one General pass of Photo Search against reading the image
// with cat, on (a) an image of random bytes and (b) a card image full of real
// JPEG and PNG pictures and a few MP4 files. foremost and PhotoRec are run on
// (b) when installed. (c) Photo Search with its default passes (General and
// Thorough) on an empty card against cat of the same image: the Thorough
// pass reads again only where it has something to do. Figures are medians
// of five runs.
//
// VANTORELL_BENCH_BYTES sets the image size (default 256 MiB; the figures of
// the product goals were taken at 2 GiB), VANTORELL_BENCH_DIR the scratch folder.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "app/AppState.h"
#include "carving/CarvingWorker.h"
#include "carving/DefinitionFile.h"
#include "common/Crc32.h"
#include "common/Progress.h"
#include "common/Prompt.h"

namespace fs = std::filesystem;
using namespace vantorell;

namespace {

struct Settings {
    // The default is 256 MiB, unless VANTORELL_BENCH_BYTES overrides it.
    std::uint64_t bytes = 256ull << 20;
    fs::path dir;
};

Settings& Config() {
    static Settings settings = [] {
        Settings s;
        if (const char* v = std::getenv("VANTORELL_BENCH_BYTES")) s.bytes = std::strtoull(v, nullptr, 10);
        // This rounds the size down to whole 512-byte sectors and raises it to at least 16 MiB.
        // For example, 1,000 bytes becomes 16 MiB, and 300,000,000 becomes 299,999,744.
        s.bytes = std::max<std::uint64_t>(s.bytes / 512 * 512, 16ull << 20);
        const char* d = std::getenv("VANTORELL_BENCH_DIR");
        // The process id in the folder name gives each run its own scratch folder, which main
        // removes at the end.
        s.dir = fs::path(d ? d : fs::temp_directory_path().string()) / ("vantorell-bench-" + std::to_string(getpid()));
        fs::create_directories(s.dir);
        return s;
    }();
    return settings;
}

// Every run's time, per benchmark.
std::map<std::string, std::vector<double>>& Samples() {
    // Samples are keyed by the name each benchmark passes to Report, and these keys match the ones
    // PrintRatios looks up.
    static std::map<std::string, std::vector<double>> samples;
    return samples;
}

// The median time of each benchmark.
std::map<std::string, double> Seconds() {
    std::map<std::string, double> medians;
    // The pair is taken by value, so sorting reorders a copy and leaves the recorded samples in
    // run order.
    for (auto [key, times] : Samples()) {
        std::sort(times.begin(), times.end());
        const std::size_t n = times.size();
        // With the five repetitions set in main, n is 5 and the median is times[2]. With four
        // samples it would be the mean of times[1] and times[2].
        medians[key] = n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    }
    return medians;
}

int Sh(const std::string& command) { return std::system(command.c_str()); }

bool Have(const std::string& tool) {
    // This looks on PATH first, then for an executable of that name in /usr/sbin.
    return Sh("command -v " + tool + " >/dev/null 2>&1 || test -x /usr/sbin/" + tool) == 0;
}

// Single quotes keep a path with spaces together as one shell word.
std::string Q(const fs::path& p) {
    std::string s = p.string();
    s.insert(s.begin(), '\'');
    s.push_back('\'');
    return s;
}

void Fill(std::mt19937_64& random, std::vector<unsigned char>& buffer) {
    // Only whole 8-byte words are written. Every buffer filled in this file is a multiple of 8
    // bytes long, so all of it gets random bytes.
    for (std::size_t i = 0; i + 8 <= buffer.size(); i += 8) {
        const std::uint64_t v = random();
        std::memcpy(buffer.data() + i, &v, 8);
    }
}

fs::path RandomImage() {
    const fs::path image = Config().dir / "random.img";
    // The image is built once per scratch folder, and later benchmarks reuse the file. The fixed
    // seed makes its content the same on every build.
    if (fs::exists(image)) return image;
    std::ofstream out(image, std::ios::binary);
    std::mt19937_64 random(1);
    std::vector<unsigned char> buffer(1 << 20);
    for (std::uint64_t done = 0; done < Config().bytes; done += buffer.size()) {
        Fill(random, buffer);
        out.write(reinterpret_cast<const char*>(buffer.data()),
                  static_cast<std::streamsize>(std::min<std::uint64_t>(buffer.size(), Config().bytes - done)));
    }
    return image;
}

std::vector<unsigned char> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void PutBe32(std::vector<unsigned char>& out, std::uint32_t v) {
    // The value is pushed big-endian: 0x12345678 becomes 0x12, 0x34, 0x56, 0x78.
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<unsigned char>(v >> s));
}

void PngChunk(std::vector<unsigned char>& png, const char* type, const unsigned char* data, std::size_t size) {
    PutBe32(png, static_cast<std::uint32_t>(size));
    const std::size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data, data + size);
    // The CRC covers the type and data that start at `start`, not the length written before them,
    // as the PNG format requires.
    PutBe32(png, Crc32(png.data() + start, png.size() - start));
}

// Whole files, so that the pass writes (nearly) every byte of the card: JPEGs
// from cjpeg (else put together segment by segment), PNGs chunk by chunk.
std::vector<std::vector<unsigned char>> SamplePictures() {
    std::vector<std::vector<unsigned char>> pictures;
    std::mt19937_64 random(2);
    const fs::path dir = Config().dir;
    // There are six sizes, from 320 by 240 up to 1,120 by 840. Each gives one JPEG and one PNG, so
    // twelve pictures in all.
    for (int i = 0; i < 6; ++i) {
        const int w = 320 + 160 * i, h = 240 + 120 * i;
        const fs::path ppm = dir / "sample.ppm";
        {
            std::ofstream out(ppm, std::ios::binary);
            out << "P6\n" << w << ' ' << h << "\n255\n";
            std::vector<unsigned char> row(static_cast<std::size_t>(w) * 3);
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    row[static_cast<std::size_t>(x) * 3] = static_cast<unsigned char>(x + y);
                    // The random green channel makes the picture harder to compress, so the JPEG
                    // made from it comes out larger.
                    row[static_cast<std::size_t>(x) * 3 + 1] = static_cast<unsigned char>(random() & 0x3F);
                    row[static_cast<std::size_t>(x) * 3 + 2] = static_cast<unsigned char>(y * 3);
                }
                out.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size()));
            }
        }
        const fs::path jpg = dir / "sample.jpg";
        // The PPM written above is cjpeg's input. When cjpeg is missing or fails, a JPEG is
        // assembled by hand instead.
        if (Have("cjpeg") && Sh("cjpeg -quality 92 " + Q(ppm) + " > " + Q(jpg)) == 0) {
            pictures.push_back(ReadAll(jpg));
        } else {
            std::vector<unsigned char> jpeg = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
            jpeg.insert(jpeg.end(), 64, 1);
            jpeg.insert(jpeg.end(), {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00});
            // The body size grows with i, from 200,000 bytes for the first picture to 450,000 for
            // the sixth.
            std::vector<unsigned char> data(200000 + 50000 * static_cast<std::size_t>(i));
            Fill(random, data);
            // No byte of the random body may be 0xFF, the byte that starts every JPEG marker. That
            // way the closing two bytes form the first marker after the body.
            for (auto& b : data)
                if (b == 0xFF) b = 0xFE;
            jpeg.insert(jpeg.end(), data.begin(), data.end());
            jpeg.insert(jpeg.end(), {0xFF, 0xD9});
            pictures.push_back(jpeg);
        }
        std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
        std::vector<unsigned char> header;
        PutBe32(header, static_cast<std::uint32_t>(w));
        PutBe32(header, static_cast<std::uint32_t>(h));
        // The header is 13 bytes: width and height, then five one-byte fields.
        header.insert(header.end(), {8, 0, 0, 0, 0});
        PngChunk(png, "IHDR", header.data(), header.size());
        // The IDAT data is random rather than compressed. It runs from 150,000 bytes for i = 0 up
        // to 350,000 for i = 5.
        std::vector<unsigned char> data(150000 + 40000 * static_cast<std::size_t>(i));
        Fill(random, data);
        PngChunk(png, "IDAT", data.data(), data.size());
        PngChunk(png, "IEND", nullptr, 0);
        pictures.push_back(png);
    }
    return pictures;
}

// An empty card: zeros (written out, not a sparse file).
fs::path EmptyImage() {
    const fs::path image = Config().dir / "empty.img";
    if (fs::exists(image)) return image;
    std::ofstream out(image, std::ios::binary);
    const std::vector<char> zeros(1 << 20, 0);
    for (std::uint64_t done = 0; done < Config().bytes; done += zeros.size())
        out.write(zeros.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(zeros.size(), Config().bytes - done)));
    return image;
}

fs::path CardImage() {
    const fs::path image = Config().dir / "card.img";
    if (fs::exists(image)) return image;
    // The twelve pictures are made once, and the card repeats them in turn, chosen by count.
    const auto pictures = SamplePictures();
    std::ofstream out(image, std::ios::binary);
    std::mt19937_64 random(3);
    std::vector<unsigned char> gap(64 * 1024);
    std::uint64_t at = 0, count = 0;
    const std::uint64_t total = Config().bytes;
    auto put = [&](const unsigned char* data, std::uint64_t size) {
        // Clamping to the bytes still free keeps the image exactly `total` bytes long. The last
        // file is cut short when it does not fit.
        size = std::min(size, total - at);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        at += size;
    };
    auto align = [&] {
        static const std::vector<unsigned char> zeros(512, 0);
        // This pads to the next 512-byte sector boundary. For example, at offset 1,000 it writes
        // 24 zeros to reach 1,024.
        if (at % 512) put(zeros.data(), 512 - at % 512);
    };
    while (at < total) {
        // Files 999, 1,999 and so on are 8 MiB videos; all others are pictures.
        if (count % 1000 == 999) {  // now and then a video: an ftyp box, then media data
            std::vector<unsigned char> video(8 << 20);
            Fill(random, video);
            // ftyp, moov, then the media data to the end.
            const unsigned char boxes[] = {0, 0, 0, 0x10, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 2, 0,
                                           0, 0, 0, 0x10, 'm', 'o', 'o', 'v', 0, 0, 0, 8,  'f', 'r', 'e', 'e'};
            std::memcpy(video.data(), boxes, sizeof boxes);
            std::vector<unsigned char> mdat;
            // The mdat size spans the rest of the 8 MiB buffer: 8,388,608 minus the 32 bytes of
            // boxes is 8,388,576. Its header goes right after the boxes.
            PutBe32(mdat, static_cast<std::uint32_t>(video.size() - sizeof boxes));
            mdat.insert(mdat.end(), {'m', 'd', 'a', 't'});
            std::memcpy(video.data() + sizeof boxes, mdat.data(), mdat.size());
            put(video.data(), video.size());
        } else {
            const auto& picture = pictures[count % pictures.size()];
            put(picture.data(), picture.size());
        }
        ++count;
        align();
        // After every fourth file, a 64 KiB gap of random bytes follows.
        if (count % 4 == 0) {  // free space between files
            Fill(random, gap);
            for (auto& b : gap)
                if (b == 0xFF || b == 0x89) b = 0;
            put(gap.data(), gap.size());
        }
    }
    // count includes the last file, even when that file was cut short at the end.
    std::printf("card image: %llu files, %llu MiB\n", static_cast<unsigned long long>(count),
                static_cast<unsigned long long>(total >> 20));
    return image;
}

template <class F>
double Time(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Report(benchmark::State& state, const std::string& key, double seconds) {
    // Because main registers the benchmarks with UseManualTime, this is the time the benchmark
    // reports, not the wall clock of the whole loop body.
    state.SetIterationTime(seconds);
    Samples()[key].push_back(seconds);
    // For example, 256 MiB in 0.5 s shows as 512 MiB/s.
    state.counters["MiB/s"] = static_cast<double>(Config().bytes) / (1 << 20) / seconds;
}

void Warm(const fs::path& image) { Sh("cat " + Q(image) + " > /dev/null"); }

void CatToNull(benchmark::State& state, fs::path (*make)(), const std::string& key) {
    const auto image = make();
    // One untimed read puts the image in the page cache, so every timed run reads from memory.
    Warm(image);
    for (auto _ : state) Report(state, key, Time([&] { Sh("cat " + Q(image) + " > /dev/null"); }));
}

void CatToCopy(benchmark::State& state, fs::path (*make)(), const std::string& key) {
    const auto image = make();
    Warm(image);
    const auto copy = Config().dir / "copy.img";
    for (auto _ : state) {
        Report(state, key, Time([&] { Sh("cat " + Q(image) + " > " + Q(copy)); }));
        // Removing the copy after each run makes the next run write a new file rather than
        // overwrite an existing one.
        fs::remove(copy);
    }
}

// The same read-and-write-once through user space, 256 KiB at a time (GNU cat
// copies a file to a file inside the kernel with copy_file_range, which no
// scanner that looks at the bytes can do).
void DdToCopy(benchmark::State& state, fs::path (*make)(), const std::string& key) {
    const auto image = make();
    Warm(image);
    const auto copy = Config().dir / "copy.img";
    for (auto _ : state) {
        // bs=262144 is the 256 KiB block size.
        Report(state, key, Time([&] { Sh("dd if=" + Q(image) + " of=" + Q(copy) + " bs=262144 status=none"); }));
        fs::remove(copy);
    }
}

// Peak resident memory since the last reset, in MiB.
double PeakResidentMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0;
}

// Writing 5 to clear_refs resets the peak resident size that VmHWM reports, so each run measures
// its own peak.
void ResetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct LargestPending : CarvedFileObserver {
    std::uint64_t largest = 0;
    std::uint64_t files = 0;
    std::uint64_t written = 0;
    // This is called for each carved file. `largest` keeps the biggest single file, and `written`
    // keeps the sum over all of them.
    void fileCarved(const CarvedFile& file) override {
        largest = std::max(largest, file.bytes);
        written += file.bytes;
        ++files;
    }
};

std::map<std::string, double>& PeakMiB() {
    static std::map<std::string, double> peak;
    return peak;
}

void PhotoPass(benchmark::State& state, fs::path (*make)(), const std::string& key,
               ReadAhead readAhead = ReadAhead::Auto, bool everyByte = false, bool thorough = false) {
    const auto image = make();
    Warm(image);
    AppState app;
    // The General definitions are loaded from the file beside the benchmark. Without them no pass
    // can run, so the benchmark is skipped before its loop and never calls Report.
    if (!LoadPhotoDefinitions(app, DefinitionFilePath(kPhotoGeneralFile), "General", app.prompt).ok()) {
        state.SkipWithError("definition files not found beside the benchmark");
        return;
    }
    // The image is attached as physical drive 0, the same device the request below names.
    app.deviceMap.add({PhysicalDrivePath(0), image.string(), DeviceKind::ImageFile, 0, 0, {}});
    const auto out = Config().dir / "out";
    for (auto _ : state) {
        ScriptedPrompt prompt;
        NullProgress progress;
        LargestPending observer;
        CarvingContext context{app, app.deviceMap, progress, prompt, {}};
        context.observer = &observer;
        ResetPeakResident();
        // The last sector is the sector count minus one: 256 MiB is 524,288 sectors, so the range
        // is 0 to 524,287. `thorough` adds the Thorough pass after General.
        CarvingRequest request{PhysicalDrivePath(0), 0, Config().bytes / 512 - 1, out.string(), thorough, readAhead};
        request.everyByte = everyByte;
        Report(state, key, Time([&] { (void)RunPhotoSearch(request, context); }));
        state.counters["files"] = static_cast<double>(observer.files);
        state.counters["peakRSS_MiB"] = PeakResidentMiB();
        state.counters["written_MiB"] = static_cast<double>(observer.written) / (1 << 20);
        // This keeps the highest peak seen over all repetitions of this key, and PrintRatios
        // prints it.
        PeakMiB()[key] = std::max(PeakMiB()[key], PeakResidentMiB());
        state.counters["largestPicture_MiB"] = static_cast<double>(observer.largest) / (1 << 20);
        // The output folder is removed after each run so the next run writes its files anew.
        fs::remove_all(out);
    }
}

void Foremost(benchmark::State& state) {
    if (!Have("foremost")) {
        state.SkipWithError("foremost is not installed (Debian package foremost); not measured");
        return;
    }
    const auto image = CardImage();
    Warm(image);
    const auto out = Config().dir / "foremost";
    for (auto _ : state) {
        // The folder is removed before as well as after each run, so every run of foremost starts
        // with no output folder.
        fs::remove_all(out);
        Report(state, "foremost", Time([&] { Sh("foremost -Q -t jpg,png -i " + Q(image) + " -o " + Q(out) + " >/dev/null 2>&1"); }));
        fs::remove_all(out);
    }
}

void PhotoRec(benchmark::State& state) {
    if (!Have("photorec")) {
        state.SkipWithError("photorec is not installed (Debian package testdisk); not measured");
        return;
    }
    const auto image = CardImage();
    Warm(image);
    const auto out = Config().dir / "photorec";
    for (auto _ : state) {
        fs::remove_all(out);
        fs::create_directories(out);
        Report(state, "photorec", Time([&] {
                   // The /cmd script turns every file type off, then turns JPEG and PNG on. It
                   // searches the whole space of the image, with no partition table.
                   Sh("photorec /log /d " + Q(out / "r") + " /cmd " + Q(image) +
                      " partition_none,fileopt,everything,disable,jpg,enable,png,enable,wholespace,search >/dev/null 2>&1");
               }));
        fs::remove_all(out);
    }
}

void PrintRatios() {
    // Seconds() returns the medians. A benchmark that was skipped never called Report, so it has
    // no entry, and ratios that need it are left out.
    auto s = Seconds();
    const double mib = static_cast<double>(Config().bytes) / (1 << 20);
    std::printf("\nThroughput (MiB/s) on %.0f MiB images in the page cache (medians):\n", mib);
    for (const auto& [key, seconds] : s) std::printf("  %-24s %9.1f MiB/s  (%.3f s)\n", key.c_str(), mib / seconds, seconds);
    auto ratio = [&](const char* name, const char* a, const char* b, const char* goal) {
        if (s.count(a) && s.count(b))
            std::printf("  %-52s %6.2f  %s\n", name, s[b] / s[a], goal);
    };
    std::printf("Ratios (throughput of the first against the second):\n");
    ratio("(a) Photo pass / cat > /dev/null", "a_photo_general_pass", "a_cat_to_null", "(goal >= 0.80)");
    ratio("(b) Photo pass / cat > copy", "b_photo_general_pass", "b_cat_to_copy", "(goal >= 0.80)");
    ratio("(b) Photo pass / dd bs=256K > copy (user-space copy)", "b_photo_general_pass", "b_dd_to_copy", "");
    ratio("(b) Photo pass, reader thread / cat > copy", "b_photo_pass_read_ahead", "b_cat_to_copy", "");
    ratio("(b) Photo pass, reader thread / dd > copy", "b_photo_pass_read_ahead", "b_dd_to_copy", "");
    ratio("(b) Photo pass / cat > /dev/null", "b_photo_general_pass", "b_cat_to_null", "");
    ratio("(b) Photo pass / foremost", "b_photo_general_pass", "foremost", "");
    ratio("(b) Photo pass / PhotoRec", "b_photo_general_pass", "photorec", "");
    ratio("(a) Photo pass byte by byte / cat > /dev/null", "a_photo_every_byte", "a_cat_to_null", "");
    std::printf("Time ratios (medians; the first's time against the second's):\n");
    auto timeRatio = [&](const char* name, const char* a, const char* b, const char* goal) {
        // Here the first's time is divided by the second's, so lower is better: 1.25 means the
        // search took a quarter longer than cat.
        if (s.count(a) && s.count(b)) std::printf("  %-52s %6.2f  %s\n", name, s[a] / s[b], goal);
    };
    timeRatio("(c) Photo Search, both passes / cat > /dev/null", "c_photo_search", "c_cat_to_null", "(goal <= 1.25)");
    timeRatio("(c) Photo Search, General pass only / cat > /dev/null", "c_photo_general_pass", "c_cat_to_null", "");
    timeRatio("(b) Photo Search, both passes / cat > /dev/null", "b_photo_search", "b_cat_to_null", "");
    std::printf("Peak resident memory of the passes (goal: under 64 MiB plus the pictures pending):\n");
    for (const auto& [key, peak] : PeakMiB()) std::printf("  %-24s %9.1f MiB\n", key.c_str(), peak);
    if (!s.count("foremost")) std::printf("  foremost: not installed, no ratio\n");
    if (!s.count("photorec")) std::printf("  PhotoRec: not installed, no ratio\n");
}

}  // namespace

int main(int argc, char** argv) {
    auto reg = [](const char* name, auto fn) {
        // One iteration in each of five repetitions gives five samples per key, and Seconds()
        // takes their median.
        benchmark::RegisterBenchmark(name, fn)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond)
            ->ReportAggregatesOnly(false);
    };
    // Benchmarks run in the order they are registered. Each lambda passes the image builder and
    // the key that PrintRatios looks up.
    reg("a_cat_to_null", [](benchmark::State& st) { CatToNull(st, RandomImage, "a_cat_to_null"); });
    reg("a_photo_general_pass", [](benchmark::State& st) { PhotoPass(st, RandomImage, "a_photo_general_pass"); });
    reg("a_photo_every_byte",
        [](benchmark::State& st) { PhotoPass(st, RandomImage, "a_photo_every_byte", ReadAhead::Auto, true); });
    reg("b_cat_to_null", [](benchmark::State& st) { CatToNull(st, CardImage, "b_cat_to_null"); });
    reg("b_cat_to_copy", [](benchmark::State& st) { CatToCopy(st, CardImage, "b_cat_to_copy"); });
    reg("b_dd_to_copy", [](benchmark::State& st) { DdToCopy(st, CardImage, "b_dd_to_copy"); });
    reg("b_photo_general_pass", [](benchmark::State& st) { PhotoPass(st, CardImage, "b_photo_general_pass"); });
    reg("b_photo_pass_read_ahead",
        [](benchmark::State& st) { PhotoPass(st, CardImage, "b_photo_pass_read_ahead", ReadAhead::Always); });
    reg("b_photo_search", [](benchmark::State& st) {
        PhotoPass(st, CardImage, "b_photo_search", ReadAhead::Auto, false, true);
    });
    reg("c_cat_to_null", [](benchmark::State& st) { CatToNull(st, EmptyImage, "c_cat_to_null"); });
    reg("c_photo_general_pass", [](benchmark::State& st) { PhotoPass(st, EmptyImage, "c_photo_general_pass"); });
    reg("c_photo_search", [](benchmark::State& st) {
        PhotoPass(st, EmptyImage, "c_photo_search", ReadAhead::Auto, false, true);
    });
    // Each of these is skipped with an error when its tool is not found.
    reg("foremost", Foremost);
    reg("photorec", PhotoRec);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintRatios();
    // This removes the scratch folder together with all images and outputs of this run.
    fs::remove_all(Config().dir);
    return 0;
}
