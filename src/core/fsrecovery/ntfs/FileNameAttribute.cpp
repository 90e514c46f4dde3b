/*
 * Decodes the file-name attributes of an MFT record, chooses one by namespace, and gives the
 * record's times. ForEachAttribute walks the record. FindFileNameInRecord takes the first
 * attribute of one namespace, while FindFileNameInOrder ranks all of them in a single pass. Both
 * pass their result through WithRecordTimes, which puts the standard information's modified time
 * over the file name's. FindTimesInRecord prefers the standard information and falls back to
 * FindFileNameInOrder without the name.
 */
#include "fsrecovery/ntfs/FileNameAttribute.h"

#include "common/LittleEndianReader.h"
#include "common/Text.h"
#include "fsrecovery/fat/FatNames.h"
#include "fsrecovery/ntfs/MftRecord.h"

namespace vantorell {

namespace {
// The name's first byte. The length byte at 64 and the namespace byte at 65 lie just before it, so
// a value shorter than this cannot be decoded at all.
constexpr std::size_t kNameOffset = 66;
}  // namespace

std::optional<FileNameAttribute> DecodeFileNameAttribute(std::span<const std::uint8_t> value) {
    LittleEndianReader reader(value);
    if (!reader.has(0, kNameOffset)) return std::nullopt;
    FileNameAttribute attribute;
    attribute.parentRecord = reader.u32(0);
    attribute.creationTime = static_cast<std::int64_t>(reader.u64(8));
    attribute.modifiedTime = static_cast<std::int64_t>(reader.u64(16));
    attribute.accessTime = static_cast<std::int64_t>(reader.u64(32));
    // The length counts UTF-16 units, so the name takes twice as many bytes: a length of 8 needs
    // bytes 66 to 81, a value of at least 82 bytes.
    const std::size_t length = reader.u8(64);
    attribute.nameNamespace = reader.u8(65);
    if (!reader.has(kNameOffset, length * 2)) return std::nullopt;
    attribute.name.reserve(length);
    for (std::size_t i = 0; i < length; ++i) attribute.name.push_back(reader.u16(kNameOffset + 2 * i));
    return attribute;
}

namespace {

// The standard information's modification time of the record, or 0.
std::int64_t StandardModifiedTime(std::span<const std::uint8_t> record) {
    std::int64_t modified = 0;
    ForEachAttribute(record, [&](const AttributeView& attribute) {
        if (attribute.header.type != kAttrStandardInformation || attribute.header.nonResident) return true;
        LittleEndianReader reader(attribute.residentValue());
        if (reader.has(0, 32)) modified = static_cast<std::int64_t>(reader.u64(8));
        // The walk stops at the first resident standard information even when it is shorter than
        // 32 bytes, and then 0 is returned.
        return false;
    });
    return modified;
}

// The file name's modification time gives way to the standard
// information's: the system updates the file name's times only when the
// name changes.
std::optional<FileNameAttribute> WithRecordTimes(std::span<const std::uint8_t> record,
                                                 std::optional<FileNameAttribute> attribute) {
    if (!attribute) return attribute;
    // A nonzero standard-information time wins: a file name with modified 100 and a standard
    // information with 250 give 250.
    if (const std::int64_t modified = StandardModifiedTime(record); modified != 0) attribute->modifiedTime = modified;
    // When both are 0, the creation time stands in, so 0 stays only when the creation time is 0
    // too.
    if (attribute->modifiedTime == 0) attribute->modifiedTime = attribute->creationTime;
    return attribute;
}

}  // namespace

std::optional<NtfsTimes> FindTimesInRecord(std::span<const std::uint8_t> record) {
    std::optional<NtfsTimes> times;
    ForEachAttribute(record, [&](const AttributeView& attribute) {
        if (attribute.header.type != kAttrStandardInformation || attribute.header.nonResident) return true;
        LittleEndianReader reader(attribute.residentValue());
        // The standard information keeps the access time at 24, not at 32 as the file name does.
        if (reader.has(0, 32))
            times = NtfsTimes{static_cast<std::int64_t>(reader.u64(0)), static_cast<std::int64_t>(reader.u64(8)),
                              static_cast<std::int64_t>(reader.u64(24))};
        return false;
    });
    if (times) return times;
    // Reached only when no resident standard information of at least 32 bytes was found; the name
    // itself is not decoded.
    if (const auto name = FindFileNameInOrder(record, false))
        return NtfsTimes{name->creationTime, name->modifiedTime, name->accessTime};
    return std::nullopt;
}

std::optional<FileNameAttribute> FindFileNameInRecord(std::span<const std::uint8_t> record,
                                                      std::uint8_t nameNamespace) {
    std::optional<FileNameAttribute> found;
    ForEachAttribute(record, [&](const AttributeView& attribute) {
        if (attribute.header.type != kAttrFileName || attribute.header.nameLength != 0 ||
            attribute.header.nonResident)
            return true;
        auto decoded = DecodeFileNameAttribute(attribute.residentValue());
        // Values that fail to decode or have another namespace do not stop the walk; the first
        // match ends it.
        if (decoded && decoded->nameNamespace == nameNamespace) {
            found = std::move(decoded);
            return false;
        }
        return true;
    });
    return WithRecordTimes(record, std::move(found));
}

std::optional<FileNameAttribute> FindFileNameInOrder(std::span<const std::uint8_t> record, bool withName) {
    // One pass over the attributes: the first attribute of each namespace is
    // remembered, and the best by the order 1, 3, 2, 0 wins.
    constexpr int kRankOf[4] = {3, 0, 2, 1};  // by namespace byte
    // Lower rank is better: namespace 1 ranks 0, 3 ranks 1, 2 ranks 2, 0 ranks 3. With a DOS name
    // met before a Win32 one, the DOS value is held at rank 2 until the Win32 value replaces it.
    std::span<const std::uint8_t> best;
    // Worse than any real rank, so the first acceptable attribute is always taken.
    int bestRank = 4;
    ForEachAttribute(record, [&](const AttributeView& attribute) {
        if (attribute.header.type != kAttrFileName || attribute.header.nameLength != 0 ||
            attribute.header.nonResident)
            return true;
        const auto value = attribute.residentValue();
        if (value.size() < kNameOffset) return true;
        const std::uint8_t nameNamespace = value[65];
        // An equal rank is refused, which keeps the first attribute of each namespace; namespace
        // bytes above 3 are ignored.
        if (nameNamespace > 3 || kRankOf[nameNamespace] >= bestRank) return true;
        // Checked before accepting, so the later DecodeFileNameAttribute of the winner cannot fail
        // on its name length.
        if (value.size() - kNameOffset < std::size_t{value[64]} * 2) return true;  // the name does not fit
        best = value;
        bestRank = kRankOf[nameNamespace];
        // Rank 0 cannot be beaten, so the walk stops there.
        return bestRank != 0;
    });
    if (best.empty()) return std::nullopt;
    if (withName) return WithRecordTimes(record, DecodeFileNameAttribute(best));
    // Without the name only the fixed fields are read, skipping the copy of the name units.
    LittleEndianReader reader(best);
    FileNameAttribute attribute;
    attribute.parentRecord = reader.u32(0);
    attribute.creationTime = static_cast<std::int64_t>(reader.u64(8));
    attribute.modifiedTime = static_cast<std::int64_t>(reader.u64(16));
    attribute.accessTime = static_cast<std::int64_t>(reader.u64(32));
    attribute.nameNamespace = reader.u8(65);
    return WithRecordTimes(record, attribute);
}

std::string CleanNtfsName(std::string_view utf8) {
    std::string kept;
    kept.reserve(utf8.size());
    for (char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        // Control bytes become spaces before the switch, so they are trimmed at the ends but kept
        // as spaces inside. Bytes of 128 and above, such as UTF-8 sequences, are kept. Example: a
        // tab followed by "A:b" gives " Ab", trimmed to "Ab".
        if (byte < 32) c = ' ';
        switch (c) {
        case '"': case '\\': case '/': case '?': case '*': case '<': case '>': case '|': case ':':
            continue;
        default:
            kept.push_back(c);
        }
    }
    return Trim(kept);
}

std::string CleanNtfsName(std::span<const std::uint16_t> units) {
    std::vector<std::uint16_t> kept;
    kept.reserve(units.size());
    for (std::uint16_t unit : units) {
        // Works on UTF-16 units before conversion, so only units below 32 and the listed ASCII
        // characters are touched; all others reach Utf16ToUtf8 unchanged.
        if (unit < 32) unit = ' ';
        switch (unit) {
        case '"': case '\\': case '/': case '?': case '*': case '<': case '>': case '|': case ':':
            continue;
        default:
            kept.push_back(unit);
        }
    }
    return Trim(Utf16ToUtf8(kept));
}

}  // namespace vantorell
