// Damaged and hostile records must give a clear result, never a crash, a
// read past a buffer or a hang: random bytes behind valid record headers,
// random run lists and attribute lists in record 0.
#include <gtest/gtest.h>

#include <random>

#include "NtfsTestVolume.h"
#include "fsrecovery/ntfs/DataRuns.h"
#include "fsrecovery/ntfs/FileNameAttribute.h"
#include "fsrecovery/ntfs/MftRecord.h"
#include "fsrecovery/ntfs/NtfsBasicSearch.h"
#include "fsrecovery/ntfs/NtfsFileSize.h"
#include "support/NtfsImageBuilder.h"

using namespace vantorell;
using namespace vantorell::test;

namespace {

// A record with a sound header and update sequence, and random attributes:
// real-looking headers with random lengths, offsets and name lengths.
Bytes RandomRecord(std::mt19937& random) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<Bytes> attributes;
    const int count = byte(random) % 5;
    for (int i = 0; i < count; ++i) {
        Bytes name = FileNameAttr(static_cast<std::uint32_t>(byte(random) % 40), byte(random), Utf16("random name"),
                                  static_cast<std::uint8_t>(byte(random) % 5));
        for (int k = 0; k < 4; ++k) name[static_cast<std::size_t>(byte(random)) % name.size()] = static_cast<std::uint8_t>(byte(random));
        attributes.push_back(std::move(name));
        if (byte(random) % 2) {
            Bytes runs(static_cast<std::size_t>(byte(random) % 24));
            for (auto& b : runs) b = static_cast<std::uint8_t>(byte(random));
            attributes.push_back(NonResidentDataAttribute(runs, static_cast<std::uint64_t>(byte(random)) << 40));
        }
    }
    Bytes record = MftRecord(static_cast<std::uint8_t>(byte(random) % 4), attributes);
    // Now and then a header field goes wrong as well.
    if (byte(random) % 4 == 0) record[20 + byte(random) % 4] = static_cast<std::uint8_t>(byte(random));
    if (byte(random) % 8 == 0) record[4 + byte(random) % 4] = static_cast<std::uint8_t>(byte(random));
    return record;
}

}  // namespace

TEST(NtfsHostile, RandomRecordsDecodeWithoutFault) {
    std::mt19937 random(20261211);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int i = 0; i < 3000; ++i) {
        Bytes record = RandomRecord(random);
        if (!ApplyUpdateSequence(record)) continue;
        std::size_t attributes = 0;
        ForEachAttribute(record, [&](const AttributeView& view) {
            EXPECT_LE(view.offset + view.bytes.size(), record.size());
            EXPECT_LE(view.residentValue().size(), view.bytes.size());
            DecodeDataRuns(view.runList());
            return ++attributes < 1000;
        });
        EXPECT_LT(attributes, 1000u);
        FindFileNameInOrder(record);
        NtfsFileSize(record);
    }
    for (int i = 0; i < 3000; ++i) {
        Bytes runs(static_cast<std::size_t>(byte(random) % 64));
        for (auto& b : runs) b = static_cast<std::uint8_t>(byte(random));
        const DecodedRuns decoded = DecodeDataRuns(runs);
        EXPECT_LE(decoded.runs.size(), runs.size() / 2);
    }
}

TEST(NtfsHostile, VolumeOfRandomRecordsAndHostileRecordZero) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 12; ++round) {
        AttachedVolume volume;
        NtfsVolumeLayout layout;
        layout.mftRecords = 300;
        NtfsVolumeBuilder b(layout);
        for (std::uint64_t n = 16; n < 300; ++n) b.setRecord(n, RandomRecord(random));
        b.write(volume.image);
        if (round % 3 != 0) {
            // Record 0 with a random run list, a looping attribute list, or both.
            Bytes runs(static_cast<std::size_t>(8 + byte(random) % 40));
            for (auto& x : runs) x = static_cast<std::uint8_t>(byte(random));
            std::vector<Bytes> attributes{AttributeListAttribute({{0x80, 0}, {0x80, 1}, {0x80, 1}, {0x80, 300}, {0x80, 0xFFFFFFFF}}),
                                          NonResidentDataAttribute(round % 3 == 1 ? runs : RunList({{75, 64}}), 1 << 20)};
            WriteAt(volume.image, b.mftSector() * 512, MftRecord(1, attributes));
            WriteAt(volume.image, (b.mftSector() + 2) * 512, MftRecord(1, {NonResidentDataAttribute(runs, 1 << 20)}));
        }
        volume.attach(layout.totalSectors);
        NullProgress progress;
        const auto outcome = RunNtfsBasicSearch(volume.state, volume.tree, progress, volume.prompt, {});
        // The walk ends (every extent is clipped to the volume), and the tree
        // always has Root and the miscellaneous folder.
        EXPECT_GT(outcome.walk.recordsVisited, 0u) << round;
        EXPECT_TRUE(volume.folderPaths().count("Root/QTX_Miscellaneous")) << round;
        for (const FolderNode& node : volume.tree.nodes()) volume.filesIn(volume.tree.path(node.item));
    }
}
