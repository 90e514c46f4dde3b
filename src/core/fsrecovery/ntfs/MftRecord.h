#pragma once
// One MFT record: its header, the update-sequence fixups, and the walk over
// its attributes. Every offset, length and count read from a record is
// checked against the record buffer before it is used.
#include <cstdint>
#include <span>
#include <vector>

namespace vantorell {

constexpr std::size_t kMftRecordBytes = 1024;          // the usual record size
constexpr std::size_t kMaxMftRecordBytes = 4096;       // the largest size a volume may announce
constexpr std::uint32_t kMftRootRecord = 5;

// Record flags (low byte of the word at 22).
constexpr std::uint8_t kMftRecordInUse = 0x01;
constexpr std::uint8_t kMftRecordIsFolder = 0x02;

// Attribute types used by the engines.
constexpr std::uint32_t kAttrStandardInformation = 0x10;
constexpr std::uint32_t kAttrAttributeList = 0x20;
constexpr std::uint32_t kAttrFileName = 0x30;
constexpr std::uint32_t kAttrData = 0x80;

struct MftRecordHeader {
    bool hasSignature = false;          // "FILE" at 0
    std::uint16_t updateSequenceOffset = 0;  // 4
    std::uint16_t updateSequenceCount = 0;   // 6
    std::uint16_t firstAttributeOffset = 0;  // 20
    std::uint8_t flags = 0;                  // 22, low byte
    std::uint64_t baseRecord = 0;            // 32, 48 bits: nonzero in extension records
};

MftRecordHeader DecodeMftRecordHeader(std::span<const std::uint8_t> record);

inline bool IsFolderRecord(std::uint8_t flags) { return (flags & kMftRecordIsFolder) != 0; }
inline bool IsDeletedRecord(std::uint8_t flags) { return (flags & kMftRecordInUse) == 0; }

// What the update-sequence fixups found.
enum class FixupResult {
    Applied,      // every sector end held the sequence number and was restored
    NotARecord,   // no "FILE" signature
    BadArray,     // the array does not fit the record
    Torn,         // a sector end does not hold the sequence number: the record
                  // was only partly written (or its sectors come from elsewhere)
};

// Checks that the last two bytes of every 512-byte sector of the record hold
// the update sequence number, then puts the update sequence array back
// there. Anything but Applied leaves the record untouched: no "FILE"
// signature, an array that does not fit the record (an offset or count that
// reaches past the buffer, or an array that would cover the sector ends it
// is meant to restore), or a torn record. An array longer than the buffer's
// sectors (a 4,096-byte record read into a shorter buffer) restores the
// sectors that are there.
FixupResult FixUpRecord(std::span<std::uint8_t> record);
// FixUpRecord(record) == Applied.
bool ApplyUpdateSequence(std::span<std::uint8_t> record);

// The fields of an attribute header. Resident attributes carry their value
// in the record; non-resident ones a run list.
struct AttributeHeader {
    std::uint32_t type = 0;             // 0
    std::uint32_t length = 0;           // 4
    bool nonResident = false;           // 8
    std::uint8_t nameLength = 0;        // 9, in UTF-16 units
    // Resident: 16 value length, 20 value offset (from the attribute start).
    std::uint32_t valueLength = 0;
    std::uint16_t valueOffset = 0;
    std::uint16_t nameOffset = 0;       // 10, from the attribute start
    std::uint16_t flags = 0;            // 12: compressed, encrypted, sparse
    // Non-resident: 32 run-list offset, 34 compression unit (a power of two
    // in clusters), 48 real size, 56 initialized size.
    std::uint16_t runListOffset = 0;
    std::uint16_t compressionUnit = 0;
    std::uint64_t realSize = 0;
    std::uint64_t initializedSize = 0;
};

constexpr std::uint16_t kAttrFlagCompressed = 0x0001;
constexpr std::uint16_t kAttrFlagEncrypted = 0x4000;
constexpr std::uint16_t kAttrFlagSparse = 0x8000;

// One attribute met by the walk: its offset in the record, its header, and
// its bytes (exactly `length` bytes, inside the record).
struct AttributeView {
    std::size_t offset = 0;
    AttributeHeader header;
    std::span<const std::uint8_t> bytes;

    // The resident value, or an empty span when it does not fit the attribute.
    [[nodiscard]] std::span<const std::uint8_t> residentValue() const;
    // The run list of a non-resident attribute (to the attribute's end), or
    // empty when its offset lies outside the attribute.
    [[nodiscard]] std::span<const std::uint8_t> runList() const;
    // The attribute's name (a stream name for data attributes), UTF-16 units;
    // empty when unnamed or when it does not fit the attribute.
    [[nodiscard]] std::vector<std::uint16_t> name() const;
};

// Calls `visit` for every attribute of the record in order, from the offset
// in the header. The walk stops at an end marker (type 0 or 0xFFFFFFFF), a
// length of 0, a length that reaches past the record, a header that does not
// fit its attribute, an offset beyond the record, or when `visit` returns
// false. The record must be fixed up already.
// A non-owning reference to the visitor (no allocation per walk).
class AttributeVisitor {
public:
    template <class F>
    AttributeVisitor(F& visit)  // NOLINT: implicit on purpose
        : object_(&visit), call_([](void* object, const AttributeView& view) { return (*static_cast<F*>(object))(view); }) {}
    bool operator()(const AttributeView& view) const { return call_(object_, view); }

private:
    void* object_;
    bool (*call_)(void*, const AttributeView&);
};

void ForEachAttributeWith(std::span<const std::uint8_t> record, AttributeVisitor visit);

template <class F>
void ForEachAttribute(std::span<const std::uint8_t> record, F&& visit) {
    ForEachAttributeWith(record, AttributeVisitor(visit));
}

}  // namespace vantorell
