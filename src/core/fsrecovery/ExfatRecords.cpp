/*
 * Decodes exFAT boot sectors and directory entry sets from raw bytes, checks the boot-region and
 * set checksums, and splits timestamps. Each decoder returns nullopt as soon as any structural
 * check fails, so callers see either a fully checked record or nothing. DecodeExfatEntrySet checks
 * each set with ExfatSetChecksum and reports, through `consumed`, how many 32-byte entries the set
 * takes.
 */
#include "fsrecovery/ExfatRecords.h"

#include <cstring>

#include "common/LittleEndianReader.h"

namespace vantorell {

bool IsExfatBootSector(std::span<const std::uint8_t> sector) {
    // The size test makes sure bytes 3 through 10 exist before the name is compared.
    return sector.size() >= 11 && std::memcmp(sector.data() + 3, "EXFAT   ", 8) == 0;
}

std::optional<ExfatBootSector> DecodeExfatBootSector(std::span<const std::uint8_t> sector) {
    if (sector.size() < 512 || !IsExfatBootSector(sector)) return std::nullopt;
    for (std::size_t i = 11; i < 64; ++i)
        if (sector[i] != 0) return std::nullopt;
    if (sector[510] != 0x55 || sector[511] != 0xAA) return std::nullopt;
    LittleEndianReader in(sector);
    ExfatBootSector boot;
    boot.volumeLength = in.u64(72);
    boot.fatOffset = in.u32(80);
    boot.fatLength = in.u32(84);
    boot.clusterHeapOffset = in.u32(88);
    boot.clusterCount = in.u32(92);
    boot.rootCluster = in.u32(96);
    boot.serialNumber = in.u32(100);
    boot.bytesPerSectorShift = in.u8(108);
    boot.sectorsPerClusterShift = in.u8(109);
    boot.numberOfFats = in.u8(110);
    // Shifts of 9 to 12 allow sectors of 512 to 4,096 bytes.
    if (boot.bytesPerSectorShift < 9 || boot.bytesPerSectorShift > 12) return std::nullopt;
    // The cluster size is capped at 2^25 bytes; with 512-byte sectors (shift 9) the cluster shift
    // may be at most 16.
    if (boot.bytesPerSectorShift + boot.sectorsPerClusterShift > 25) return std::nullopt;
    if (boot.numberOfFats < 1 || boot.numberOfFats > 2) return std::nullopt;
    if (boot.fatOffset < 24 || boot.fatLength == 0 || boot.clusterCount == 0) return std::nullopt;
    const std::uint64_t spc = std::uint64_t{1} << boot.sectorsPerClusterShift;
    // The FATs must end before the heap starts. The product is taken in 64 bits so fatLength times
    // two cannot wrap.
    if (boot.clusterHeapOffset < boot.fatOffset + std::uint64_t{boot.fatLength} * boot.numberOfFats) return std::nullopt;
    // The heap must fit in the volume: a heap at 2,048 with 8-sector clusters and 1,000 clusters
    // needs at least 10,048 sectors.
    if (boot.volumeLength < boot.clusterHeapOffset + spc * boot.clusterCount) return std::nullopt;
    // Cluster numbers start at 2, so the valid ones run from 2 to clusterCount + 1.
    if (boot.rootCluster < 2 || boot.rootCluster > boot.clusterCount + 1) return std::nullopt;
    return boot;
}

std::uint32_t ExfatBootChecksum(std::span<const std::uint8_t> elevenSectors) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < elevenSectors.size(); ++i) {
        // The indexes count from the start of the first sector, so only the boot sector's
        // volume-flags bytes (106-107) and percent-in-use byte (112) are skipped.
        if (i == 106 || i == 107 || i == 112) continue;
        // Each step rotates the 32-bit sum right by one bit and then adds the byte.
        sum = ((sum & 1) ? 0x80000000u : 0u) + (sum >> 1) + elevenSectors[i];
    }
    return sum;
}

std::uint16_t ExfatSetChecksum(std::span<const std::uint8_t> entries, bool inUse) {
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Bytes 2 and 3 hold the stored checksum itself.
        if (i == 2 || i == 3) continue;
        std::uint8_t byte = entries[i];
        // Each 32-byte boundary is a type byte; with inUse set, a deleted 0x05 is summed as 0x85.
        if (inUse && i % kExfatEntrySize == 0) byte |= kExfatInUse;
        sum = static_cast<std::uint16_t>(((sum & 1) ? 0x8000u : 0u) + (sum >> 1) + byte);
    }
    return sum;
}

std::optional<ExfatEntrySet> DecodeExfatEntrySet(std::span<const std::uint8_t> entries, std::size_t& consumed) {
    consumed = 0;
    // The three entries are the File entry, the Stream entry and at least one name entry.
    if (entries.size() < 3 * kExfatEntrySize) return std::nullopt;
    const std::uint8_t type = entries[0];
    // Masking off the in-use bit accepts both a live 0x85 and a deleted 0x05.
    if ((type & 0x7F) != (kExfatFileEntry & 0x7F)) return std::nullopt;
    const bool deleted = (type & kExfatInUse) == 0;
    const std::size_t secondaries = entries[1];
    // Two to 18 secondaries means the stream plus 1 to 17 name entries.
    if (secondaries < 2 || secondaries > 18) return std::nullopt;
    const std::size_t bytes = (secondaries + 1) * kExfatEntrySize;
    if (bytes > entries.size()) return std::nullopt;
    const auto set = entries.first(bytes);
    // Every entry of the set in the same state, stream first, then names.
    const std::uint8_t inUseBit = deleted ? 0 : kExfatInUse;
    auto secondaryType = [&](std::size_t i) { return set[i * kExfatEntrySize]; };
    if (secondaryType(1) != ((kExfatStreamEntry & 0x7F) | inUseBit)) return std::nullopt;
    LittleEndianReader in(set);
    // A deleted set is checked as if its type bytes were still in use.
    if (in.u16(2) != ExfatSetChecksum(set, deleted)) return std::nullopt;

    ExfatEntrySet result;
    result.deleted = deleted;
    result.attributes = in.u16(4);
    result.created = in.u32(8);
    result.modified = in.u32(12);
    result.modified10ms = in.u8(21);
    result.modifiedUtcOffset = in.u8(23);
    const std::size_t stream = kExfatEntrySize;
    // Bit 1 of the stream's flags marks clusters that run contiguously without a FAT chain.
    result.noFatChain = (in.u8(stream + 1) & 0x02) != 0;
    const std::size_t nameLength = in.u8(stream + 3);
    result.validDataLength = in.u64(stream + 8);
    result.firstCluster = in.u32(stream + 20);
    result.dataLength = in.u64(stream + 24);
    // Each name entry holds 15 UTF-16 units; a 31-unit name needs 3 entries.
    const std::size_t nameEntries = (nameLength + 14) / 15;
    // The name entries must fit among the secondaries after the stream; any secondaries beyond the
    // name are not examined.
    if (nameLength == 0 || nameEntries > secondaries - 1) return std::nullopt;
    for (std::size_t e = 0; e < nameEntries; ++e) {
        const std::size_t at = (2 + e) * kExfatEntrySize;
        if (set[at] != ((kExfatNameEntry & 0x7F) | inUseBit)) return std::nullopt;
        // Reading stops at nameLength, so padding in the last name entry is left out.
        for (std::size_t u = 0; u < 15 && result.name.size() < nameLength; ++u) result.name.push_back(in.u16(at + 2 + 2 * u));
    }
    // Counted in entries, not bytes, so the caller steps over the whole set.
    consumed = secondaries + 1;
    return result;
}

// The date sits in the high 16 bits and the time in the low 16 bits.
std::uint16_t ExfatDateWord(std::uint32_t timestamp) { return static_cast<std::uint16_t>(timestamp >> 16); }
std::uint16_t ExfatTimeWord(std::uint32_t timestamp) { return static_cast<std::uint16_t>(timestamp & 0xFFFF); }

}  // namespace vantorell
