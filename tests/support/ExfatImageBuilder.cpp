/*
 * Lays out a small exFAT volume in memory and writes it out as bytes. The constructor sizes the
 * FAT and cluster heap from the sector counts, then takes clusters from 2 onward for the bitmap,
 * the up-case table and the root directory. addFolder, addFile and linkFolder take further
 * clusters through take() and append entry sets to a directory's in-memory entries. Cluster use,
 * FAT values, directory entries and file bytes are kept apart until emit() hands each written
 * piece, with its byte offset, to build() for a zeroed buffer or to writeTo() for a sparse file.
 */
#include "support/ExfatImageBuilder.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "fsrecovery/exfat/ExfatRecords.h"
#include "fsrecovery/fat/FatNames.h"
#include "output/LogFormat.h"

namespace vantorell::test {
namespace {

// Little-endian writers: the low byte goes first, and each wider writer splits its value into two
// halves for the narrower one.
void Put16(std::uint8_t* at, std::uint16_t v) {
    at[0] = static_cast<std::uint8_t>(v);
    at[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* at, std::uint32_t v) {
    Put16(at, static_cast<std::uint16_t>(v));
    Put16(at + 2, static_cast<std::uint16_t>(v >> 16));
}
void Put64(std::uint8_t* at, std::uint64_t v) {
    Put32(at, static_cast<std::uint32_t>(v));
    Put32(at + 4, static_cast<std::uint32_t>(v >> 32));
}

// Smallest shift for which 1 << shift is at least value, so a power of two gives its base-2
// logarithm: 8 gives 3. Both 0 and 1 give 0, and a value between two powers rounds up.
std::uint8_t Shift(std::uint32_t value) {
    std::uint8_t shift = 0;
    while ((1u << shift) < value) ++shift;
    return shift;
}

}  // namespace

// The FAT is sized from a first guess of one cluster per sectorsPerCluster sectors, plus the two
// reserved entries, at 4 bytes each and rounded up to whole sectors. The heap then starts at the
// next cluster boundary after the FAT. For 65536 sectors and 8 sectors per cluster: the guess is
// 8192, the FAT is (8194*4+511)/512 = 65 sectors, the heap starts at 24+65 = 89 rounded up to 96,
// and there are (65536-96)/8 = 8180 clusters.
ExfatImageBuilder::ExfatImageBuilder(std::uint64_t totalSectors, std::uint32_t sectorsPerCluster)
    : totalSectors_(totalSectors), sectorsPerCluster_(sectorsPerCluster) {
    const std::uint64_t guess = totalSectors / sectorsPerCluster;
    fatLength_ = static_cast<std::uint32_t>(((guess + 2) * 4 + 511) / 512);
    heapOffset_ = fatOffset_ + fatLength_;
    heapOffset_ = (heapOffset_ + sectorsPerCluster - 1) / sectorsPerCluster * sectorsPerCluster;
    clusterCount_ = static_cast<std::uint32_t>((totalSectors - heapOffset_) / sectorsPerCluster);
    // fat_ and used_ are indexed by cluster number, so both keep the reserved slots 0 and 1 ahead
    // of cluster 2. used_ for those two slots stays false, and take() starts at 2.
    fat_.assign(clusterCount_ + 2, 0);
    fat_[0] = 0xFFFFFFF8;
    fat_[1] = 0xFFFFFFFF;
    used_.assign(clusterCount_ + 2, false);
    // Cluster 2 onwards: the bitmap, the up-case table, the root directory.
    const std::uint32_t bitmapClusters = (clusterCount_ / 8 + 1 + clusterBytes() - 1) / clusterBytes();
    for (std::uint32_t i = 0; i < bitmapClusters; ++i) {
        const std::uint32_t c = take();
        // The bitmap clusters come from a fresh run of take(), so they are consecutive and c - 1
        // is the one before. Each is linked to the next, and the newest ends the chain.
        if (i > 0) setFat(c - 1, c);
        setFat(c, 0xFFFFFFFF);
    }
    const std::uint32_t upcase = take();
    setFat(upcase, 0xFFFFFFFF);
    rootCluster_ = take();
    setFat(rootCluster_, 0xFFFFFFFF);
    // The root is the first Directory. Its entries buffer collects the raw 32-byte entries that
    // emit() later writes over its clusters.
    directories_.push_back({rootCluster_, {rootCluster_}, {}});
    // The root's bitmap, up-case and label entries.
    std::vector<std::uint8_t> entry(32, 0);
    // Label entry: four characters, stored as UTF-16 units.
    entry[0] = 0x83;
    entry[1] = 4;
    for (int i = 0; i < 4; ++i) Put16(&entry[2 + 2 * i], static_cast<std::uint16_t>("CARD"[i]));
    directories_[0].entries.insert(directories_[0].entries.end(), entry.begin(), entry.end());
    std::fill(entry.begin(), entry.end(), 0);
    entry[0] = 0x81;
    // Bitmap entry: first cluster 2, and a length in bytes equal to the bitmap size computed
    // above.
    Put32(&entry[20], 2);
    Put64(&entry[24], clusterCount_ / 8 + 1);
    directories_[0].entries.insert(directories_[0].entries.end(), entry.begin(), entry.end());
    std::fill(entry.begin(), entry.end(), 0);
    entry[0] = 0x82;
    // Up-case entry: its cluster and a length of 128 bytes. emit() writes no table contents of its
    // own to that cluster.
    Put32(&entry[20], upcase);
    Put64(&entry[24], 128);
    directories_[0].entries.insert(directories_[0].entries.end(), entry.begin(), entry.end());
}

// Cluster 2 is the heap's first cluster. With the heap at 96 and 8 sectors per cluster, cluster 5
// starts at 96 + 3*8 = 120. The result is only meaningful for clusters 2 and up.
std::uint64_t ExfatImageBuilder::clusterSector(std::uint32_t cluster) const {
    return heapOffset_ + std::uint64_t{cluster - 2} * sectorsPerCluster_;
}

// Hands out the lowest unused cluster at or after next_, then moves next_ past it. next_ never
// goes back, so clusters later freed by deleted folders or files are not handed out again. Throws
// once the heap is exhausted.
std::uint32_t ExfatImageBuilder::take() {
    while (next_ < clusterCount_ + 2 && used_[next_]) ++next_;
    if (next_ >= clusterCount_ + 2) throw std::runtime_error("exFAT test volume full");
    used_[next_] = true;
    return next_++;
}

// used_.at throws std::out_of_range for a cluster outside the table. next_ is only ever raised
// here, so take() carries on after the highest allocated cluster.
void ExfatImageBuilder::allocate(std::uint32_t cluster) {
    used_.at(cluster) = true;
    next_ = std::max(next_, cluster + 1);
}

void ExfatImageBuilder::setFat(std::uint32_t cluster, std::uint32_t value) { fat_.at(cluster) = value; }

// Linear search by first cluster. Only the root and folders made by addFolder are registered, so a
// cluster named by linkFolder, or any other number, throws.
ExfatImageBuilder::Directory& ExfatImageBuilder::directory(std::uint32_t firstCluster) {
    for (Directory& d : directories_)
        if (d.firstCluster == firstCluster) return d;
    throw std::runtime_error("no such directory");
}

// Builds one entry set: a file entry, a stream entry, and one name entry per 15 UTF-16 units of
// the name, then appends it to the parent's entries. A 10-unit name needs (10+14)/15 = 1 name
// entry, giving a 3-entry, 96-byte set with a secondary count of 2. A 16-unit name needs 2 name
// entries.
void ExfatImageBuilder::appendSet(std::uint32_t parent, const std::string& name, std::uint16_t attributes,
                                  std::uint32_t firstCluster, std::uint64_t dataLength, std::uint64_t validLength,
                                  bool noFatChain, bool deleted, const Stamp& stamp) {
    const std::vector<std::uint16_t> units = Utf8ToUtf16(name);
    const std::size_t nameEntries = (units.size() + 14) / 15;
    std::vector<std::uint8_t> set((2 + nameEntries) * 32, 0);
    set[0] = 0x85;
    set[1] = static_cast<std::uint8_t>(1 + nameEntries);
    Put16(&set[4], attributes);
    // The same stamp fills all three timestamps, both 10 ms fields and all three UTC offsets.
    Put32(&set[8], stamp.timestamp);
    Put32(&set[12], stamp.timestamp);
    Put32(&set[16], stamp.timestamp);
    set[20] = stamp.tenMs;
    set[21] = stamp.tenMs;
    set[22] = stamp.utcOffset;
    set[23] = stamp.utcOffset;
    set[24] = stamp.utcOffset;
    std::uint8_t* stream = &set[32];
    stream[0] = 0xC0;
    // Bit 0 is always set; bit 1 is added when noFatChain is true.
    stream[1] = static_cast<std::uint8_t>(0x01 | (noFatChain ? 0x02 : 0x00));
    // Name length in UTF-16 units, kept in one byte.
    stream[3] = static_cast<std::uint8_t>(units.size());
    Put64(stream + 8, validLength);
    Put32(stream + 20, firstCluster);
    Put64(stream + 24, dataLength);
    for (std::size_t e = 0; e < nameEntries; ++e) {
        std::uint8_t* at = &set[(2 + e) * 32];
        at[0] = 0xC1;
        for (std::size_t u = 0; u < 15 && e * 15 + u < units.size(); ++u) Put16(at + 2 + 2 * u, units[e * 15 + u]);
    }
    // The checksum is taken over the live set before deletion clears bit 7 of each entry's type. A
    // deleted set therefore carries the checksum of its live form.
    Put16(&set[2], ExfatSetChecksum(set, false));
    if (deleted)
        for (std::size_t at = 0; at < set.size(); at += 32) set[at] &= 0x7F;
    Directory& dir = directory(parent);
    dir.entries.insert(dir.entries.end(), set.begin(), set.end());
    // The check runs after appending, so when this throws the directory already holds the
    // overflowing set.
    if (dir.entries.size() > dir.clusters.size() * clusterBytes()) throw std::runtime_error("directory full");
}

// The directory's clusters are taken and chained before the entry set is written. The Directory is
// registered even for an orphan (parent 0) or a deleted folder, so emit() still writes whatever
// entries it later receives.
std::uint32_t ExfatImageBuilder::addFolder(std::uint32_t parent, const std::string& name, bool deleted,
                                           std::uint32_t clusters) {
    Directory dir;
    for (std::uint32_t i = 0; i < clusters; ++i) {
        const std::uint32_t c = take();
        if (!dir.clusters.empty()) setFat(dir.clusters.back(), c);
        setFat(c, 0xFFFFFFFF);
        dir.clusters.push_back(c);
    }
    dir.firstCluster = dir.clusters.front();
    directories_.push_back(dir);
    if (parent != 0) {
        // The folder's stream entry records its whole allocation as both data length and valid
        // length, reached through the FAT chain.
        const std::uint64_t bytes = std::uint64_t{clusters} * clusterBytes();
        appendSet(parent, name, 0x10, dir.firstCluster, bytes, bytes, false, deleted, Stamp{});
    }
    // A deleted folder gives back its bitmap bits and FAT entries after its entry set is written.
    // Its Directory stays in directories_, so its entries are still emitted.
    if (deleted)
        for (std::uint32_t c : dir.clusters) {
            used_[c] = false;
            fat_[c] = 0;
        }
    return dir.firstCluster;
}

// Writes only an entry set, with one cluster as its length. The named cluster is neither taken nor
// registered as a Directory.
void ExfatImageBuilder::linkFolder(std::uint32_t parent, const std::string& name, std::uint32_t cluster) {
    appendSet(parent, name, 0x10, cluster, clusterBytes(), clusterBytes(), false, false, Stamp{});
}

std::uint32_t ExfatImageBuilder::addFile(std::uint32_t parent, const std::string& name,
                                         const std::vector<std::uint8_t>& data, const FileOptions& options) {
    // Clusters needed, rounded up: 10000 bytes in 4096-byte clusters need 3, the last holding
    // 10000 - 8192 = 1808 bytes. Empty data needs none.
    const std::uint32_t needed = static_cast<std::uint32_t>((data.size() + clusterBytes() - 1) / clusterBytes());
    std::vector<std::uint32_t> clusters = options.clusters;
    if (clusters.empty()) {
        for (std::uint32_t i = 0; i < needed; ++i) clusters.push_back(take());
    } else {
        // Given clusters are marked used through allocate(), and the data is split across them in
        // the order the caller lists them.
        for (std::uint32_t c : clusters) allocate(c);
    }
    for (std::size_t i = 0; i < clusters.size(); ++i) {
        const std::size_t from = i * clusterBytes();
        // Each cluster's slice is stored apart from the directories and written by emit() after
        // them.
        data_.emplace_back(clusters[i], std::vector<std::uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(from),
                                                                  data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), from + clusterBytes()))));
        // With noFatChain (the default) the FAT is left untouched. Otherwise each cluster points
        // to the next, and the last ends the chain.
        if (!options.noFatChain) setFat(clusters[i], i + 1 < clusters.size() ? clusters[i + 1] : 0xFFFFFFFF);
    }
    const std::uint32_t first = clusters.empty() ? 0 : clusters.front();
    // A negative option value means the data's own size. Any other value is written as given,
    // whatever the data holds.
    const std::uint64_t valid = options.validLength < 0 ? data.size() : static_cast<std::uint64_t>(options.validLength);
    const std::uint64_t length = options.dataLength < 0 ? data.size() : static_cast<std::uint64_t>(options.dataLength);
    appendSet(parent, name, 0x20, first, length, valid, options.noFatChain, options.deleted, options.modified);
    // A deleted file's clusters lose their bitmap bits, but its bytes stay in data_ and are still
    // emitted. FAT entries are cleared only on request, and a file without a FAT chain never set
    // them.
    if (options.deleted) {
        for (std::uint32_t c : clusters) {
            used_[c] = false;
            if (options.clearFatWhenDeleted) fat_[c] = 0;
        }
    }
    return first;
}

// Each piece goes out with its byte offset, in this order: the boot region and its backup, the
// FAT, the bitmap, every directory's used clusters, then the file slices. A later piece overwrites
// an earlier one at the same place.
void ExfatImageBuilder::emit(const Emit& out) const {
    // The boot region, then its backup.
    std::vector<std::uint8_t> region(12 * 512, 0);
    std::uint8_t* boot = region.data();
    boot[0] = 0xEB;
    boot[1] = 0x76;
    boot[2] = 0x90;
    std::copy_n("EXFAT   ", 8, reinterpret_cast<char*>(boot + 3));
    Put64(boot + 72, totalSectors_);
    Put32(boot + 80, fatOffset_);
    Put32(boot + 84, fatLength_);
    Put32(boot + 88, heapOffset_);
    Put32(boot + 92, clusterCount_);
    Put32(boot + 96, rootCluster_);
    Put32(boot + 100, 0x1234ABCD);
    Put16(boot + 104, 0x0100);
    // Bytes per sector and sectors per cluster are stored as shifts: 9 for 512, and Shift(8) = 3.
    boot[108] = 9;
    boot[109] = Shift(sectorsPerCluster_);
    boot[110] = 1;
    boot[111] = 0x80;
    boot[510] = 0x55;
    boot[511] = 0xAA;
    for (int s = 1; s <= 8; ++s) {
        region[s * 512 + 510] = 0x55;
        region[s * 512 + 511] = 0xAA;
    }
    // The checksum covers the first 11 sectors and fills the twelfth as repeated 32-bit words. The
    // backup at sector 12 gets the same bytes.
    const std::uint32_t sum = ExfatBootChecksum(std::span<const std::uint8_t>(region.data(), 11 * 512));
    for (int at = 0; at < 512; at += 4) Put32(&region[11 * 512 + at], sum);
    out(0, region);
    out(12 * 512, region);
    std::vector<std::uint8_t> fat(fat_.size() * 4);
    for (std::size_t c = 0; c < fat_.size(); ++c) Put32(&fat[c * 4], fat_[c]);
    // Only clusterCount_ + 2 entries are written; the rest of the fatLength_ sectors stays zero.
    out(std::uint64_t{fatOffset_} * 512, fat);
    // The bitmap, from cluster 2 on.
    std::vector<std::uint8_t> bitmap(clusterCount_ / 8 + 1, 0);
    for (std::uint32_t c = 2; c < clusterCount_ + 2; ++c)
        if (used_[c]) bitmap[(c - 2) / 8] |= static_cast<std::uint8_t>(1u << ((c - 2) % 8));
    out(clusterSector(2) * 512, bitmap);
    for (const Directory& dir : directories_) {
        for (std::size_t i = 0; i < dir.clusters.size(); ++i) {
            const std::size_t from = i * clusterBytes();
            // Only the clusters the entries reach are written. The remaining clusters, and the
            // tail of the last one, stay zero, which ends the directory.
            if (from >= dir.entries.size()) break;
            const std::size_t bytes = std::min<std::size_t>(clusterBytes(), dir.entries.size() - from);
            out(clusterSector(dir.clusters[i]) * 512, std::span<const std::uint8_t>(dir.entries).subspan(from, bytes));
        }
    }
    for (const auto& [cluster, bytes] : data_) out(clusterSector(cluster) * 512, bytes);
}

// Fills a zeroed buffer the size of the whole volume, so every byte emit() does not write is zero.
std::vector<std::uint8_t> ExfatImageBuilder::build() const {
    std::vector<std::uint8_t> image(totalSectors_ * 512, 0);
    emit([&](std::uint64_t offset, std::span<const std::uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
    });
    return image;
}

// The file is removed and recreated so old contents do not survive, then resized to the full
// volume. It must exist before the read-and-write open below, which does not create files.
void ExfatImageBuilder::writeTo(const std::filesystem::path& image) const {
    // Sparse: only what the volume holds is written.
    std::filesystem::remove(image);
    { std::ofstream create(image, std::ios::binary); }
    std::filesystem::resize_file(image, totalSectors_ * 512);
    std::fstream out(image, std::ios::binary | std::ios::in | std::ios::out);
    emit([&](std::uint64_t offset, std::span<const std::uint8_t> bytes) {
        out.seekp(static_cast<std::streamoff>(offset));
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    });
    // The stream's failure state sticks, so this single check after all writes catches any failed
    // seek or write.
    if (!out) throw std::runtime_error("cannot write " + image.string());
}

// A linear congruential sequence started from seed: the same seed always gives the same bytes,
// each byte taken from bits 16 to 23 of the state.
std::vector<std::uint8_t> ExfatImageBuilder::Pattern(std::size_t bytes, std::uint32_t seed) {
    std::vector<std::uint8_t> out(bytes);
    std::uint32_t x = seed * 2654435761u + 12345;
    for (auto& b : out) {
        x = x * 1103515245u + 12345;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return out;
}

}  // namespace vantorell::test
