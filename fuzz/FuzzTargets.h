#pragma once
// The fuzz targets: one function per parser group that takes arbitrary bytes
// through the engines the way a damaged medium or file would reach them. The
// libFuzzer programs call them, and the corpus replay test runs every stored
// input through them with the normal build. A target aborts when an engine
// breaks one of its bounds (an output longer than the medium allows, a name
// that leaves its folder), so the fuzzer reports it like a crash.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vantorell::fuzz {

using FuzzInput = std::span<const std::uint8_t>;

struct FuzzTarget {
    std::string_view name;  // the program's name; its corpus is fuzz/corpus/<name>
    void (*run)(FuzzInput bytes);
};

// Every target, in the order of fuzz/targets.txt.
std::span<const FuzzTarget> FuzzTargets();
// The target of that name, or nullptr.
const FuzzTarget* FindFuzzTarget(std::string_view name);

// The first sectors of a volume: the boot sector decoders of FAT, NTFS and
// exFAT, the FAT parameters from the boot sector and the solver that finds
// them from directory clusters, and the NTFS parameters.
void RunBootSectorInput(FuzzInput bytes);
// A disk's first sectors: the classic table with its extended boot records,
// the GUID table (primary and backup), and the partition search.
void RunPartitionTableInput(FuzzInput bytes);
// A whole FAT volume: Basic Search, the listing of every folder found (long
// names, deleted entries) and the extraction of every file listed.
void RunFatVolumeInput(FuzzInput bytes);
// One FAT of a small volume, its layout chosen by the first bytes: chains
// followed from every cluster, for folders and for files.
void RunFatChainInput(FuzzInput bytes);
// A whole NTFS volume: the MFT's own extents (attribute lists included), the
// record walk, the listing and extraction of every file; and every record
// piece decoded on its own (fixups, attributes, run lists, names).
void RunMftInput(FuzzInput bytes);
// LZNT1 compressed data.
void RunLznt1Input(FuzzInput bytes);
// A carving definition file, loaded as each loader loads it.
void RunDefinitionFileInput(FuzzInput bytes);
// exFAT boot sectors and directory entry sets.
void RunExfatInput(FuzzInput bytes);
// A whole exFAT volume: Basic Search, the listing of every folder found and
// the extraction of every file listed.
void RunExfatVolumeInput(FuzzInput bytes);
// A recovery log, loaded in both windows: without a medium, and over a small
// FAT16 card in memory, where what loads is listed, extracted and saved.
void RunRecoveryLogInput(FuzzInput bytes);
// The log of a Basic (1) or Deep (2) Search of that card: the seeds.
std::vector<std::uint8_t> RecoveryLogSeed(int mode);
// Deep Search over a disk in memory (the first byte chooses the file system
// asked for), the volumes and folders it rebuilds saved through the save job.
void RunDeepSearchInput(FuzzInput bytes);
// A whole NTFS volume: Basic Search, the listing and extraction of every file,
// the save job, and the volume through the file-system model.
void RunNtfsVolumeInput(FuzzInput bytes);

}  // namespace vantorell::fuzz
