// The file list's filter bar and column sorting, row by row.
#include <gtest/gtest.h>

#include "CFileSystemWindow.h"
#include "SaveWindows.h"

using namespace vantorell;
using namespace vantorell::gui;

namespace {

// Builds a row whose cells are name, kind text, size, date and time; the kind text is "FOLDER" for
// folders and "Image File" otherwise. Only non-folder rows get a file, whose size comes from
// std::stoull, so size must be a decimal string or the call throws.
FileListRow Row(const char* name, const char* size, const char* date, const char* time, bool deleted,
                bool folder = false) {
    // Strings moved in (GCC 12 warns falsely about assigning literals here).
    FileListRow row;
    row.cells[0] = std::string(name);
    row.cells[1] = std::string(folder ? "FOLDER" : "Image File");
    row.cells[2] = std::string(size);
    row.cells[3] = std::string(date);
    row.cells[4] = std::string(time);
    row.deleted = deleted;
    row.folder = folder;
    if (!folder) {
        row.file = FolderFile{};
        row.file->name = name;
        row.file->size = std::stoull(size);
    }
    return row;
}

}  // namespace

// The rows are a live picture, a deleted picture with a lower-case extension, a deleted video and
// a deleted folder. Each case gives the expected pass or fail for those four rows in that order.
// For example, kind 1 passes both pictures but neither the video nor the folder.
TEST(FileListFilter, DeletedKindAndName) {
    const FileListRow live = Row("IMG_0001.JPG", "1000", "04-MAY-2024", "10:15:00", false);
    const FileListRow gone = Row("IMG_0002.jpg", "2000", "04-MAY-2024", "10:15:12", true);
    const FileListRow clip = Row("VID_0001.mp4", "9000", "04-MAY-2024", "10:20:00", true);
    const FileListRow folder = Row("Holiday", "0", "20-APR-2024", "16:00:00", true, true);
    struct Case {
        const char* what;
        bool deletedOnly;
        int kind;
        const char* name;
        bool live, gone, clip, folder;
    } cases[] = {
        {"no filter", false, 0, "", true, true, true, true},
        {"deleted only", true, 0, "", false, true, true, true},
        {"pictures", false, 1, "", true, true, false, false},
        {"deleted pictures", true, 1, "", false, true, false, false},
        {"videos", false, 2, "", false, false, true, false},
        {"other", false, 6, "", false, false, false, false},
        {"name, any case", false, 0, "img_000", true, true, false, false},
        {"name and deleted", true, 0, "0002", false, true, false, false},
        {"name of a folder", false, 0, "holi", false, false, false, true},
        {"blank name", false, 0, "  ", true, true, true, true},
    };
    // Each case name is streamed into the failure message, so a failed check names its case.
    for (const Case& c : cases) {
        EXPECT_EQ(FileListRowPasses(live, c.deletedOnly, c.kind, c.name), c.live) << c.what;
        EXPECT_EQ(FileListRowPasses(gone, c.deletedOnly, c.kind, c.name), c.gone) << c.what;
        EXPECT_EQ(FileListRowPasses(clip, c.deletedOnly, c.kind, c.name), c.clip) << c.what;
        EXPECT_EQ(FileListRowPasses(folder, c.deletedOnly, c.kind, c.name), c.folder) << c.what;
    }
    // Seven names, so the kind values 0 through 6 used above are all in range; kind 6 passes none
    // of the four rows.
    EXPECT_EQ(FileKindFilterNames().size(), 7);
}

// Keys are compared with operator<, so each column's key must order the way the column should
// sort.
TEST(FileListFilter, SortKeysOrderSizesAndDatesAsSuch) {
    const FileListRow small = Row("b.jpg", "900", "31-DEC-2023", "23:59:59", false);
    const FileListRow large = Row("A.jpg", "10000", "01-jan-2024", "00:00:01", false);
    const FileListRow folder = Row("Zoo", "0", "01-JAN-2025", "00:00:00", false, true);
    // Sizes as numbers (900 before 10000), not as texts.
    EXPECT_LT(FileListSortKey(small, 2), FileListSortKey(large, 2));
    // Dates as dates, whatever the case of the month.
    EXPECT_LT(FileListSortKey(small, 3), FileListSortKey(large, 3));
    // Names without case.
    EXPECT_LT(FileListSortKey(large, 0), FileListSortKey(small, 0));
    // Folders before files in every column.
    for (int column = 0; column < 5; ++column)
        EXPECT_LT(FileListSortKey(folder, column), FileListSortKey(small, column)) << column;
    // A date that is no date still sorts (by its text).
    const FileListRow odd = Row("c.jpg", "1", "ERR", "", false);
    // "ERR" does not parse as a date, yet the key must not come out empty.
    EXPECT_FALSE(FileListSortKey(odd, 3).isEmpty());
}

// The folder is everything before the last separator, so a bare file name gets "." as its folder.
TEST(ReplaceQuestion, NamesTheFileAndItsFolder) {
    EXPECT_EQ(ReplaceQuestionText("/home/me/Recovered/DCIM/IMG_0001.JPG"),
              "IMG_0001.JPG already exists in /home/me/Recovered/DCIM");
    EXPECT_EQ(ReplaceQuestionText("notes.txt"), "notes.txt already exists in .");
    // The destination text is the path behind a fixed prefix.
    EXPECT_EQ(SavedToText("/media/usb/Recovered"), "Destination folder: /media/usb/Recovered");
}
