/*
 * Builds the file-list rows for one selected tree item and decides whether to show the advice
 * heading. Folder rows come from folder nodes whose parent key and tree parent both match the
 * item; file rows come from ListFolderFiles. Each row goes to the optional onRow sink and into the
 * result, along with running folder and file counts. A Deep Search with volumes switches volumes
 * through request.volumes before reading, makes one pass per volume row for a non-NTFS root, and
 * reloads row 0 afterwards. Shared state lives in RecoverySession (contentFound, adviceState,
 * resultCount) and BrowserState (lastPopulated, previousFolder).
 */
#include "output/FileListing.h"

#include <ctime>

#include "output/RecoverySession.h"
#include "common/Text.h"
#include "fsrecovery/exfat/ExfatRecords.h"
#include "fsrecovery/fat/FatDirectories.h"
#include "fsrecovery/fat/FatNames.h"
#include "fsrecovery/RecoveryTables.h"
#include "fsrecovery/deep/DeepSearch.h"
#include "fsrecovery/ntfs/FileTimeText.h"
#include "fsrecovery/ntfs/MftRecord.h"
#include "fsrecovery/ntfs/NtfsFolderListing.h"
#include "common/FileTypes.h"
#include "output/FolderFiles.h"
#include "output/TreeChecks.h"

namespace vantorell {
namespace {

std::string Llu(std::uint64_t value) { return Format("%llu", static_cast<unsigned long long>(value)); }

// The hidden column of an exFAT file row: "first length valid flags" (flag 1:
// NoFatChain), shown for those who debug a listing.
std::string ExfatStreamCell(const ExfatStream& stream) {
    return Format("%lu %llu %llu %d", static_cast<unsigned long>(stream.firstCluster),
                  static_cast<unsigned long long>(stream.dataLength),
                  static_cast<unsigned long long>(stream.validDataLength), stream.noFatChain ? 1 : 0);
}

// Today's local date through POSIX localtime_r, in EnglishDayMonthYear's form.
std::string TodayText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return EnglishDayMonthYear(local.tm_mday, local.tm_mon + 1, local.tm_year + 1900);
}

// Cells 0 to 7 hold name, folder type, size "0", date, time, key, parent key and tree item. Key
// and parent key are cast to unsigned, so only their low 32 bits show where unsigned is 32 bits.
FileListRow FolderRow(const FolderNode& node, bool ntfs, bool exfat) {
    FileListRow row;
    row.folder = true;
    row.deleted = node.deleted;
    auto& c = row.cells;
    c[0] = node.name;
    c[1] = std::string(kFolderRowType);
    c[2] = std::string("0");
    // Only the low 16 bits of node.time form the FAT time word; exFAT and NTFS take both date and
    // time from node.date.
    const auto timeWord = static_cast<std::uint16_t>(node.time & 0xFFFF);
    // The kMiscFolderName folder gets today's date but its own FAT time word.
    if (node.name == kMiscFolderName) {
        c[3] = TodayText();
        c[4] = FormatFatTime(timeWord);
    } else if (exfat) {
        c[3] = FormatExfatDate(UnpackExfatTime(node.date));
        c[4] = FormatExfatTime(UnpackExfatTime(node.date));
    } else if (ntfs) {
        c[3] = FormatFileTimeDate(node.date);
        c[4] = FormatFileTimeTime(node.date);
    } else {
        c[3] = FormatFatDate(static_cast<std::uint16_t>(node.date & 0xFFFF));
        c[4] = FormatFatTime(timeWord);
    }
    c[5] = Format("%u", static_cast<unsigned>(node.key));
    c[6] = Format("%u", static_cast<unsigned>(node.parentKey));
    c[7] = Llu(static_cast<std::uint64_t>(node.item));
    row.folderItem = node.item;
    return row;
}

// Advice is due when the scan left only "Root" (or "Root" with
// "QTX_Miscellaneous" below it) and no file was listed.
bool AdviceDue(const RecoverySession& state, const ResultTree& tree, int window) {
    // Two items count as only Root when Root's single child has kMiscFolderName as its shown text;
    // Root with one child of any other name does not.
    const std::size_t items = tree.itemCount();
    bool onlyRoot = items == 1;
    if (items == 2) {
        const auto children = tree.children(tree.firstItem());
        onlyRoot = children.size() == 1 && tree.text(children[0]) == kMiscFolderName;
    }
    // Advice also needs that no file was ever listed and that this window's result count is not
    // 10.
    return onlyRoot && !state.contentFound && state.resultCount[static_cast<std::size_t>(window)] != 10;
}

// The window's adviceState moves from 0 to 1 when advice is due. A 1 shows advice and sets both
// windows to 2, and this function never moves a 2 back. For example, window 1 at 0 and due becomes
// 1, shows the deep heading, and both entries become 2.
void ApplyAdvice(RecoverySession& state, const ResultTree& tree, int window, ListingResult& result) {
    auto& advice = state.adviceState[static_cast<std::size_t>(window)];
    if (AdviceDue(state, tree, window) && advice == 0) advice = 1;
    if (advice == 1) {
        result.showAdvice = true;
        result.adviceHeading = window == 0 ? kBasicAdviceHeading : kDeepAdviceHeading;
        state.adviceState = {2, 2};
    }
}

}  // namespace

// Deep Search adds a tenth column, FILE_SYS, which cell 9 of a root file row fills with the volume
// pass index.
std::vector<std::string> FileListColumnNames(bool deepSearch) {
    if (deepSearch)
        return {"Name", "Type", "Size", "Date", "Time", "Sector-Debug Info 1", "ParentMFT-Debug Info 2",
                "SelfMFT-Debug Info 3", "SFN", "FILE_SYS"};
    return {"Name", "Type", "Size", "Date", "Time", "SelfCluster-Debug Info 1", "ParentCluster-Debug Info 2",
            "TreeItem-Debug Info 3", "SFN"};
}

std::string FolderCountsText(std::uint64_t folders, std::uint64_t files) {
    return Format("%llu Folders, %llu Files", static_cast<unsigned long long>(folders),
                  static_cast<unsigned long long>(files));
}

// Day and year are zero-padded to two and four digits; a month outside 1 to 12 prints "Err" in the
// middle field.
std::string EnglishDayMonthYear(int day, int month, int year) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const char* name = month >= 1 && month <= 12 ? kMonths[month - 1] : "Err";
    return Format("%02d-%s-%04d", day, name, year);
}

ListingResult PopulateList(RecoverySession& state, ResultTree& tree, BrowserState& browser, const ListingRequest& request,
                           std::stop_token stop, const ListingRowSink& onRow) {
    ListingResult result;
    // Counts text starts at zero, so every early return still carries it.
    result.countsText = FolderCountsText(0, 0);
    const TreeItemId item = request.item;
    // An invalid item returns with listed false and no rows.
    if (!tree.valid(item)) return result;
    const TreeItemId first = tree.firstItem();
    const bool isFirst = item == first;
    const bool deep = request.window == 1;
    // A Deep Search of every file system: "Root" holds a folder per volume,
    // and a folder is read with its volume's kind and parameters.
    const bool everyKind = deep && request.volumes && SearchesAllFileSystems(state.target);
    // Loads the item's volume by its cluster 0 start before ListedFileSystemOf reads the session
    // below.
    if (everyKind && !isFirst) {
        if (const auto node = tree.nodeOf(item)) request.volumes->loadVolumeWithCluster0Start(node->cluster0Start);
    }
    const FsKind fileSystem = ListedFileSystemOf(state);
    const bool ntfs = fileSystem == FsKind::Ntfs;
    const bool exfat = fileSystem == FsKind::Exfat;
    // Recorded even when the listing returns empty just below.
    browser.lastPopulated = item;
    result.currentFolder = isFirst ? std::string(kRootText) : ItemPath(tree, item);

    // With no folder nodes and nothing found, nothing is listed; only the root still checks for
    // advice.
    if (tree.nodeCount() == 0 && !state.contentFound) {
        if (isFirst) ApplyAdvice(state, tree, request.window, result);
        return result;
    }
    result.listed = true;

    // The open-folder image follows the selection.
    if (browser.previousFolder != kNoTreeItem && browser.previousFolder != first)
        tree.setImage(browser.previousFolder, 1);
    if (!isFirst) {
        tree.setImage(item, 1);
        browser.previousFolder = item;
    }

    // Counts are updated before onRow, so the sink sees totals that include the row it receives.
    auto add = [&](FileListRow row) {
        if (row.folder) ++result.folders;
        else ++result.files;
        result.countsText = FolderCountsText(result.folders, result.files);
        if (onRow) onRow(row, result.folders, result.files);
        result.rows.push_back(std::move(row));
    };

    // For a root outside an every-kind search, NTFS lists the children of the MFT root record and
    // other systems use key 0. A non-root item takes its node's key in the loop.
    std::uint64_t key = isFirst && !everyKind ? (ntfs ? kMftRootRecord : 0) : 0;
    // The node scan starts at the item's own node index, so a child folder stored before its
    // parent's node is never listed.
    const int nodeIndex = isFirst ? -1 : tree.nodeIndexOf(item);
    std::size_t passes = 1;
    // One pass per volume for a deep non-NTFS root; a volume count of 0 gives no pass, so nothing
    // is listed.
    if (isFirst && deep && !ntfs && request.volumes && !everyKind) passes = request.volumes->volumeCount();
    bool parentDeleted = false;
    for (std::size_t r = 0; r < passes && !stop.stop_requested(); ++r) {
        if (isFirst) {
            if (deep && !ntfs && request.volumes) request.volumes->loadVolumeRow(r);
        } else {
            const auto node = tree.nodeOf(item);
            if (!node) break;
            key = node->key;
            if (deep && !ntfs && request.volumes) request.volumes->loadVolumeWithCluster0Start(node->cluster0Start);
            // FAT only: child folders are named before listing, except under the kMiscFolderName
            // folder.
            if (!ntfs && !exfat && key != kMiscFolderKey && !tree.children(item).empty())
                NameChildFoldersOf(state, tree, item, stop);
            // Once set, every child folder listed below is marked deleted in the tree itself.
            if (node->deleted) parentDeleted = true;
        }

        // Folder rows come only from the first pass, so the root's folders are not repeated for
        // each volume.
        if (r == 0) {
            const auto nodes = tree.nodes();
            for (std::size_t i = nodeIndex < 0 ? 0 : static_cast<std::size_t>(nodeIndex);
                 i < nodes.size() && !stop.stop_requested(); ++i) {
                const FolderNode& node = nodes[i];
                if (node.parentKey != key || tree.parent(node.item) != item) continue;
                // Amounts to parentDeleted with the node not yet deleted; the change is stored in
                // the tree, not only in this row.
                if ((node.deleted || parentDeleted) && !node.deleted) tree.setNodeDeleted(i, true);
                // Read back after setNodeDeleted so the row shows the updated flag.
                FolderNode shown = tree.node(i);
                // The tree's text, set when folders are named, wins over the stored name unless it
                // is empty.
                shown.name = tree.text(node.item).empty() ? node.name : tree.text(node.item);
                FileListRow row = FolderRow(shown, ntfs, exfat);
                // The folder of a rebuilt volume stands for no entry on the
                // medium: it has no date to show.
                if (everyKind && isFirst) {
                    row.cells[3].clear();
                    row.cells[4].clear();
                }
                add(std::move(row));
            }
        }
        if (stop.stop_requested()) break;
        // An every-kind root lists only its volume folders, no files.
        if (everyKind && isFirst) break;  // the volumes' folders only

        // A Deep Search lists FAT files only with its volumes to read them by.
        if (IsFat(fileSystem) && deep && !(request.volumes && request.volumes->volumeCount() > 0))
            continue;
        for (const FolderFile& file : ListFolderFiles(state, tree, item, key, stop)) {
            if (stop.stop_requested()) break;
            FileListRow row;
            row.deleted = file.deleted;
            auto& c = row.cells;
            c[0] = file.name;
            c[1] = FileTypeDescriptionOf(file.name);
            c[2] = Llu(file.size);
            c[3] = file.date;
            c[4] = file.time;
            c[5] = Llu(file.location);
            if (ntfs) {
                c[6] = Llu(key);
                c[7] = std::string("0");
            } else {
                if (exfat) {
                    c[6] = Llu(key);
                    // std::get throws bad_variant_access if the entry does not hold an
                    // ExfatFileEntry.
                    c[8] = ExfatStreamCell(std::get<ExfatFileEntry>(file.entry).stream);
                }
                if (deep && isFirst) c[9] = Format("%d", static_cast<int>(r));
            }
            row.parentKey = key;
            row.volumeRow = r;
            row.file = file;
            // Any listed file sets contentFound, which both the empty-tree check above and
            // AdviceDue read.
            state.contentFound = true;
            add(std::move(row));
        }
    }
    // Leaves volume row 0 loaded after the per-volume passes.
    if (isFirst && deep && !ntfs && request.volumes && passes > 0) request.volumes->loadVolumeRow(0);
    result.stopped = stop.stop_requested();
    // Runs after the rows, so a contentFound set in this call already counts.
    if (isFirst) ApplyAdvice(state, tree, request.window, result);
    return result;
}

}  // namespace vantorell
