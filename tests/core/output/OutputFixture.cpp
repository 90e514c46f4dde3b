/*
 * Provides the extractor tests' helpers: a seeded byte pattern, whole-file text reading and
 * writing, a SHA-256 digest taken by running sha256sum, and attachment of an image file or an
 * in-memory sector source to an AppState as drive D, with a Basic Search target over every sector.
 * HandFatVolume makes a sparse image, attaches it, then sets currentParams by hand. setEntry and
 * writeCluster compute their byte offsets from those params, so they land where the engines will
 * read only while the params stay as the constructor set them.
 */
#include "OutputFixture.h"

#include <array>
#include <cstdio>
#include <fstream>

namespace vantorell::test {

// Runs xorshift steps over a 32-bit state and keeps the low byte of each step, so a test can
// rebuild the same expected bytes from the seed and length alone.
std::vector<std::uint8_t> Pattern(std::size_t bytes, std::uint8_t seed) {
    std::vector<std::uint8_t> data(bytes);
    std::uint32_t x = 2463534242u ^ seed;
    for (auto& b : data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    return data;
}

// Keeps the first 64 characters of sha256sum's first output line, the hex digest; if popen fails
// or nothing is read, the result is empty.
std::string Sha256(const std::filesystem::path& file) {
    std::string result;
    FILE* pipe = ::popen(("sha256sum " + Quote(file.string()) + " 2>/dev/null").c_str(), "r");
    if (!pipe) return result;
    std::array<char, 128> line{};
    if (std::fgets(line.data(), line.size(), pipe)) result = std::string(line.data()).substr(0, 64);
    ::pclose(pipe);
    return result;
}

namespace {
void AttachAsD(AppState& state, DeviceEntry entry, std::uint64_t sectors, const std::string& fsName) {
    entry.systemPath = LogicalDrivePath('D');
    entry.kind = DeviceKind::ImageFile;
    state.deviceMap.add(entry);
    state.devicePath = entry.systemPath;
    // Resets the target before filling it, so nothing from an earlier attachment carries over.
    state.target = ScanTarget{};
    state.target.fsName = fsName;
    state.target.modeName = "Basic Search";
    state.target.startSector = 0;
    state.target.endSector = sectors - 1;
    state.target.itemEnd = sectors - 1;
}
}  // namespace

std::string ReadText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteText(const std::filesystem::path& file, const std::string& text) {
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// The sector count is the file size divided by 512, so a trailing partial sector is not counted.
void AttachVolume(AppState& state, const std::filesystem::path& image, const std::string& fsName) {
    DeviceEntry entry;
    entry.linuxPath = image.string();
    AttachAsD(state, entry, std::filesystem::file_size(image) / 512, fsName);
}

void AttachVolume(AppState& state, std::shared_ptr<SectorSource> source, const std::string& fsName) {
    DeviceEntry entry;
    entry.linuxPath = kNoSuchImage;
    // The count is read before the pointer is moved into the entry, which leaves `source` empty.
    const std::uint64_t sectors = source->sectorCount();
    entry.source = std::move(source);
    AttachAsD(state, entry, sectors, fsName);
}

// Puts the first FAT at sector 32 and the second right after it; cluster0Start sits two clusters
// before the data area, so cluster 2 begins just past the second FAT. With the defaults spf 64 and
// spc 8: cluster0Start = 32 + 128 - 16 = 144, and cluster 2 starts at 144 + 16 = 160.
HandFatVolume::HandFatVolume(bool fat16Volume, std::uint64_t sectorsPerCluster, std::uint64_t totalSectors)
    : fat16(fat16Volume), spc(sectorsPerCluster) {
    MakeSparseFile(image, totalSectors * 512);
    AttachVolume(state, image, fat16 ? "FAT16" : "FAT32");
    VolumeParams& params = state.currentParams;
    params.fsName = fat16 ? "FAT16" : "FAT32";
    params.spc = spc;
    params.spf = spf;
    params.reserveSectors = 32;
    params.firstFat = 32;
    params.secondFat = 32 + spf;
    params.cluster0Start = 32 + 2 * spf - 2 * spc;
    params.endSector = totalSectors - 1;
}

// Writes the value little-endian in 2 bytes on FAT16 (higher bits dropped) or 4 on FAT32. Example,
// FAT32 cluster 3: offset 12, so byte 32 * 512 + 12 = 16396.
void HandFatVolume::setEntry(std::uint32_t cluster, std::uint32_t value, bool bothFats) {
    const std::uint64_t width = fat16 ? 2 : 4;
    std::vector<std::uint8_t> bytes(width);
    for (std::uint64_t i = 0; i < width; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    const std::uint64_t offset = cluster * width;
    WriteAt(image, state.currentParams.firstFat * 512 + offset, bytes);
    if (bothFats) WriteAt(image, state.currentParams.secondFat * 512 + offset, bytes);
}

// Writes the bytes as given from the cluster's first sector; bytes past one cluster carry on into
// the clusters that follow.
void HandFatVolume::writeCluster(std::uint32_t cluster, const std::vector<std::uint8_t>& bytes) {
    WriteAt(image, (state.currentParams.cluster0Start + cluster * spc) * 512, bytes);
}

}  // namespace vantorell::test
