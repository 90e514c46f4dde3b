/*
 * Builds the display texts of the drive tree's disk, partition and logical-drive items, and reads
 * the disk number back out of a disk label, so the number can be recovered from the tree item's
 * text alone.
 */
#include "storage/DiskLabels.h"

#include "common/Text.h"
#include "storage/FormatSize.h"

namespace vantorell {

std::string DiskLabelPart(int number) { return Format(" (Disk%d - ", number); }

std::string MakeDiskLabel(const std::string& mediaText, int number, std::uint64_t sizeBytes) {
    return mediaText + DiskLabelPart(number) + Trim(FormatSize(sizeBytes)) + ")";
}

// Worked example: for "Card (Disk2 - 7.4 GB)" the part after "(" and before "-" is "Disk2 ", so
// dropping four characters and trimming leaves "2", which gives 2. A label with no "(", or with
// four characters or fewer before the dash, gives 0.
int DiskNumberFromLabel(std::string_view label) {
    const auto open = label.find('(');
    if (open == std::string_view::npos) return 0;
    std::string_view rest = label.substr(open + 1);
    const auto dash = rest.find('-');
    if (dash != std::string_view::npos) rest = rest.substr(0, dash);
    if (rest.size() <= 4) return 0;
    return static_cast<int>(ParseInt64(Trim(rest.substr(4))));
}

std::string MakePartitionLabel(int index, const std::string& fsName) {
    return "Partition - " + std::to_string(index + 1) + " ( " + fsName + " )";
}

std::string MakeLogicalDriveLabel(const std::string& root, const std::string& sizeText,
                                  const std::string& volumeLabel, const std::string& fsName) {
    return root + " (" + sizeText + " - " + volumeLabel + " - " + fsName + ")";
}

}  // namespace vantorell
