#include "fsrecovery/ntfs/FileNameAttribute.h"

#include "common/LittleEndianReader.h"
#include "common/Text.h"
#include "fsrecovery/FatNames.h"
#include "fsrecovery/ntfs/MftRecord.h"

namespace vantorell {

namespace {
constexpr std::size_t kNameOffset = 66;
}  // namespace

std::optional<FileNameAttribute> DecodeFileNameAttribute(std::span<const std::uint8_t> value) {
    LittleEndianReader reader(value);
    if (!reader.has(0, kNameOffset)) return std::nullopt;
    FileNameAttribute attribute;
    attribute.parentRecord = reader.u32(0);
    attribute.creationTime = static_cast<std::int64_t>(reader.u64(8));
    const std::size_t length = reader.u8(64);
    attribute.nameNamespace = reader.u8(65);
    if (!reader.has(kNameOffset, length * 2)) return std::nullopt;
    attribute.name.reserve(length);
    for (std::size_t i = 0; i < length; ++i) attribute.name.push_back(reader.u16(kNameOffset + 2 * i));
    return attribute;
}

std::optional<FileNameAttribute> FindFileNameInRecord(std::span<const std::uint8_t> record,
                                                      std::uint8_t nameNamespace) {
    std::optional<FileNameAttribute> found;
    ForEachAttribute(record, [&](const AttributeView& attribute) {
        if (attribute.header.type != kAttrFileName || attribute.header.nameLength != 0 ||
            attribute.header.nonResident)
            return true;
        auto decoded = DecodeFileNameAttribute(attribute.residentValue());
        if (decoded && decoded->nameNamespace == nameNamespace) {
            found = std::move(decoded);
            return false;
        }
        return true;
    });
    return found;
}

std::optional<FileNameAttribute> FindFileNameInOrder(std::span<const std::uint8_t> record) {
    for (std::uint8_t nameNamespace : kNamespaceOrder) {
        if (auto found = FindFileNameInRecord(record, nameNamespace)) return found;
    }
    return std::nullopt;
}

std::string CleanNtfsName(std::span<const std::uint16_t> units) {
    std::vector<std::uint16_t> kept;
    kept.reserve(units.size());
    for (std::uint16_t unit : units) {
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
