/*
 * Decodes MFT record headers, applies the update-sequence fixups in place, and walks a record's
 * attributes. A record is fixed up before it is walked. ForEachAttributeWith decodes each header
 * into an AttributeView whose accessors check offsets against that attribute's own bytes.
 */
#include "fsrecovery/ntfs/MftRecord.h"

#include <algorithm>

#include "common/LittleEndianReader.h"

namespace vantorell {

namespace {
constexpr std::size_t kSector = 512;
constexpr std::size_t kMinAttributeHeader = 16;
constexpr std::size_t kResidentHeader = 24;
constexpr std::size_t kNonResidentHeader = 64;
}  // namespace

MftRecordHeader DecodeMftRecordHeader(std::span<const std::uint8_t> record) {
    MftRecordHeader header;
    LittleEndianReader reader(record);
    // A buffer under 24 bytes gives a header without a signature, so FixUpRecord reports
    // NotARecord.
    if (!reader.has(0, 24)) return header;
    header.hasSignature = record[0] == 'F' && record[1] == 'I' && record[2] == 'L' && record[3] == 'E';
    header.updateSequenceOffset = reader.u16(4);
    header.updateSequenceCount = reader.u16(6);
    header.firstAttributeOffset = reader.u16(20);
    header.flags = reader.u8(22);
    // The base reference is read only when bytes 32 to 37 are there.
    if (reader.has(32, 6)) header.baseRecord = reader.u48(32);
    return header;
}

FixupResult FixUpRecord(std::span<std::uint8_t> record) {
    const MftRecordHeader header = DecodeMftRecordHeader(record);
    if (!header.hasSignature) return FixupResult::NotARecord;
    const std::size_t sectors = record.size() / kSector;
    const std::size_t offset = header.updateSequenceOffset;
    const std::size_t count = header.updateSequenceCount;  // sequence number + one word per sector
    // At least the sequence number and one sector word are needed.
    if (count < 2 || sectors == 0) return FixupResult::BadArray;
    const std::size_t arrayBytes = count * 2;
    if (offset < 24 || offset % 2 != 0 || offset + arrayBytes > record.size()) return FixupResult::BadArray;
    // The array must lie before the end of the first sector, whose last word it restores.
    if (offset + arrayBytes > kSector - 2) return FixupResult::BadArray;
    // Example: a 1,024-byte record with count 3 restores 2 sectors, whose ends are at 510 and
    // 1,022. A count of 9 on the same buffer still restores 2.
    const std::size_t restore = std::min(count - 1, sectors);
    const std::uint8_t usn0 = record[offset];
    const std::uint8_t usn1 = record[offset + 1];
    // All sector ends are checked before any is written, so a torn record is left as it was.
    for (std::size_t i = 0; i < restore; ++i) {
        const std::size_t end = (i + 1) * kSector - 2;
        if (record[end] != usn0 || record[end + 1] != usn1) return FixupResult::Torn;
    }
    for (std::size_t i = 0; i < restore; ++i) {
        const std::size_t end = (i + 1) * kSector - 2;
        // Word i of the array, counted after the sequence number, goes back to sector i's end.
        record[end] = record[offset + 2 + 2 * i];
        record[end + 1] = record[offset + 3 + 2 * i];
    }
    return FixupResult::Applied;
}

bool ApplyUpdateSequence(std::span<std::uint8_t> record) { return FixUpRecord(record) == FixupResult::Applied; }

std::span<const std::uint8_t> AttributeView::residentValue() const {
    if (header.nonResident) return {};
    const std::size_t valueAt = header.valueOffset;
    const std::size_t length = header.valueLength;
    // Compared by subtraction, so offset plus length is never computed and cannot overflow.
    if (valueAt > bytes.size() || length > bytes.size() - valueAt) return {};
    return bytes.subspan(valueAt, length);
}

std::span<const std::uint8_t> AttributeView::runList() const {
    if (!header.nonResident) return {};
    const std::size_t runsAt = header.runListOffset;
    // The run list must start after the 64-byte non-resident header and inside the attribute.
    if (runsAt < kNonResidentHeader || runsAt >= bytes.size()) return {};
    return bytes.subspan(runsAt);
}

std::vector<std::uint16_t> AttributeView::name() const {
    std::vector<std::uint16_t> units;
    const std::size_t nameAt = header.nameOffset;
    const std::size_t length = header.nameLength;
    if (length == 0 || nameAt > bytes.size() || length * 2 > bytes.size() - nameAt) return units;
    LittleEndianReader reader(bytes);
    units.reserve(length);
    for (std::size_t i = 0; i < length; ++i) units.push_back(reader.u16(nameAt + 2 * i));
    return units;
}

void ForEachAttributeWith(std::span<const std::uint8_t> record, AttributeVisitor visit) {
    const MftRecordHeader recordHeader = DecodeMftRecordHeader(record);
    // A buffer too short for a record header gives offset 0.
    std::size_t offset = recordHeader.firstAttributeOffset;
    LittleEndianReader reader(record);
    // Every step moves on by at least the minimum header, so the walk ends
    // within record.size() / 16 steps.
    while (offset < record.size() && reader.has(offset, 8)) {
        AttributeHeader header;
        header.type = reader.u32(offset);
        if (header.type == 0 || header.type == 0xFFFFFFFFu) return;
        header.length = reader.u32(offset + 4);
        // A length of at least 16 guarantees progress, and the attribute must fit the record.
        if (header.length < kMinAttributeHeader || !reader.has(offset, header.length)) return;
        header.nonResident = reader.u8(offset + 8) != 0;
        header.nameLength = reader.u8(offset + 9);
        header.nameOffset = reader.u16(offset + 10);
        header.flags = reader.u16(offset + 12);
        if (header.nonResident) {
            // The header must cover the fields read next: 64 bytes when non-resident, 24 when
            // resident.
            if (header.length < kNonResidentHeader) return;
            header.runListOffset = reader.u16(offset + 32);
            header.compressionUnit = reader.u16(offset + 34);
            header.realSize = reader.u64(offset + 48);
            header.initializedSize = reader.u64(offset + 56);
        } else {
            if (header.length < kResidentHeader) return;
            header.valueLength = reader.u32(offset + 16);
            header.valueOffset = reader.u16(offset + 20);
        }
        // The view's bytes are exactly the attribute, so its accessors cannot read past it.
        AttributeView view{offset, header, record.subspan(offset, header.length)};
        if (!visit(view)) return;
        offset += header.length;
    }
}

}  // namespace vantorell
