/*
 * Decodes the FAT boot sector, 32-byte directory entries and long-name entries from raw bytes
 * through LittleEndianReader, and computes the short-name checksum both forwards and backwards.
 * The decoders return nullopt only when the bytes are too short; field values are copied as they
 * are, with no check of their ranges. FirstByteForChecksum undoes ShortNameChecksum one byte at a
 * time, so a long-name part's checksum can bring back the first character that deletion overwrote.
 */
#include "fsrecovery/fat/FatRecords.h"

#include <algorithm>

#include "common/LittleEndianReader.h"

namespace vantorell {

std::optional<FatBootSector> DecodeFatBootSector(std::span<const std::uint8_t> sector) {
    LittleEndianReader in(sector);
    FatBootSector boot;
    boot.sectorsPerCluster = in.u8(13);
    boot.reservedSectors = in.u16(14);
    boot.rootEntries = in.u16(17);
    boot.sectorsPerFat16 = in.u16(22);
    boot.sectorsPerFat32 = in.u32(36);
    boot.rootCluster = in.u32(44);
    boot.hasSignature = in.u8(510) == 0x55 && in.u8(511) == 0xAA;
    // One check after every field is read: a span too short to reach the signature at 510 fails
    // the whole decode rather than giving partial fields.
    if (!in.ok()) return std::nullopt;
    return boot;
}

std::optional<FatDirEntry> DecodeFatDirEntry(std::span<const std::uint8_t> bytes, std::size_t offset) {
    LittleEndianReader in(bytes);
    if (!in.has(offset, kFatEntrySize)) return std::nullopt;
    FatDirEntry entry;
    for (std::size_t i = 0; i < 8; ++i) entry.name[i] = in.u8(offset + i);
    for (std::size_t i = 0; i < 3; ++i) entry.extension[i] = in.u8(offset + 8 + i);
    entry.attributes = in.u8(offset + 11);
    entry.caseFlags = in.u8(offset + 12);
    entry.createdTime = in.u16(offset + 14);
    entry.createdDate = in.u16(offset + 16);
    entry.accessedDate = in.u16(offset + 18);
    entry.clusterHigh = in.u16(offset + 20);
    entry.time = in.u16(offset + 22);
    entry.date = in.u16(offset + 24);
    entry.clusterLow = in.u16(offset + 26);
    entry.size = in.u32(offset + 28);
    return entry;
}

std::optional<LfnEntry> DecodeLfnEntry(std::span<const std::uint8_t> bytes, std::size_t offset) {
    // The 13 UTF-16 units sit in three runs (5 at bytes 1-10, 6 at 14-25, 2 at 28-31), skipping
    // the attribute, type, checksum and cluster fields between them.
    static constexpr std::size_t kUnitOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    LittleEndianReader in(bytes);
    if (!in.has(offset, kFatEntrySize)) return std::nullopt;
    LfnEntry entry;
    entry.sequence = in.u8(offset);
    entry.type = in.u8(offset + 12);
    entry.checksum = in.u8(offset + 13);
    entry.cluster = in.u16(offset + 26);
    for (std::size_t i = 0; i < 13; ++i) entry.units[i] = in.u16(offset + kUnitOffsets[i]);
    return entry;
}

std::uint8_t ShortNameChecksum(std::span<const std::uint8_t> name11) {
    std::uint8_t sum = 0;
    // Each step rotates the 8-bit sum right by one and adds the next byte, with the cast keeping
    // it modulo 256; a span shorter than 11 bytes sums only the bytes it has.
    for (std::size_t i = 0; i < 11 && i < name11.size(); ++i)
        sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + name11[i]);
    return sum;
}

std::uint8_t FirstByteForChecksum(std::span<const std::uint8_t> name11, std::uint8_t checksum) {
    // Every later byte rotates the sum right and adds itself; undo that from
    // the last byte back to the second. What is left is the first byte.
    std::uint8_t sum = checksum;
    // Runs i from 10 down to 1, subtracting byte i and rotating left by one to undo each step.
    // Because the sum starts at 0, after byte 0 it equals byte 0, so what remains is that byte.
    for (std::size_t i = std::min<std::size_t>(11, name11.size()); i-- > 1;) {
        sum = static_cast<std::uint8_t>(sum - name11[i]);
        sum = static_cast<std::uint8_t>((sum << 1) | (sum >> 7));
    }
    return sum;
}

// A span shorter than 35 bytes is never a directory start; the two entries must be "." then a
// space at 0 and ".." then a space at 32.
bool IsDirectoryStart(std::span<const std::uint8_t> sector) {
    return sector.size() >= 35 && sector[0] == '.' && sector[1] == ' ' && sector[32] == '.' &&
           sector[33] == '.' && sector[34] == ' ';
}

}  // namespace vantorell
