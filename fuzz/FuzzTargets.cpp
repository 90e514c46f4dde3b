/*
 * Fuzz entry points, each taking raw input bytes. Some feed the bytes straight to the decoders of
 * boot sectors, MFT records, LZNT1 data and exFAT entry sets. Others load them into one in-memory
 * disk image that is attached as a drive and run through partition walks, Basic and Deep Search,
 * recovery-log loading, listing, extraction and saving. After each step the target checks bounds
 * such as chain lengths, output sizes and paths, and aborts through Broken when one fails. The
 * image and a scratch folder are made once per process and shared by all inputs, so the image must
 * be assigned before it is attached. FuzzTargets names the entry points and FindFuzzTarget looks
 * one up.
 */
#include "FuzzTargets.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "MemoryImage.h"
#include "app/AppState.h"
#include "carving/CarvedOutput.h"
#include "carving/DefinitionFile.h"
#include "common/DestinationFiles.h"
#include "common/Progress.h"
#include "common/Prompt.h"
#include "common/Text.h"
#include "fsrecovery/BasicSearch.h"
#include "fsrecovery/FileSystem.h"
#include "fsrecovery/ResultTree.h"
#include "fsrecovery/deep/DeepSearch.h"
#include "fsrecovery/exfat/ExfatExtents.h"
#include "fsrecovery/exfat/ExfatFolders.h"
#include "fsrecovery/exfat/ExfatParams.h"
#include "fsrecovery/exfat/ExfatRecords.h"
#include "fsrecovery/fat/FatChain.h"
#include "fsrecovery/fat/FatDirectories.h"
#include "fsrecovery/fat/FatExtents.h"
#include "fsrecovery/fat/FatParams.h"
#include "fsrecovery/fat/FatRecords.h"
#include "fsrecovery/ntfs/DataRuns.h"
#include "fsrecovery/ntfs/FileNameAttribute.h"
#include "fsrecovery/ntfs/Lznt1.h"
#include "fsrecovery/ntfs/MftRecord.h"
#include "fsrecovery/ntfs/NtfsBootSector.h"
#include "fsrecovery/ntfs/NtfsExtents.h"
#include "fsrecovery/ntfs/NtfsFileIndex.h"
#include "fsrecovery/ntfs/NtfsFileSize.h"
#include "fsrecovery/ntfs/NtfsParams.h"
#include "output/DeepVolumeSwitcher.h"
#include "output/ExtractContext.h"
#include "output/ExtractResult.h"
#include "output/FileExtraction.h"
#include "output/FileListing.h"
#include "output/RecoveryLog.h"
#include "output/SaveJob.h"
#include "output/StreamWriter.h"
#include "output/TreeChecks.h"
#include "storage/BootSector.h"
#include "storage/DirectReader.h"
#include "storage/DiskLabels.h"
#include "storage/DriveTree.h"
#include "storage/GptHeader.h"
#include "storage/PartitionRecognition.h"
#include "storage/PartitionRecords.h"
#include "storage/PartitionSearch.h"
#include "storage/PartitionTable.h"
#include "support/RecoveryLogFuzzInput.h"

namespace vantorell::fuzz {
namespace {

// A broken bound: reported as a crash, with what was seen.
[[noreturn]] void Broken(const std::string& what) {
    std::fprintf(stderr, "fuzz target: %s\n", what.c_str());
    std::abort();
}

// One image per process, reused by every input.
MemoryImage& Image() {
    // Constructed on first use; the targets that use it replace its contents with assign before
    // attaching it.
    static MemoryImage image;
    return image;
}

// A scratch folder for extracted files (memory-backed where the system has
// one), made once per process and emptied after every file.
struct Scratch {
    std::string path;
    // Prefers /dev/shm when it is writable, else a non-empty TMPDIR, else /tmp; mkdtemp fills in
    // the XXXXXX in place through path.data(), and a failure aborts because no extraction could be
    // checked without the folder.
    Scratch() {
        std::string base = "/dev/shm";
        if (::access(base.c_str(), W_OK) != 0) {
            const char* tmp = std::getenv("TMPDIR");
            base = tmp && *tmp ? tmp : "/tmp";
        }
        path = base + "/vantorell-fuzz-XXXXXX";
        if (!::mkdtemp(path.data())) Broken("no scratch folder under " + base);
    }
    // Removes the folder and anything left in it at process exit, ignoring errors.
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

// The static is built on the first call, so every caller shares one folder for the life of the
// process.
const std::string& ScratchFolder() {
    static const Scratch scratch;
    return scratch.path;
}

// A file that was never created makes stat fail and counts as zero bytes, which passes every
// bound.
std::uint64_t FileSizeOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

void AttachVolume(AppState& state, const std::string& fsName) {
    Image().attach(state.deviceMap, LogicalDrivePath('D'));
    state.devicePath = LogicalDrivePath('D');
    const std::uint64_t sectors = Image().sectorCount();
    state.target = ScanTarget{};
    state.target.fsName = fsName;
    state.target.modeName = "Basic Search";
    state.target.endSector = sectors;
    state.target.itemEnd = sectors;
    state.target.endByte = sectors * 512;
}

// Lists every folder of the tree and writes every file listed, as opening a
// file from the list does. No file may be longer than what the volume could
// give it: its clusters once over (runs that name the same clusters again
// are bounded by the record's size) plus zeros no longer than the volume.
void ListAndExtractEverything(AppState& state, ResultTree& tree, std::uint64_t sizeBound) {
    // Folders come off a stack, so the walk goes depth-first, and it stops after 256 items.
    // Folders, rows without a file and volumes with no sectors per cluster are skipped before the
    // counter is bumped, so only real extractions use up the 32 allowed per listing.
    BrowserState browser;
    std::vector<TreeItemId> pending = tree.topLevelItems();
    std::size_t listed = 0;
    const std::string destination = ScratchFolder() + "/file";
    while (!pending.empty() && listed < 256) {
        const TreeItemId item = pending.back();
        pending.pop_back();
        ++listed;
        for (TreeItemId child : tree.children(item)) pending.push_back(child);
        const ListingResult listing = PopulateList(state, tree, browser, {item, 0, nullptr});
        std::size_t extracted = 0;
        for (const FileListRow& row : listing.rows) {
            if (row.folder || !row.file || state.currentParams.spc == 0 || ++extracted > 32) continue;
            const FolderFile& file = *row.file;
            const std::uint64_t size = file.size;
            SaveJobState job;
            job.silentExtract = true;
            ScriptedPrompt prompt(true);
            SaveMeter meter(nullptr, true);
            SourceGuard guard(state.deviceMap);
            ExtractContext context{state, job, prompt, meter, guard};
            // The entry's variant picks the extractor; an entry of any other kind writes nothing
            // and so measures zero bytes.
            if (const auto* exfat = std::get_if<ExfatFileEntry>(&file.entry)) {
                ExtractExfatFile(context, {destination, file.name, exfat->stream, false, row.deleted});
            } else if (const auto* ntfs = std::get_if<NtfsFileEntry>(&file.entry)) {
                ExtractNtfsFile(context, {destination, file.name, size, ntfs->recordSector, row.parentKey, 0, false,
                                          ntfs->streamName});
            } else if (const auto* fat = std::get_if<FatFileEntry>(&file.entry)) {
                ExtractFatFile(context, {destination, file.name, size, fat->firstCluster, false, row.deleted});
            }
            // The bound allows at least 4096 bytes even for tiny files: a 100-byte file may write
            // up to 4096, a 10,000-byte file up to 10,000, and neither more than sizeBound. The
            // file is deleted after the check so the next row is measured from nothing.
            const std::uint64_t written = FileSizeOf(destination);
            if (written > std::max<std::uint64_t>(size, 4096) || written > sizeBound)
                Broken("extracted " + std::to_string(written) + " bytes for a file of " + std::to_string(size) +
                       " bytes from a volume of " + std::to_string(Image().sectorCount() * 512));
            ::unlink(destination.c_str());
        }
    }
}

// Data runs name clusters of the volume (each record holds a bounded number
// of runs) and sparse runs give at most the volume's size in zeros.
std::uint64_t NtfsOutputBound() { return 1024 * Image().sectorCount() * 512 + (1 << 20); }

// The bytes as an NTFS volume: Basic Search, then the listing and extraction
// of every file.
void SearchNtfsVolume(FuzzInput bytes, AppState& state, ResultTree& tree) {
    Image().assign(bytes, 4096);
    AttachVolume(state, "NTFS");
    NullProgress progress;
    ScriptedPrompt prompt(true);
    RunBasicSearch(state, tree, progress, prompt, std::stop_token{});
    ListAndExtractEverything(state, tree, NtfsOutputBound());
}

// Every kind other than FAT12, FAT32 and NTFS, unknown kinds included, is tried as FAT16.
std::string FatNameOf(BootSectorKind kind) {
    switch (kind) {
        case BootSectorKind::Fat12: return "FAT12";
        case BootSectorKind::Fat32: return "FAT32";
        case BootSectorKind::Ntfs: return "NTFS";
        default: return "FAT16";
    }
}

}  // namespace

void RunBootSectorInput(FuzzInput bytes) {
    // At most the first 512 bytes, so short inputs reach the decoders as short sectors.
    const auto sector = bytes.first(std::min<std::size_t>(bytes.size(), 512));
    (void)ClassifyBootSector(sector);
    (void)DecodeFatBootSector(sector);
    const NtfsBootSector ntfs = DecodeNtfsBootSector(sector);
    (void)SectorsPerMftRecord(ntfs);
    (void)SectorsPerIndexRecord(ntfs);
    (void)DecodeExfatBootSector(sector);
    (void)ExfatBootChecksum(bytes.first(std::min<std::size_t>(bytes.size(), 11 * 512)));
    (void)TestSearchCandidate(sector);
    (void)DecodeGptHeader(sector);
    (void)OtherFsName(bytes.empty() ? 0 : bytes[0], sector);

    // Then the same bytes as a volume: FAT parameters are computed under the classified name and
    // again as FAT32 (twice over when the sector is classified FAT32), each time with a fresh
    // state, and any success must carry a nonzero sectors per cluster.
    Image().assign(bytes, 4096);
    for (const std::string& fs : {FatNameOf(ClassifyBootSector(sector)), std::string("FAT32")}) {
        AppState state;
        AttachVolume(state, fs);
        if (ComputeFatParams(state)) {
            const VolumeParams& p = state.computedParams;
            if (p.spc == 0) Broken("FAT parameters with no sectors per cluster");
        }
        NullProgress progress;
        if (SolveFatParams(state, progress) && state.computedParams.spc == 0)
            Broken("solved FAT parameters with no sectors per cluster");
    }
    // Last, the same image as NTFS; only a result reported ok is checked.
    AppState state;
    AttachVolume(state, "NTFS");
    if (ComputeNtfsParams(state).ok && state.computedParams.spc == 0)
        Broken("NTFS parameters with no sectors per cluster");
}

// Four independent runs over one image, each with its own state and tree: the MBR walk, the GPT
// walk, the partition search and recognition on a logical drive.
void RunPartitionTableInput(FuzzInput bytes) {
    Image().assign(bytes, 34 * 512);
    const std::uint64_t sectors = Image().sectorCount();
    // Attaches the image as physical drive 0 and adds a disk item with 255 heads and 63 sectors
    // per track whose details carry its size; the item is returned for the walkers.
    auto makeDisk = [&](AppState& state, DriveTree& tree) {
        Image().attach(state.deviceMap, PhysicalDrivePath(0));
        state.currentDisk = 0;
        state.mode = kModeBasicSearch;
        const std::string label = MakeDiskLabel("Removable Media", 0, sectors * 512);
        const TreeItemId item = tree.insert(tree.physicalRoot(), DriveItemKind::Disk, label);
        DriveItemDetails details;
        details.label = label;
        details.diskNumber = 0;
        details.totalSectors = sectors;
        details.tracksPerCylinder = 255;
        details.sectorsPerTrack = 63;
        details.devicePath = PhysicalDrivePath(0);
        tree.setDetails(item, details);
        return item;
    };
    {
        AppState state;
        DriveTree tree;
        const TreeItemId disk = makeDisk(state, tree);
        WalkPartitionTable(state, tree, 0, sectors, disk, TablePathKind::Physical);
    }
    {
        AppState state;
        DriveTree tree;
        const TreeItemId disk = makeDisk(state, tree);
        WalkGpt(state, tree, sectors, disk, TablePathKind::Physical);
    }
    {
        AppState state;
        DriveTree tree;
        PartitionSearchRequest request;
        request.diskItem = makeDisk(state, tree);
        request.heads = 255;
        request.sectorsPerTrack = 63;
        // Small images give zero cylinders: 34 sectors / 16,065 is 0.
        request.cylinders = sectors / (255 * 63);
        request.totalSectors = sectors;
        NullProgress progress;
        ScriptedPrompt prompt(true);
        PartitionSearchWorker(state, tree, request, std::stop_token{}, progress, prompt);
    }
    {
        // The image as logical drive E:, with only a device path and a size in its details, handed
        // to recognition with a fresh table.
        AppState state;
        DriveTree tree;
        Image().attach(state.deviceMap, LogicalDrivePath('E'));
        const TreeItemId drive = tree.insert(tree.logicalRoot(), DriveItemKind::LogicalDrive, "E: (CARD)");
        DriveItemDetails details;
        details.devicePath = LogicalDrivePath('E');
        details.totalSectors = sectors;
        tree.setDetails(drive, details);
        RecoveryTable recognised = MakeRecognisedTable();
        NullProgress progress;
        ScriptedPrompt prompt(true);
        RecognisePartitions(state, tree, drive, recognised, progress, prompt);
    }
}

void RunFatVolumeInput(FuzzInput bytes) {
    const auto sector = bytes.first(std::min<std::size_t>(bytes.size(), 512));
    Image().assign(bytes, 512);
    AppState state;
    AttachVolume(state, FatNameOf(ClassifyBootSector(sector)));
    // An NTFS boot sector is still taken down the FAT path, as FAT32.
    if (state.target.fsName == "NTFS") state.target.fsName = "FAT32";
    ResultTree tree;
    NullProgress progress;
    ScriptedPrompt prompt(true);
    RunBasicSearch(state, tree, progress, prompt, std::stop_token{});
    const std::uint64_t volumeBytes = Image().sectorCount() * 512;
    // A FAT file is its clusters once over, or contiguous clusters up to the
    // volume's end; a cluster may round it up.
    ListAndExtractEverything(state, tree, volumeBytes + 64 * 1024);
}

// The first four bytes set the layout and the rest is the FAT itself: byte 0 picks FAT12, FAT16 or
// FAT32 by remainder, byte 1 gives 1, 2, 4 or 8 sectors per cluster, byte 2 marks which of the
// first FAT's first eight sectors cannot be read, and bit 0 of byte 3 selects deleted-file
// planning.
void RunFatChainInput(FuzzInput bytes) {
    if (bytes.size() < 4) return;
    static const char* kNames[] = {"FAT12", "FAT16", "FAT32"};
    const std::string fsName = kNames[bytes[0] % 3];
    const std::uint64_t spc = std::uint64_t{1} << (bytes[1] % 4);
    const std::uint8_t unreadableMask = bytes[2];
    const bool deleted = (bytes[3] & 1) != 0;
    const FuzzInput fat = bytes.subspan(4);
    // The FAT rounded up to whole sectors, at least one: 1000 bytes give 2 sectors, and an empty
    // FAT gives 1.
    const std::uint64_t spf = std::max<std::uint64_t>(1, (fat.size() + 511) / 512);

    // Sixteen reserved sectors (so cluster 0 lies inside the volume for
    // every cluster size), the two FATs (the second a copy of the first),
    // then the fixed root of FAT12/16 (one sector) and the data area.
    constexpr std::uint64_t kReserved = 16;
    // The vector holds only the reserved sectors and both FATs; the size passed to assign below
    // reaches on to the last data sector.
    std::vector<std::uint8_t> image((kReserved + 2 * spf) * 512, 0);
    std::copy(fat.begin(), fat.end(), image.begin() + kReserved * 512);
    std::copy(fat.begin(), fat.end(), image.begin() + static_cast<std::ptrdiff_t>((kReserved + spf) * 512));
    VolumeParams params;
    params.fsName = fsName;
    params.spc = spc;
    params.spf = spf;
    params.reserveSectors = kReserved;
    params.firstFat = kReserved;
    params.secondFat = kReserved + spf;
    params.rootSectors = fsName == "FAT32" ? 0 : 1;
    params.rootStart = fsName == "FAT32" ? 2 : kReserved + 2 * spf;
    // Cluster 2 starts at dataStart, so cluster 0 sits 2 * spc sectors before it. Example: FAT16
    // with spf 2 and spc 8 gives dataStart 16 + 4 + 1 = 21 and cluster0Start 5.
    const std::uint64_t dataStart = kReserved + 2 * spf + params.rootSectors;
    params.cluster0Start = dataStart - 2 * spc;
    const std::uint64_t clusters = 512;
    // 512 clusters follow dataStart; in the example above the last sector is 21 + 4096 - 1 = 4116.
    params.endSector = dataStart + clusters * spc - 1;
    Image().assign(image, (params.endSector + 1) * 512);

    AppState state;
    AttachVolume(state, fsName);
    // Sectors of the first FAT marked in the mask cannot be read: the second
    // FAT stands in.
    DeviceEntry entry{LogicalDrivePath('D'), Image().path(), DeviceKind::ImageFile, 0, 0, {}};
    // Only sectors 16 to 23 can fail, sector s when bit s - 16 of the mask is set: mask 0x05 makes
    // sectors 16 and 18 unreadable.
    entry.unreadable = [unreadableMask](std::uint64_t s) {
        return s >= kReserved && s < kReserved + 8 && (unreadableMask >> (s - kReserved)) & 1;
    };
    state.deviceMap.add(entry);
    // Both parameter sets take the hand-made layout, so the chain code works from it.
    state.computedParams = params;
    state.currentParams = params;

    DirectReader reader;
    if (!reader.open(state.deviceMap, state.devicePath)) Broken("the memory image cannot be opened");
    SaveJobState job;
    // First clusters cover the two reserved values, ordinary clusters, values around the end of
    // the 512-cluster range, and two far beyond any cluster.
    for (std::uint64_t first : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{3},
                                std::uint64_t{5}, std::uint64_t{17}, clusters, clusters + 1, clusters + 2,
                                std::uint64_t{0x0FFFFFF7}, std::uint64_t{0xFFFFFFFF}}) {
        const ClusterChain chain = FollowFatChain(state, first);
        // With 512 clusters no chain may exceed 514 entries or name a cluster twice.
        if (chain.size() > clusters + 2) Broken("a chain longer than the volume");
        const std::set<std::uint32_t> distinct(chain.begin(), chain.end());
        if (distinct.size() != chain.size()) Broken("a chain that meets a cluster twice");
        std::size_t visited = 0;
        // The callback counts clusters and returns false at 4096, so a walk that keeps going is
        // cut off while the count still shows the overrun.
        ForEachDirectoryCluster(state, first, [&](std::uint64_t, std::span<const std::uint8_t>,
                                                  std::span<const std::uint8_t>) { return ++visited < 4096; });
        if (visited > clusters + 2) Broken("a directory walk longer than the volume");
        // A plan may run at most two clusters past the smaller of the need and the volume: 3 for a
        // need of 1, 5 for 3, and 514 for 4,194,304.
        for (const std::uint64_t needed : {std::uint64_t{1}, std::uint64_t{3}, std::uint64_t{1} << 22}) {
            const FilePlan plan = PlanFileClusters(reader, params, first, needed, deleted,
                                                   [&job] { return job.stopRequested() || job.skipFile; });
            if (plan.clusters.size() > std::min<std::uint64_t>(needed, clusters) + 2)
                Broken("a file plan longer than the file or the volume");
        }
    }
}

// Up to 16 record-sized pieces are decoded on their own; a tail shorter than a record is left out.
void RunMftInput(FuzzInput bytes) {
    // Every record-sized piece on its own.
    for (std::size_t at = 0; at + kMftRecordBytes <= bytes.size() && at < 16 * kMftRecordBytes; at += kMftRecordBytes) {
        // Copied into a fixed buffer because fixups rewrite the record in place, which leaves the
        // input unchanged for the volume search below.
        std::array<std::uint8_t, kMftRecordBytes> record{};
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), kMftRecordBytes, record.begin());
        (void)DecodeMftRecordHeader(record);
        // Attributes are walked only in records whose fixups were applied.
        if (FixUpRecord(record) != FixupResult::Applied) continue;
        // The callback returns true for every attribute, so the walk is not cut short.
        ForEachAttribute(record, [](const AttributeView& view) {
            (void)view.name();
            if (view.header.nonResident) {
                (void)DecodeDataRuns(view.runList(), 4096);
            } else if (view.header.type == kAttrFileName) {
                if (auto name = DecodeFileNameAttribute(view.residentValue())) (void)CleanNtfsName(name->name);
            }
            return true;
        });
        (void)NtfsFileSize(record);
        (void)FindDataAttribute(record);
        (void)FindFileNameInOrder(record);
    }

    // Afterwards the whole input is searched as an NTFS volume.
    AppState state;
    ResultTree tree;
    SearchNtfsVolume(bytes, state, tree);
}

void RunLznt1Input(FuzzInput bytes) {
    // Room for 16 chunks; a reported size beyond the buffer's length aborts, while an empty result
    // counts as a refusal and passes.
    std::vector<std::uint8_t> out(16 * kLznt1ChunkBytes);
    const auto produced = DecompressLznt1(bytes, out);
    if (produced && *produced > out.size()) Broken("LZNT1 output past its buffer");
    // A short buffer must be refused, not overrun.
    std::vector<std::uint8_t> small(kLznt1ChunkBytes / 2);
    const auto shortProduced = DecompressLznt1(bytes, small);
    if (shortProduced && *shortProduced > small.size()) Broken("LZNT1 output past a short buffer");
}

void RunDefinitionFileInput(FuzzInput bytes) {
    Image().assign(bytes);
    // The file's exact length: memory files come in whole sectors, so the
    // loaders read a copy without the padding.
    static const std::string file = ScratchFolder() + "/definitions.dll";
    {
        // Rewritten for every input; an empty input leaves a zero-length file, since fwrite is
        // skipped.
        std::FILE* out = std::fopen(file.c_str(), "wb");
        if (!out) Broken("cannot write " + file);
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
    }
    AppState state;
    ScriptedPrompt prompt(true);
    state.prompt = &prompt;
    (void)LoadPhotoDefinitions(state, file, "General", state.prompt);
    ExtensionList list;
    (void)FillExtensionList(list, file, file);
    DefinitionSet set;
    (void)LoadCheckedDefinitions(set, list, file, &prompt);
    // The set loaded into the state's general photo definitions and the checked set are held to
    // the same rules.
    for (const DefinitionSet* loaded : {&state.photoGeneral, &set}) {
        for (const CarvingDefinition& d : loaded->records) {
            if (!IsDefinitionExtension(d.extension)) Broken("a definition with the extension " + d.extension);
            if (!ParseMaximumSize(d.maxSize)) Broken("a definition with the maximum size " + d.maxSize);
            // Signature lengths must lie between 1 and kMaxSignatureBytes.
            if (d.signatureLength <= 0 || d.signatureLength > kMaxSignatureBytes) Broken("a signature's length");
            // The carved path must already be in normal form and lie under /dest/, so an extension
            // carrying a separator or a dot segment fails one of the two tests.
            const std::string name = MakeNumberedName("f", d.extension, "", 1);
            const std::string path =
                CarvedFilePath("/dest", CarvingMode::Photo, CarvingPass::General, d.extension.substr(1), name);
            const auto normal = std::filesystem::path(path).lexically_normal().string();
            if (!normal.starts_with("/dest/") || normal != path) Broken("a carved file at " + path);
        }
    }
}

void RunExfatInput(FuzzInput bytes) {
    (void)DecodeExfatBootSector(bytes.first(std::min<std::size_t>(bytes.size(), 512)));
    std::size_t at = 0;
    // Offsets stay whole entries from the start: a decoded set moves past all its entries and a
    // failure moves one entry on, so every entry boundary outside a set is tried.
    while (at + kExfatEntrySize <= bytes.size()) {
        std::size_t consumed = 0;
        const auto set = DecodeExfatEntrySet(bytes.subspan(at), consumed);
        if (set) {
            // left counts the whole entries from at to the end; a set must take at least two of
            // them and no more than all of them.
            const std::size_t left = (bytes.size() - at) / kExfatEntrySize;
            if (consumed < 2 || consumed > left) Broken("an entry set of " + std::to_string(consumed) + " entries");
            if (set->name.size() > 255) Broken("an exFAT name longer than 255 units");
            (void)ExfatSetChecksum(bytes.subspan(at, consumed * kExfatEntrySize), !set->deleted);
            (void)ExfatDateWord(set->modified);
            (void)ExfatTimeWord(set->modified);
            at += consumed * kExfatEntrySize;
        } else {
            at += kExfatEntrySize;
        }
    }
}

void RunExfatVolumeInput(FuzzInput bytes) {
    Image().assign(bytes, 512);
    AppState state;
    AttachVolume(state, kExfatFsName);
    ResultTree tree;
    NullProgress progress;
    ScriptedPrompt prompt(true);
    RunBasicSearch(state, tree, progress, prompt, std::stop_token{});
    // A file is its clusters once over (a chain meets no cluster twice) or
    // contiguous clusters up to the volume's end.
    ListAndExtractEverything(state, tree, Image().sectorCount() * 512 + (1 << 20));
}

namespace {

// Saves every ticked folder of the tree into the scratch folder through the
// save job (folders made, names made safe, existing files renamed), then
// empties the scratch folder. Nothing may be written outside it.
void SaveEverything(AppState& state, ResultTree& tree, VolumeSwitcher* volumes) {
    // An empty tree has nothing to tick or save.
    if (tree.empty()) return;
    ToggleCheck(tree, tree.firstItem());
    const std::string out = ScratchFolder() + "/saved";
    SavePlan plan = PlanTreeSave(state, tree, out, {}, volumes);
    // Plans are cut to 64 files and 64 folders to keep the work for each input bounded.
    if (plan.files.size() > 64) plan.files.resize(64);
    if (plan.folders.size() > 64) plan.folders.resize(64);
    SaveJobState job;
    job.existingFileAnswer = kAnswerRenameAll;
    ScriptedPrompt prompt(true);
    const SourceGuard guard(state.deviceMap);
    (void)RunSaveJob(state, job, prompt, nullptr, guard, plan, {}, {}, volumes);
    // Destinations are checked from the plan after the job has run, and then the whole output
    // folder is removed.
    for (const SaveFileItem& item : plan.files)
        if (!LiesUnder(out, item.destination)) Broken("a file planned outside the destination: " + item.destination);
    std::error_code ignored;
    std::filesystem::remove_all(out, ignored);
}

// A small FAT16 card: a folder with a picture, a note in the root and a
// deleted picture, laid out by hand (16 MiB, 4 sectors per cluster).
constexpr std::uint64_t kCardSectors = 32768;
// FAT copies start at sectors 4 and 36 with 32 sectors each, the root directory fills sectors 68
// to 99, and the data area starts at 100; 32,768 sectors is 16 MiB.
constexpr std::uint64_t kCardFat = 4, kCardFatSectors = 32, kCardRoot = 68, kCardData = 100;

// Writes one 32-byte FAT directory entry: an 11-byte name, the attribute byte, a fixed date, the
// low word of the first cluster and a little-endian size.
void PutEntry(std::vector<std::uint8_t>& image, std::uint64_t at, const char* name11, std::uint8_t attributes,
              std::uint16_t cluster, std::uint32_t size) {
    std::memcpy(image.data() + at, name11, 11);
    image[at + 11] = attributes;
    image[at + 24] = 0x21;  // 1 Jan 2024
    image[at + 25] = 0x58;
    image[at + 26] = cluster & 0xFF;
    image[at + 27] = static_cast<std::uint8_t>(cluster >> 8);
    for (int i = 0; i < 4; ++i) image[at + 28 + i] = static_cast<std::uint8_t>(size >> (8 * i));
}

const std::vector<std::uint8_t>& CardImage() {
    static const std::vector<std::uint8_t> card = [] {
        // The vector covers the data area only up to eight clusters (132 sectors); AttachCard
        // gives the image its full 32,768 sectors.
        std::vector<std::uint8_t> image((kCardData + 4 * 8) * 512, 0);
        const std::uint8_t boot[] = {0xEB, 0x3C, 0x90, 'M', 'S', 'W', 'I', 'N', '4', '.', '1', 0x00, 0x02, 4,
                                     static_cast<std::uint8_t>(kCardFat), 0, 2, 0x00, 0x02, 0x00, 0x80, 0xF8,
                                     static_cast<std::uint8_t>(kCardFatSectors), 0, 63, 0, 255, 0};
        std::memcpy(image.data(), boot, sizeof boot);
        image[38] = 0x29;
        std::memcpy(image.data() + 54, "FAT16   ", 8);
        image[510] = 0x55;
        image[511] = 0xAA;
        // In both FATs, clusters 0 and 1 get reserved values and clusters 2, 3 and 4 get
        // end-of-chain values, so each of those is a one-cluster file; cluster 5, used by the
        // deleted picture, stays free.
        for (const std::uint64_t fat : {kCardFat, kCardFat + kCardFatSectors}) {
            const std::uint16_t entries[] = {0xFFF8, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
            for (std::size_t i = 0; i < 5; ++i) {
                image[fat * 512 + 2 * i] = entries[i] & 0xFF;
                image[fat * 512 + 2 * i + 1] = static_cast<std::uint8_t>(entries[i] >> 8);
            }
        }
        const std::uint64_t root = kCardRoot * 512;
        PutEntry(image, root, "DCIM       ", 0x10, 2, 0);
        PutEntry(image, root + 32, "NOTE    TXT", 0x20, 3, 600);
        // The 0xE5 first byte marks the entry deleted; its 3000 bytes from cluster 5 span two
        // 2048-byte clusters.
        PutEntry(image, root + 64, "\xE5LD     JPG", 0x20, 5, 3000);
        // Cluster c starts at sector 100 + (c - 2) * 4, so DCIM's cluster 2 is sector 100.
        const std::uint64_t dcim = (kCardData + 0 * 4) * 512;
        PutEntry(image, dcim, ".          ", 0x10, 2, 0);
        PutEntry(image, dcim + 32, "..         ", 0x10, 0, 0);
        PutEntry(image, dcim + 64, "IMG1    JPG", 0x20, 4, 1000);
        // Fills 5000 bytes of i mod 256 from cluster 3 (sector 104): the note's 600 bytes, the
        // picture in cluster 4 from byte 2048 on, and the first 904 bytes of cluster 5 for the
        // deleted picture.
        for (std::uint64_t i = 0; i < 5000; ++i) image[(kCardData + 4) * 512 + i] = static_cast<std::uint8_t>(i);
        return image;
    }();
    return card;
}

// Shared by AttachCard and RecoveryLogSeed, so a seeded log and the card it is loaded against name
// the same disk.
constexpr const char* kCardIdentity = "Card||16.00 MB||32768||0";

// The same image is attached as physical drive 0 and as logical drive E:, whose identity ends in
// the card's last sector, 32,767.
void AttachCard(AppState& state) {
    Image().assign(CardImage(), kCardSectors * 512);
    Image().attach(state.deviceMap, PhysicalDrivePath(0));
    Image().attach(state.deviceMap, LogicalDrivePath('E'));
    state.diskIdentities = {kCardIdentity};
    state.logicalIdentities = {LogicalDrivePath('E') + "|" + std::to_string(kCardSectors - 1)};
}

}  // namespace

// Makes a starting input for the recovery-log target: the card is searched as a FAT16 partition up
// to its last sector, by Deep Search when mode is kModeDeepSearch and by Basic Search otherwise,
// and the result is encoded as a log.
std::vector<std::uint8_t> RecoveryLogSeed(int mode) {
    AppState state;
    AttachCard(state);
    state.devicePath = PhysicalDrivePath(0);
    state.diskIdentity = kCardIdentity;
    state.selectionKind = "part";
    state.target.fsName = "FAT16";
    state.target.modeName = mode == kModeDeepSearch ? "Deep Search" : "Basic Search";
    state.target.endSector = kCardSectors - 1;
    state.target.itemEnd = kCardSectors - 1;
    ResultTree tree;
    NullProgress progress;
    ScriptedPrompt prompt(true);
    if (mode == kModeDeepSearch) RunDeepSearch(state, tree, progress, prompt, {});
    else RunBasicSearch(state, tree, progress, prompt, {});
    return EncodeRecoveryLog(state, tree, mode);
}

void RunRecoveryLogInput(FuzzInput bytes) {
    test::LoadRecoveryLogOnce(bytes);
    // Then over the card the log may name: what loads is listed, extracted
    // and saved, every read bounded by the card.
    for (const int window : {kModeBasicSearch, kModeDeepSearch}) {
        AppState state;
        AttachCard(state);
        ResultTree tree;
        ScriptedPrompt prompt(true);
        NullProgress progress;
        // A log that does not load in one window is skipped for that window.
        if (LoadRecoveryLogBytes(state, tree, window, bytes, prompt, progress).outcome != LogLoadOutcome::Loaded)
            continue;
        DeepVolumeSwitcher volumes(state);
        // Deep Search results get a volume switcher and are only saved; Basic Search results are
        // also listed and extracted within the card's size.
        VolumeSwitcher* switcher = window == kModeDeepSearch ? &volumes : nullptr;
        if (!switcher) ListAndExtractEverything(state, tree, kCardSectors * 512);
        SaveEverything(state, tree, switcher);
    }
}

void RunDeepSearchInput(FuzzInput bytes) {
    // The first byte chooses the file system asked for, the rest is the disk.
    if (bytes.empty()) return;
    static const char* kNames[] = {"FAT16", "FAT32", "NTFS", "exFAT"};
    // Byte 0 by remainder: 0 is FAT16, 1 FAT32, 2 NTFS and 3 exFAT.
    const std::string fsName = kNames[bytes[0] % 4];
    Image().assign(bytes.subspan(1), 512);
    AppState state;
    AttachVolume(state, fsName);
    state.target.modeName = "Deep Search";
    ResultTree tree;
    NullProgress progress;
    ScriptedPrompt prompt(true);
    RunDeepSearch(state, tree, progress, prompt, std::stop_token{});
    DeepVolumeSwitcher volumes(state);
    // Only NTFS results are listed and extracted here; every result is saved through the switcher.
    if (fsName == "NTFS") ListAndExtractEverything(state, tree, NtfsOutputBound());
    SaveEverything(state, tree, &volumes);
}

void RunNtfsVolumeInput(FuzzInput bytes) {
    AppState state;
    ResultTree tree;
    SearchNtfsVolume(bytes, state, tree);
    SaveEverything(state, tree, nullptr);
    // The same volume through the file-system model: folders listed (at
    // most 256), and the extents of every file.
    if (state.computedParams.spc == 0) return;
    // The model route reads the memory image through its file path, over sectors 0 to the last,
    // and is skipped when no parameters were computed.
    auto source = FileSectorSource::Open(Image().path());
    if (!source) return;
    const Volume volume{**source, state.computedParams, SectorRange{0, Image().sectorCount() - 1}};
    const auto fs = OpenFileSystem(volume);
    if (!fs) return;
    std::vector<FsEntry> pending{fs->root()};
    // Depth-first from the root with at most 256 folders listed; folders are queued and files are
    // checked.
    for (std::size_t listed = 0; !pending.empty() && listed < 256; ++listed) {
        const FsEntry folder = pending.back();
        pending.pop_back();
        for (const FsEntry& entry : fs->list(folder)) {
            if (entry.folder) {
                pending.push_back(entry);
                continue;
            }
            // A file's extents hold at most what its size says.
            if (fs->extents(entry).bytes() > std::max<std::uint64_t>(entry.size, 4096))
                Broken("extents longer than the file's size");
        }
    }
}

// Twelve targets; the static array lives for the whole process, so the returned span stays valid.
std::span<const FuzzTarget> FuzzTargets() {
    static const FuzzTarget targets[] = {
        {"boot_sector_fuzzer", RunBootSectorInput},
        {"partition_table_fuzzer", RunPartitionTableInput},
        {"fat_volume_fuzzer", RunFatVolumeInput},
        {"fat_chain_fuzzer", RunFatChainInput},
        {"mft_fuzzer", RunMftInput},
        {"lznt1_fuzzer", RunLznt1Input},
        {"definition_file_fuzzer", RunDefinitionFileInput},
        {"exfat_fuzzer", RunExfatInput},
        {"exfat_volume_fuzzer", RunExfatVolumeInput},
        {"recovery_log_fuzzer", RunRecoveryLogInput},
        {"deep_search_fuzzer", RunDeepSearchInput},
        {"ntfs_volume_fuzzer", RunNtfsVolumeInput},
    };
    return targets;
}

// Linear search by exact name; returns nullptr when no target matches.
const FuzzTarget* FindFuzzTarget(std::string_view name) {
    for (const FuzzTarget& target : FuzzTargets())
        if (target.name == name) return &target;
    return nullptr;
}

}  // namespace vantorell::fuzz
