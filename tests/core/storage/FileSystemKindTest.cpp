/*
 * Checks the mapping between file-system names and FsKind: exact lookup, loose parsing of labels
 * and table names, and the round trip through each kind's name.
 */
#include <gtest/gtest.h>

#include "storage/BootSector.h"
#include "storage/FileSystemKind.h"

namespace vantorell {
namespace {

// Names are matched exactly; loose texts (labels, table names) go through
// FsKindFromText, and every kind's name reads back as the kind.
TEST(FileSystemKind, NamesAndLooseTexts) {
    const struct {
        const char* text;
        FsKind exact;
        FsKind loose;
    } cases[] = {
        {"FAT12", FsKind::Fat12, FsKind::Fat12},
        {"FAT16", FsKind::Fat16, FsKind::Fat16},
        {"FAT32", FsKind::Fat32, FsKind::Fat32},
        {"exFAT", FsKind::Exfat, FsKind::Exfat},
        {"NTFS", FsKind::Ntfs, FsKind::Ntfs},
        {"FAT", FsKind::Unknown, FsKind::Fat16},
        {" FAT32   ", FsKind::Unknown, FsKind::Fat32},
        {"EXFAT", FsKind::Unknown, FsKind::Exfat},
        {"fat32", FsKind::Unknown, FsKind::Unknown},
        {"Unknown", FsKind::Unknown, FsKind::Unknown},
        {"", FsKind::Unknown, FsKind::Unknown},
    };
    // Loose parsing trims spaces, accepts all-caps EXFAT and reads a bare FAT as FAT16, but
    // lower-case fat32 stays Unknown; NormaliseFsName gives the loose kind's name in every case.
    for (const auto& c : cases) {
        EXPECT_EQ(FsKindOf(c.text), c.exact) << c.text;
        EXPECT_EQ(FsKindFromText(c.text), c.loose) << c.text;
        EXPECT_EQ(NormaliseFsName(c.text), FsKindName(c.loose)) << c.text;
    }
    for (const FsKind kind : {FsKind::Fat12, FsKind::Fat16, FsKind::Fat32, FsKind::Exfat, FsKind::Ntfs})
        EXPECT_EQ(FsKindOf(FsKindName(kind)), kind);
    EXPECT_STREQ(FsKindName(FsKind::Unknown), "Unknown");
}

}  // namespace
}  // namespace vantorell
