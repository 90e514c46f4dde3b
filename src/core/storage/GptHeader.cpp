/*
 * Decodes and checks a GPT header sector, and names partition types and file systems that the
 * scans do not read, either from a GPT type GUID or from an MBR type code and the partition's
 * first sector.
 */
#include "storage/GptHeader.h"

#include <array>
#include <cstring>

#include "common/Crc32.h"
#include "common/LittleEndianReader.h"
#include "common/Text.h"
#include "storage/ExfatBoot.h"
#include "storage/PartitionRecords.h"

namespace vantorell {

namespace {

constexpr std::size_t kMinHeaderBytes = 92;
constexpr std::size_t kMaxHeaderBytes = 512;

}  // namespace

std::optional<GptHeader> DecodeGptHeader(std::span<const std::uint8_t> sector) {
    if (sector.size() < kMinHeaderBytes || std::memcmp(sector.data(), "EFI PART", 8) != 0) return std::nullopt;
    LittleEndianReader reader(sector);
    const std::uint32_t headerBytes = reader.u32(12);
    // The declared size must also fit within the given span, so the copy and the CRC below never
    // read past it.
    if (headerBytes < kMinHeaderBytes || headerBytes > kMaxHeaderBytes || headerBytes > sector.size())
        return std::nullopt;
    // The CRC covers headerBytes of the header with its own field at 16 counted as zero, so it is
    // computed over a zeroed copy rather than over the sector itself.
    std::array<std::uint8_t, kMaxHeaderBytes> copy{};
    std::memcpy(copy.data(), sector.data(), headerBytes);
    std::memset(copy.data() + 16, 0, 4);
    if (Crc32(std::span<const std::uint8_t>(copy.data(), headerBytes)) != reader.u32(16)) return std::nullopt;
    GptHeader header;
    header.currentLba = reader.u64(24);
    header.backupLba = reader.u64(32);
    header.entriesLba = reader.u64(72);
    header.entryCount = reader.u32(80);
    header.entrySize = reader.u32(84);
    header.entriesCrc = reader.u32(88);
    // entryArrayBytes is a 64-bit product, so a huge count times size cannot wrap under the limit;
    // an entriesLba below 2 would place the array over sector 0 or the header's own sector.
    if (header.entrySize < kGptEntrySize || header.entrySize % 8 != 0 || header.entryCount == 0 ||
        header.entryArrayBytes() > kMaxGptEntryArrayBytes || header.entriesLba < 2)
        return std::nullopt;
    return header;
}

std::string GptTypeName(const Guid& type) {
    static const std::pair<Guid, const char*> kNames[] = {
        {Guid::fromText("0FC63DAF-8483-4772-8E79-3D69D8477DE4"), "Linux"},
        {Guid::fromText("0657FD6D-A4AB-43C4-84E5-0933C84B4F4F"), "Linux swap"},
        {Guid::fromText("E6D6D379-F507-44C2-A23C-238F2A3DF928"), "Linux LVM"},
        {Guid::fromText("A19D880F-05FC-4D3B-A006-743F0F84911E"), "Linux RAID"},
        {Guid::fromText("C12A7328-F81F-11D2-BA4B-00A0C93EC93B"), "EFI System"},
        {Guid::fromText("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"), "Basic data"},
        {Guid::fromText("DE94BBA4-06D1-4D40-A16A-BFD50179D6AC"), "Windows RE"},
        {Guid::fromText("48465300-0000-11AA-AA11-00306543ECAC"), "HFS+"},
        {Guid::fromText("7C3457EF-0000-11AA-AA11-00306543ECAC"), "APFS"},
    };
    // The table is built once on first call and searched linearly; a GUID not in it gives
    // "Unknown".
    for (const auto& [guid, name] : kNames)
        if (guid == type) return name;
    return "Unknown";
}

std::string OtherFsName(std::uint8_t typeCode, std::span<const std::uint8_t> bootSector) {
    // The boot sector is checked before the type code, so an exFAT volume is named "exFAT"
    // whatever type code its entry carries.
    if (DecodeExfatBootSector(bootSector)) return "exFAT";
    switch (typeCode) {
    // Type 0 marks an unused entry and gives an empty name.
    case 0x00: return {};
    case 0x01: return "FAT12";
    case 0x82: return "Linux swap";
    case 0x83: return "Linux";
    case 0x8E: return "Linux LVM";
    case 0xFD: return "Linux RAID";
    case 0xEF: return "EFI System";
    case 0xA5: return "FreeBSD";
    case 0xA6: return "OpenBSD";
    case 0xA9: return "NetBSD";
    case 0xAF: return "HFS+";
    case 0x27: return "Windows RE";
    // Codes not listed print as two upper-case hex digits, for example 0x0C as "Type 0x0C".
    default: return Format("Type 0x%02X", static_cast<unsigned>(typeCode));
    }
}

}  // namespace vantorell
