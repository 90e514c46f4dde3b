/*
 * Scans one drive item's device for boot sectors and records each new volume as a row of the
 * recognised table and as a tree item under the drive. RecognisePartitions reads the device in
 * blocks from sector 0 up to the drive's sector count. It keeps only sectors ending in 0x55 0xAA
 * and hands them to RowCells, which turns NTFS, exFAT, FAT16 or FAT32 fields into row cells. Rows
 * carry RecognitionSourceKey in the SNo column, so one table holds several drives and
 * "Recognised%d" numbering continues per drive across runs. FindRecognisedRow maps an item's text
 * back to its row through the same key.
 */
#include "storage/PartitionRecognition.h"

#include <cstring>
#include <vector>

#include "common/Progress.h"
#include "common/Prompt.h"
#include "common/Text.h"
#include "storage/DirectReader.h"
#include "storage/DriveTree.h"
#include "storage/ExfatBoot.h"
#include "storage/FileSystemKind.h"

namespace vantorell {
namespace {

// The scan loop advances by this many sectors per read, so one block read covers this many
// sector-sized boot-sector candidates.
constexpr std::uint64_t kBlockSectors = kDeepScanBlockBytes / kSectorSize;

std::string U64(std::uint64_t value) { return Format("%llu", static_cast<unsigned long long>(value)); }
// Little-endian: the byte at `at` is the low half, so bytes 0x00 0x02 give 0x0200 = 512. Dword and
// Qword build on this from two halves.
std::uint16_t Word(const std::uint8_t* b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }
std::uint32_t Dword(const std::uint8_t* b, std::size_t at) {
    return static_cast<std::uint32_t>(Word(b, at)) | (static_cast<std::uint32_t>(Word(b, at + 2)) << 16);
}
std::uint64_t Qword(const std::uint8_t* b, std::size_t at) {
    return static_cast<std::uint64_t>(Dword(b, at)) | (static_cast<std::uint64_t>(Dword(b, at + 4)) << 32);
}
// c & (c - 1) clears the lowest set bit and is zero only for powers of two: 64 & 63 = 0 passes, 96
// & 95 = 64 fails.
bool IsPowerOfTwoUpTo128(std::uint64_t c) { return c >= 1 && c <= 128 && (c & (c - 1)) == 0; }

// The cells of one row (columns 2 onwards), or nothing when the sector is
// no boot sector this recognition takes.
std::optional<std::vector<std::string>> RowCells(const std::uint8_t* b, std::uint64_t s, std::uint64_t stretchEnd) {
    // One cell per column. The caller fills SNo and FoundFileSystem; TotalSectors and PartType are
    // never set here, and NTFS leaves both FAT columns empty too.
    std::vector<std::string> cells(16);
    // NTFS is told by its text at offset 3 and is tested before exFAT and FAT.
    if (std::memcmp(b + 3, "NTFS", 4) == 0) {
        std::uint64_t total = Qword(b, 40);
        // A volume that claims to run past the stretch ends with it.
        if (stretchEnd < (1ull << 32) && stretchEnd < total) total = stretchEnd;
        const std::uint64_t spc = b[13];
        const std::uint8_t perIndex = b[68];
        cells[recognised_col::FileSystemName] = "NTFS";
        cells[recognised_col::StartSector] = U64(s);
        cells[recognised_col::EndSector] = U64(s + total);
        // Whole MiB, rounded down: 32768 sectors × 512 = 16,777,216 bytes, >> 20 gives "16 MB".
        cells[recognised_col::Size] = U64(total * 512 >> 20) + " MB";
        cells[recognised_col::Spf] = U64(spc);
        cells[recognised_col::Spc] = U64(perIndex == 0xF4 ? 8 : perIndex * spc);
        // Built strings moved in: GCC 12 at -O3 warns (-Wrestrict) on a short literal assigned in place.
        cells[recognised_col::RootSec] = std::string("2");
        // These three values are cut to their low 32 bits before formatting.
        cells[recognised_col::RootStartSec] = U64(static_cast<std::uint32_t>(total));
        cells[recognised_col::ReserveSecStart] = U64(static_cast<std::uint32_t>(Qword(b, 48)));
        cells[recognised_col::Cluster0Start] = U64(static_cast<std::uint32_t>(Qword(b, 56)));
        return cells;
    }
    // A sector the exFAT decoder rejects falls through to the FAT tests.
    if (const auto exfat = DecodeExfatBootSector(std::span<const std::uint8_t>(b, kSectorSize))) {
        const std::uint64_t scale = exfat->sectorScale();
        // The scale turns the volume's own sector units into 512-byte sectors: a length of 8192
        // with scale 8 gives 65536.
        std::uint64_t total = exfat->volumeLength * scale;
        // Clamped to what is left of the stretch after s: s = 1000, stretchEnd = 5000, total 10000
        // gives 4000. Nothing is clamped when stretchEnd is not past s.
        if (stretchEnd > s && stretchEnd - s < total) total = stretchEnd - s;
        const std::uint64_t spc = exfat->sectorsPerCluster();
        const std::uint64_t firstFat = s + std::uint64_t{exfat->fatOffset} * scale;
        const std::uint64_t heap = s + std::uint64_t{exfat->clusterHeapOffset} * scale;
        cells[recognised_col::FileSystemName] = "exFAT";
        cells[recognised_col::StartSector] = U64(s);
        cells[recognised_col::EndSector] = U64(s + total);
        cells[recognised_col::Size] = U64(total * 512 >> 20) + " MB";
        cells[recognised_col::Spf] = U64(std::uint64_t{exfat->fatLength} * scale);
        cells[recognised_col::Spc] = U64(spc);
        cells[recognised_col::RootSec] = std::string("0");
        cells[recognised_col::RootStartSec] = U64(exfat->rootCluster);
        cells[recognised_col::ReserveSecStart] = U64(std::uint64_t{exfat->fatOffset} * scale);
        // Two clusters before the heap, floored at 0: heap 2048 with 8 sectors per cluster gives
        // 2032.
        cells[recognised_col::Cluster0Start] = U64(heap >= 2 * spc ? heap - 2 * spc : 0);
        cells[recognised_col::FirstFat] = U64(firstFat);
        cells[recognised_col::SecondFat] =
            U64(exfat->numberOfFats > 1 ? firstFat + std::uint64_t{exfat->fatLength} * scale : 0);
        return cells;
    }
    const bool fat16 = b[57] == '1' && b[58] == '6';
    // A sector can match both tests; every later choice then follows the FAT32 branch.
    const bool fat32 = b[85] == '3' && b[86] == '2';
    if (!fat16 && !fat32) return std::nullopt;
    const std::uint64_t c = b[13];
    const std::uint64_t r = Word(b, 14);
    std::uint64_t total = Dword(b, 32);
    // Only for FAT16: a zero 32-bit count falls back to the 16-bit count at offset 19.
    if (fat16 && total == 0) total = Word(b, 19);
    const std::uint64_t f = fat32 ? Dword(b, 36) : Word(b, 22);
    // Root directory sectors: the entry count at offset 17 divided by 16 entries per sector, so
    // 512 entries give 32 sectors. FAT32 has none here.
    const std::uint64_t e = fat32 ? 0 : Word(b, 17) / 16;
    // Values that describe no volume are not offered for a scan.
    if (!IsPowerOfTwoUpTo128(c) || r == 0 || f == 0 || total == 0 || f > total) return std::nullopt;
    // Two FATs are assumed: s = 2048, r = 4, f = 256, e = 32 gives 2048 + 4 + 512 + 32 = 2596.
    const std::uint64_t dataStart = s + r + 2 * f + e;
    // At least two clusters must lie before the data area, so that the Cluster0Start subtraction
    // cannot wrap, and the data area must begin inside the volume.
    if (dataStart < 2 * c || dataStart - s > total) return std::nullopt;
    cells[recognised_col::FileSystemName] = fat32 ? "FAT32" : "FAT16";
    cells[recognised_col::StartSector] = U64(s);
    cells[recognised_col::EndSector] = U64(s + total);
    cells[recognised_col::Size] = U64(total * 512 >> 20) + " MB";
    cells[recognised_col::Spf] = U64(f);
    cells[recognised_col::Spc] = U64(c);
    cells[recognised_col::RootSec] = U64(e);
    // For FAT32 this is the root cluster number at offset 44; for FAT16 it is the absolute sector
    // right after the two FATs.
    cells[recognised_col::RootStartSec] = U64(fat32 ? Dword(b, 44) : s + r + 2 * f);
    cells[recognised_col::ReserveSecStart] = U64(r);
    // Continuing the example with c = 4: 2596 − 8 = 2588.
    cells[recognised_col::Cluster0Start] = U64(dataStart - 2 * c);
    cells[recognised_col::FirstFat] = U64(s + r);
    cells[recognised_col::SecondFat] = U64(s + r + f);
    return cells;
}

}  // namespace

RecoveryTable MakeRecognisedTable() {
    return RecoveryTable(0, {"SNo", "Found File System", "File System Name", "Start Sector", "End Sector", "Size",
                             "SPF", "SPC", "RootSec", "RootStartSec", "ReserveSecStart", "Cluster0Start", "firstFAT",
                             "secondFAT", "Total Sectors", "partType"});
}

// An empty device path still gives a key, "Log||".
std::string RecognitionSourceKey(const std::string& devicePath) { return "Log|" + devicePath + "|"; }

RecognitionResult RecognisePartitions(DriveState& state, DriveTree& tree, TreeItemId driveItem,
                                      RecoveryTable& recognised, ProgressSink& progress, Prompt& prompt,
                                      std::stop_token stop) {
    RecognitionResult result;
    // A missing item, or one without details, leaves the path empty and the end at 0; nothing is
    // read, but the closing message is still shown.
    const auto drive = tree.item(driveItem);
    const std::string devicePath = drive && drive->details ? drive->details->devicePath : std::string();
    std::uint64_t endSector = drive && drive->details ? drive->details->totalSectors : 0;
    // The byte size stands in when the sector count is zero.
    if (endSector == 0 && drive && drive->details) endSector = drive->details->sizeBytes / kSectorSize;
    const std::string key = RecognitionSourceKey(devicePath);
    // The first two characters of the item text, such as "E:", go into the closing message.
    const std::string letter = drive ? drive->text.substr(0, 2) : std::string();

    // The rows this drive has already, and their count (numbering goes on).
    auto sameSource = [&](std::size_t row) { return EqualsIgnoreCase(recognised.cell(row, recognised_col::SNo), key); };
    // Numbering continues after the rows this drive already has: two earlier rows make the next
    // item Recognised3.
    int number = 0;
    for (std::size_t row = 0; row < recognised.rowCount(); ++row)
        if (sameSource(row)) ++number;

    progress.totalText(Format(" / %llu reading", static_cast<unsigned long long>(endSector)));
    progress.counterText("0");
    progress.progressRange(endSector);

    DirectReader reader;
    // Failing to open, or having no path, skips the loop entirely, since its condition tests
    // `opened`.
    result.opened = !devicePath.empty() && reader.open(state.deviceMap, devicePath).ok();
    std::vector<std::uint8_t> block(kDeepScanBlockBytes);
    // A stop request is only checked once per block.
    for (std::uint64_t start = 0; result.opened && start < endSector; start += kBlockSectors) {
        if (stop.stop_requested()) {
            result.stopped = true;
            break;
        }
        progress.counterText(U64(start));
        progress.progressValue(start);
        const auto got = reader.read(start, block.data(), block.size());
        // A zero-byte read ends the scan. A short read examines only its whole sectors.
        if (!got) continue;  // an unreadable block is skipped
        if (*got == 0) break;
        for (std::uint64_t i = 0; i < *got / kSectorSize; ++i) {
            const std::uint8_t* b = block.data() + i * kSectorSize;
            if (b[510] != 0x55 || b[511] != 0xAA) continue;
            const std::uint64_t s = start + i;
            // The drive's end sector is the stretch that RowCells clamps volume lengths to.
            auto cells = RowCells(b, s, endSector);
            if (!cells) continue;
            bool duplicate = false;
            // The same drive, file system, start and end, compared as text, make a repeat run add
            // nothing for volumes it already listed.
            for (std::size_t row = 0; row < recognised.rowCount() && !duplicate; ++row) {
                duplicate = sameSource(row) &&
                            recognised.cell(row, recognised_col::FileSystemName) ==
                                (*cells)[recognised_col::FileSystemName] &&
                            recognised.cell(row, recognised_col::StartSector) == (*cells)[recognised_col::StartSector] &&
                            recognised.cell(row, recognised_col::EndSector) == (*cells)[recognised_col::EndSector];
            }
            // The backup boot sector at the end of an NTFS volume, or 12 sectors
            // into an exFAT one, found here is no volume of its own.
            for (std::size_t row = 0; row < recognised.rowCount() && !duplicate; ++row) {
                // Rows are appended as soon as they are found, so a backup met later in the same
                // scan is compared against the volume found earlier in it.
                if (!sameSource(row) ||
                    recognised.cell(row, recognised_col::FileSystemName) != (*cells)[recognised_col::FileSystemName])
                    continue;
                const FsKind kind = FsKindOf((*cells)[recognised_col::FileSystemName]);
                // NTFS EndSector is start plus the total count, which is where its backup sits.
                // The s >= 12 test keeps s - 12 from wrapping.
                duplicate = (kind == FsKind::Ntfs && recognised.cell(row, recognised_col::EndSector) == U64(s)) ||
                            (kind == FsKind::Exfat && s >= 12 &&
                             recognised.cell(row, recognised_col::StartSector) == U64(s - 12));
            }
            if (duplicate) continue;
            (*cells)[recognised_col::SNo] = key;
            (*cells)[recognised_col::FoundFileSystem] = Format("Recognised%d", ++number);
            // appendRow takes the key; the remaining columns, from 1 on, are copied from the
            // cells.
            const std::size_t row = recognised.appendRow(key);
            for (std::size_t column = 1; column < cells->size(); ++column) recognised.setCell(row, column, (*cells)[column]);
            RecognisedPartition added;
            added.row = row;
            added.fsName = (*cells)[recognised_col::FileSystemName];
            added.startSector = s;
            // The end is parsed back from its cell, so it keeps any clamping RowCells applied.
            added.endSector = ParseUint64((*cells)[recognised_col::EndSector]);
            added.itemText = Format("Recognised%d - %s - %s", number, (*cells)[recognised_col::Size].c_str(),
                                    added.fsName.c_str());
            added.item = tree.insert(driveItem, DriveItemKind::Recognised, added.itemText);
            tree.setExpanded(driveItem, true);
            result.added.push_back(std::move(added));
        }
    }
    reader.close();
    // Only the last item added is selected; with none added the selection is left alone.
    if (!result.added.empty()) tree.select(result.added.back().item);
    const int count = static_cast<int>(result.added.size());
    result.message = count > 0 ? Format("Found %d more partitions in selected %s ( %s - %s )", count, "Drive", "Drive",
                                        letter.c_str())
                               : Format("No more partitions found in selected %s ( %s - %s )", "Drive", "Drive",
                                        letter.c_str());
    // The message is shown even when the scan was stopped or the device never opened.
    prompt.message(result.message);
    return result;
}

std::optional<std::size_t> FindRecognisedRow(const RecoveryTable& recognised, const std::string& driveDevicePath,
                                             const std::string& itemText) {
    const std::string key = RecognitionSourceKey(driveDevicePath);
    // The text before the first " - ": "Recognised1 - 16 MB - NTFS" gives "Recognised1"; text
    // without " - " is used whole.
    const std::string found = itemText.substr(0, itemText.find(" - "));
    for (std::size_t row = 0; row < recognised.rowCount(); ++row) {
        // The key is compared ignoring case, the found name exactly; the first match wins.
        if (EqualsIgnoreCase(recognised.cell(row, recognised_col::SNo), key) &&
            recognised.cell(row, recognised_col::FoundFileSystem) == found)
            return row;
    }
    return std::nullopt;
}

}  // namespace vantorell
