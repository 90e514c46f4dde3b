#pragma once
// Small volumes for the extractor tests: a hand-laid FAT volume whose FAT
// entries and clusters a test writes directly, and helpers to attach images
// and read back files.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/AppState.h"
#include "common/Prompt.h"
#include "output/ExtractContext.h"
#include "support/TestSupport.h"

namespace vantorell::test {

std::vector<std::uint8_t> Pattern(std::size_t bytes, std::uint8_t seed);
// A small file's text, and a text written to a new file (its folders made).
std::string ReadText(const std::filesystem::path& file);
void WriteText(const std::filesystem::path& file, const std::string& text);
std::string Sha256(const std::filesystem::path& file);

// Attaches an image as "\\.\D:" and targets all of it.
void AttachVolume(AppState& state, const std::filesystem::path& image, const std::string& fsName);
// The same for a sector source, under a path where no file lies: the engines
// can read it only through the source.
inline constexpr const char* kNoSuchImage = "/nonexistent/only-in-memory.img";
void AttachVolume(AppState& state, std::shared_ptr<SectorSource> source, const std::string& fsName);

// A FAT volume laid out by hand: 32 reserved sectors, two FATs of `spf`
// sectors, then the data area (cluster 2 first).
struct HandFatVolume {
    TempDir dir;
    std::filesystem::path image = dir / "volume.img";
    AppState state;
    bool fat16 = false;
    std::uint64_t spc = 8;
    std::uint64_t spf = 64;

    HandFatVolume(bool fat16Volume, std::uint64_t sectorsPerCluster, std::uint64_t totalSectors = 8192);
    // Writes one FAT entry into the first FAT (and the second when asked).
    void setEntry(std::uint32_t cluster, std::uint32_t value, bool bothFats = true);
    void writeCluster(std::uint32_t cluster, const std::vector<std::uint8_t>& bytes);
    std::uint64_t clusterBytes() const { return spc * 512; }
};

// An extract context over a state with a recording prompt and no progress.
struct ContextParts {
    SaveJobState job;
    ScriptedPrompt prompt;
    SaveMeter meter{nullptr};
    SourceGuard guard;
    ExtractContext make(AppState& state) { return ExtractContext{state, job, prompt, meter, guard}; }
};

}  // namespace vantorell::test
