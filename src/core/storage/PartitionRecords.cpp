/*
 * Decodes partition-table records into plain structs and converts GUIDs between bytes and text.
 * DecodeMbrSector cuts four entries from the table area and reads both signature bytes.
 * DecodeMbrEntry and DecodeGptEntry read little-endian fields through LittleEndianReader and
 * return an all-zero record when a read fails. Guid keeps on-disk order, and text and fromText
 * swap the first three groups. The two type GUIDs are parsed once into statics that
 * IsDynamicPartitionEntry compares against.
 */
#include "storage/PartitionRecords.h"

#include <cstdio>

#include "common/LittleEndianReader.h"

namespace vantorell {

MbrEntry DecodeMbrEntry(std::span<const std::uint8_t> entry) {
    LittleEndianReader reader(entry);
    MbrEntry decoded;
    decoded.bootFlag = reader.u8(0);
    decoded.type = reader.u8(4);
    decoded.firstSector = reader.u32(8);
    decoded.sectorCount = reader.u32(12);
    // A span too short for any field gives an all-zero entry, whose type 0 the walks treat as
    // unused.
    if (!reader.ok()) return MbrEntry{};
    return decoded;
}

MbrSector DecodeMbrSector(std::span<const std::uint8_t> sector) {
    MbrSector decoded;
    // Shorter than 512 bytes: four zero entries and both signatures false.
    if (sector.size() < 512) return decoded;
    for (std::size_t i = 0; i < decoded.entries.size(); ++i)
        decoded.entries[i] = DecodeMbrEntry(sector.subspan(kMbrEntryOffset + i * kMbrEntrySize, kMbrEntrySize));
    decoded.signature55 = sector[510] == 0x55;
    decoded.signatureAA = sector[511] == 0xAA;
    return decoded;
}

bool Guid::isZero() const {
    for (auto b : bytes)
        if (b) return false;
    return true;
}

std::string Guid::text() const {
    const auto& b = bytes;
    char out[40];
    // The first three groups print their stored bytes reversed (3,2,1,0 / 5,4 / 7,6); the rest
    // print in order, in upper case. 36 characters fit the buffer.
    std::snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[3], b[2],
                  b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return out;
}

Guid Guid::fromText(const std::string& text) {
    // Text position of each stored byte.
    static constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    std::string hex;
    // Braces and dashes are dropped, so "{…}" is accepted. Any other stray character either breaks
    // the 32-digit count or fails the digit check.
    for (char c : text)
        if (c != '-' && c != '{' && c != '}') hex.push_back(c);
    Guid guid;
    if (hex.size() != 32) return guid;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (int i = 0; i < 16; ++i) {
        const int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
        // A bad digit gives the zero GUID, never a half-filled one.
        if (hi < 0 || lo < 0) return Guid{};
        guid.bytes[kOrder[i]] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return guid;
}

GptEntry DecodeGptEntry(std::span<const std::uint8_t> entry) {
    LittleEndianReader reader(entry);
    GptEntry decoded;
    const auto guid = reader.bytes(0, 16);
    // The type GUID is the first 16 bytes; the first and last LBAs sit at offsets 32 and 40.
    if (guid.size() == 16) std::copy(guid.begin(), guid.end(), decoded.typeGuid.bytes.begin());
    decoded.firstLba = reader.u64(32);
    decoded.lastLba = reader.u64(40);
    if (!reader.ok()) return GptEntry{};
    return decoded;
}

const Guid& MicrosoftReservedGuid() {
    // Parsed on the first call only.
    static const Guid guid = Guid::fromText("E3C9E316-0B5C-4DB8-817D-F92DF00215AE");
    return guid;
}

const Guid& DynamicDiskDataGuid() {
    static const Guid guid = Guid::fromText("AF9B60A0-1431-4F62-BC68-3311714A69AD");
    return guid;
}

bool IsDynamicPartitionEntry(const MbrEntry& entry) { return entry.type == 0x42; }
bool IsDynamicPartitionEntry(const GptEntry& entry) { return entry.typeGuid == DynamicDiskDataGuid(); }

}  // namespace vantorell
