#include "fsrecovery/ntfs/FileNameAttribute.h"

#include "common/LittleEndianReader.h"
#include "common/Text.h"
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

namespace {

void AppendUtf8(std::string& out, std::uint32_t codePoint) {
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

}  // namespace

std::string Utf16ToUtf8(std::span<const std::uint16_t> units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const std::uint32_t unit = units[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            AppendUtf8(out, 0xFFFD);
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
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
