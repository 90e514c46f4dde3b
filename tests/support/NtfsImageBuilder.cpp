/*
 * Builds NTFS structures byte by byte for tests: attributes, run lists, MFT records with their
 * update sequence, and a boot sector, all as Bytes. NtfsVolumeBuilder keeps MFT records by number,
 * starting with the root folder in record 5, and addFolder and addFile add records numbered from
 * next_. write() sizes the file to the volume and writes the boot sector, plus a copy in the last
 * sector. It then builds record 0, which describes the MFT's own clusters, writes it to both the
 * MFT and its mirror, and writes each stored record in place.
 */
#include "NtfsImageBuilder.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace vantorell::test {

namespace {

// Little-endian write of width bytes, growing the buffer first if the field runs past its end.
void Put(Bytes& bytes, std::size_t offset, std::uint64_t value, std::size_t width) {
    if (bytes.size() < offset + width) bytes.resize(offset + width);
    for (std::size_t i = 0; i < width; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

Bytes Pad8(Bytes bytes) {
    bytes.resize((bytes.size() + 7) / 8 * 8);
    return bytes;
}

// A resident attribute: a 24-byte header, the name at offset 24, then the value aligned to 8 bytes
// after the name. With a 2-unit name the value starts at (24+4+7)/8*8 = 32. The total length at
// offset 4 is written last, after padding.
Bytes Resident(std::uint32_t type, const Bytes& value, const std::vector<std::uint16_t>& name) {
    Bytes attribute(24);
    const std::size_t nameOffset = 24;
    const std::size_t valueOffset = (nameOffset + name.size() * 2 + 7) / 8 * 8;
    Put(attribute, 0, type, 4);
    Put(attribute, 8, 0, 1);
    Put(attribute, 9, name.size(), 1);
    Put(attribute, 10, nameOffset, 2);
    Put(attribute, 16, value.size(), 4);
    Put(attribute, 20, valueOffset, 2);
    for (std::size_t i = 0; i < name.size(); ++i) Put(attribute, nameOffset + 2 * i, name[i], 2);
    attribute.resize(valueOffset);
    attribute.insert(attribute.end(), value.begin(), value.end());
    attribute = Pad8(attribute);
    Put(attribute, 4, attribute.size(), 4);
    return attribute;
}

// A non-resident attribute: a 64-byte header, with the run list aligned to 8 bytes after the name.
// The allocated, real and initialised sizes are all realSize, and header fields not set here stay
// zero.
Bytes NonResident(std::uint32_t type, const Bytes& runList, std::uint64_t realSize,
                  const std::vector<std::uint16_t>& name) {
    Bytes attribute(64);
    const std::size_t nameOffset = 64;
    const std::size_t runOffset = (nameOffset + name.size() * 2 + 7) / 8 * 8;
    Put(attribute, 0, type, 4);
    Put(attribute, 8, 1, 1);
    Put(attribute, 9, name.size(), 1);
    Put(attribute, 10, nameOffset, 2);
    Put(attribute, 32, runOffset, 2);
    Put(attribute, 40, realSize, 8);  // allocated
    Put(attribute, 48, realSize, 8);  // real
    Put(attribute, 56, realSize, 8);  // initialised
    for (std::size_t i = 0; i < name.size(); ++i) Put(attribute, nameOffset + 2 * i, name[i], 2);
    attribute.resize(runOffset);
    attribute.insert(attribute.end(), runList.begin(), runList.end());
    attribute = Pad8(attribute);
    Put(attribute, 4, attribute.size(), 4);
    return attribute;
}

// Fewest bytes that hold value in two's complement: 100 needs 1, 200 needs 2 because one signed
// byte stops at 127, and -129 needs 2.
std::size_t SignedWidth(std::int64_t value) {
    for (std::size_t width = 1; width < 8; ++width) {
        const std::int64_t low = -(std::int64_t{1} << (8 * width - 1));
        const std::int64_t high = (std::int64_t{1} << (8 * width - 1)) - 1;
        if (value >= low && value <= high) return width;
    }
    return 8;
}

// Fewest bytes that hold value, at least 1: 0 and 255 need 1, 256 needs 2.
std::size_t UnsignedWidth(std::uint64_t value) {
    std::size_t width = 1;
    while (width < 8 && (value >> (8 * width)) != 0) ++width;
    return width;
}

}  // namespace

// Widens each char to one unit, which is correct only for ASCII.
std::vector<std::uint16_t> Utf16(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }

// File name value: the parent record in 6 bytes with sequence number 1, the same time in all four
// time fields, the name length and namespace at 64 and 65, and the name from 66.
// attributeNameLength gives the attribute itself a name of that many 'x' units.
Bytes FileNameAttr(std::uint32_t parent, std::int64_t creationTime, const std::vector<std::uint16_t>& name,
                        std::uint8_t nameNamespace, std::uint8_t attributeNameLength) {
    Bytes value(66);
    Put(value, 0, parent, 6);
    Put(value, 6, 1, 2);  // sequence number
    for (std::size_t offset : {8, 16, 24, 32}) Put(value, offset, static_cast<std::uint64_t>(creationTime), 8);
    Put(value, 64, name.size(), 1);
    Put(value, 65, nameNamespace, 1);
    for (std::size_t i = 0; i < name.size(); ++i) Put(value, 66 + 2 * i, name[i], 2);
    return Resident(0x30, value, std::vector<std::uint16_t>(attributeNameLength, 'x'));
}

Bytes ResidentDataAttribute(const Bytes& value, const std::string& streamName) {
    return Resident(0x80, value, Utf16(streamName));
}

Bytes NonResidentDataAttribute(const Bytes& runList, std::uint64_t realSize, const std::string& streamName) {
    return NonResident(0x80, runList, realSize, Utf16(streamName));
}

// Each 32-byte entry records the type, its own length of 32, no name, a name offset of 26, and the
// record number in the 6-byte reference at 16. The other fields stay zero.
Bytes AttributeListAttribute(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& entries) {
    Bytes value;
    for (auto [type, record] : entries) {
        Bytes entry(32);
        Put(entry, 0, type, 4);
        Put(entry, 4, 32, 2);
        Put(entry, 6, 0, 1);
        Put(entry, 7, 26, 1);
        Put(entry, 16, record, 6);
        value.insert(value.end(), entry.begin(), entry.end());
    }
    return Resident(0x20, value, {});
}

Bytes NonResidentAttributeListAttribute(const Bytes& runList, std::uint64_t realSize) {
    return NonResident(0x20, runList, realSize, {});
}

// Each run is a header byte, with the length width in the low nibble and the offset width in the
// high nibble, followed by the length and offset bytes, little-endian. Offsets are written as
// given, and a kSparse offset gets width 0. A zero byte ends the list. The run (3, 1000) gives 21
// 03 E8 03.
Bytes RunList(const std::vector<std::pair<std::uint64_t, std::int64_t>>& runs) {
    Bytes bytes;
    for (auto [length, offset] : runs) {
        const std::size_t lengthWidth = UnsignedWidth(length);
        const std::size_t offsetWidth = offset == kSparse ? 0 : SignedWidth(offset);
        bytes.push_back(static_cast<std::uint8_t>(lengthWidth | (offsetWidth << 4)));
        for (std::size_t i = 0; i < lengthWidth; ++i) bytes.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
        for (std::size_t i = 0; i < offsetWidth; ++i)
            bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(offset) >> (8 * i)));
    }
    bytes.push_back(0);
    return bytes;
}

// Lays out a record: the FILE signature, the update sequence array at 48 with one slot per
// 512-byte sector plus one, and attributes from the next 8-byte boundary. A 1024-byte record has 3
// slots, 48+6 = 54, so its attributes start at 56.
Bytes MftRecord(std::uint8_t flags, const std::vector<Bytes>& attributes, std::size_t recordBytes) {
    Bytes record(recordBytes, 0);
    const std::size_t sectors = recordBytes / 512;
    const std::size_t usaOffset = 48;
    const std::size_t usaCount = sectors + 1;
    const std::size_t firstAttribute = (usaOffset + usaCount * 2 + 7) / 8 * 8;
    record[0] = 'F'; record[1] = 'I'; record[2] = 'L'; record[3] = 'E';
    Put(record, 4, usaOffset, 2);
    Put(record, 6, usaCount, 2);
    Put(record, 16, 1, 2);  // sequence number
    Put(record, 18, 1, 2);  // link count
    Put(record, 20, firstAttribute, 2);
    // Callers pass 1 for a live file and 3 for a live folder, and clear bit 0 for a deleted one.
    Put(record, 22, flags, 2);
    Put(record, 28, recordBytes, 4);
    std::size_t offset = firstAttribute;
    for (const Bytes& attribute : attributes) {
        // Leaves room for the 8 bytes after the last attribute, where the 0xFFFFFFFF end marker
        // goes. Throws std::length_error otherwise.
        if (offset + attribute.size() + 8 > recordBytes) throw std::length_error("attributes exceed the record");
        std::copy(attribute.begin(), attribute.end(), record.begin() + static_cast<std::ptrdiff_t>(offset));
        offset += attribute.size();
    }
    Put(record, offset, 0xFFFFFFFFu, 4);
    // The bytes-in-use count includes the end marker's 8 bytes.
    Put(record, 24, offset + 8, 4);  // bytes in use
    // Update sequence: number 0x0007, the original sector ends saved in the array.
    const std::uint16_t sequence = 7;
    // Applied last, once the content is final. The last two bytes of each sector are saved into
    // the array and replaced by the sequence number; a reader checks these values and then swaps
    // the saved bytes back.
    Put(record, usaOffset, sequence, 2);
    for (std::size_t i = 0; i < sectors; ++i) {
        const std::size_t end = (i + 1) * 512 - 2;
        record[usaOffset + 2 + 2 * i] = record[end];
        record[usaOffset + 3 + 2 * i] = record[end + 1];
        Put(record, end, sequence, 2);
    }
    return record;
}

Bytes NtfsBootSectorBytes(std::uint8_t sectorsPerCluster, std::uint64_t mftCluster, std::uint64_t mirrorCluster,
                          std::uint32_t clustersPerMftRecord, std::uint32_t clustersPerIndexRecord,
                          std::uint64_t totalSectors) {
    Bytes boot(512, 0);
    boot[0] = 0xEB; boot[1] = 0x52; boot[2] = 0x90;
    const char* oem = "NTFS    ";
    for (int i = 0; i < 8; ++i) boot[3 + i] = static_cast<std::uint8_t>(oem[i]);
    Put(boot, 11, 512, 2);
    Put(boot, 13, sectorsPerCluster, 1);
    Put(boot, 21, 0xF8, 1);
    // The count written is one less than the volume size, which leaves the last sector for the
    // boot sector copy that write() puts there.
    Put(boot, 40, totalSectors - 1, 8);
    Put(boot, 48, mftCluster, 8);
    Put(boot, 56, mirrorCluster, 8);
    Put(boot, 64, clustersPerMftRecord, 4);
    Put(boot, 68, clustersPerIndexRecord, 4);
    boot[510] = 0x55;
    boot[511] = 0xAA;
    return boot;
}

NtfsVolumeBuilder::NtfsVolumeBuilder(NtfsVolumeLayout layout) : layout_(layout) {
    // Record 5: the root folder, named ".", its own parent.
    setRecord(5, MftRecord(3, {FileNameAttr(5, kCreationTime, Utf16("."), 3)}, layout_.recordBytes));
}

std::uint64_t NtfsVolumeBuilder::addFolder(std::uint64_t parent, const std::string& name, bool deleted) {
    const std::uint64_t number = next_++;
    setRecord(number, MftRecord(deleted ? 2 : 3, {FileNameAttr(static_cast<std::uint32_t>(parent), kCreationTime, Utf16(name))},
                                layout_.recordBytes));
    return number;
}

std::uint64_t NtfsVolumeBuilder::addFile(std::uint64_t parent, const std::string& name, std::uint64_t size,
                                         bool deleted) {
    const std::uint64_t number = next_++;
    // Data of up to 256 bytes is resident and filled with 'a'. Larger files get one run of
    // size/4096 clusters, rounded up, at cluster 1000, and write() puts no content there.
    Bytes data = size <= 256 ? ResidentDataAttribute(Bytes(size, 'a'))
                             : NonResidentDataAttribute(RunList({{(size + 4095) / 4096, 1000}}), size);
    setRecord(number, MftRecord(deleted ? 0 : 1,
                                {FileNameAttr(static_cast<std::uint32_t>(parent), kCreationTime, Utf16(name)), data},
                                layout_.recordBytes));
    return number;
}

void NtfsVolumeBuilder::setRecord(std::uint64_t number, Bytes record) {
    // Assigning by number replaces any record already set under that number.
    records_[number] = std::move(record);
}

void NtfsVolumeBuilder::write(const std::filesystem::path& file) const {
    const std::uint64_t spc = layout_.sectorsPerCluster;
    const std::uint64_t recordSectors = layout_.recordBytes / 512;
    // The MFT covers at least layout_.mftRecords records and every number handed out. 64 records
    // of 1024 bytes, with 8 sectors per cluster, take 64*2/8 = 16 clusters.
    const std::uint64_t records = std::max<std::uint64_t>(layout_.mftRecords, next_);
    const std::uint64_t mftClusters = (records * recordSectors + spc - 1) / spc;
    // Clusters per record is stored as a signed byte holding the negated base-2 log of the record
    // size: 0xF4 is -12 for 4096, 0xF5 is -11 for 2048, and 0xF6 is -10 otherwise, which fits
    // 1024-byte records.
    std::uint32_t perRecord = 0xF6;
    if (layout_.recordBytes == 4096) perRecord = 0xF4;
    if (layout_.recordBytes == 2048) perRecord = 0xF5;

    Bytes record0 = MftRecord(1, {FileNameAttr(5, kCreationTime, Utf16("$MFT"), 3),
                                  NonResidentDataAttribute(RunList({{mftClusters, static_cast<std::int64_t>(layout_.mftCluster)}}),
                                                           mftClusters * spc * 512)},
                              layout_.recordBytes);
    // The file is truncated, closed, then resized to the volume, so it reads as zero wherever
    // nothing is written and exists for the read-and-write open.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.close();
    std::filesystem::resize_file(file, layout_.totalSectors * 512);
    std::fstream io(file, std::ios::binary | std::ios::in | std::ios::out);
    auto writeAt = [&](std::uint64_t sector, const Bytes& bytes) {
        io.seekp(static_cast<std::streamoff>(sector * 512));
        io.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    const Bytes boot = NtfsBootSectorBytes(layout_.sectorsPerCluster, layout_.mftCluster, layout_.mirrorCluster, perRecord, 0xF4,
                                           layout_.totalSectors);
    writeAt(0, boot);
    writeAt(layout_.totalSectors - 1, boot);
    writeAt(mftSector(), record0);
    writeAt(layout_.mirrorCluster * spc, record0);
    // Stored records are written last, so wherever one overlaps an earlier write, the stored
    // record's bytes win.
    for (const auto& [number, bytes] : records_) writeAt(recordSector(number), bytes);
}

}  // namespace vantorell::test
