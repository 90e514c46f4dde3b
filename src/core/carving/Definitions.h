#pragma once
// The carving definitions read from the six definition files: one record per
// file type, and the sets that the carving passes walk.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vantorell {

constexpr int kMaxSignatureBytes = 50;

struct CarvingDefinition {
    std::int32_t offset = 0;       // 1-based byte position of the signature inside a sector
    std::int32_t firstByte = 0;    // first signature byte; with offset, the lookup key
    std::array<std::int32_t, kMaxSignatureBytes> signature{};
    std::int32_t signatureLength = 0;
    std::string extension;         // with its separator, e.g. ".jpg"
    std::string maxSize;           // as written in the file
    std::string signatureText;     // upper case
};

struct DefinitionSet {
    std::vector<CarvingDefinition> records;  // in the order read
    std::vector<std::int32_t> offsets;       // distinct offsets, in order of first appearance

    void clear() {
        records.clear();
        offsets.clear();
    }
};

// The carving definitions of a run: the two Photo sets, loaded at start-up
// and kept for the run, and the set that Video and Signature Search share for
// one scan.
struct CarvingDefinitions {
    DefinitionSet photoGeneral;
    DefinitionSet photoAdvance;
    DefinitionSet sharedDefinitions;
};

}  // namespace vantorell
