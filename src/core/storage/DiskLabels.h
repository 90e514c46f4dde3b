#pragma once
// The texts of the drive tree's disk, partition and logical-drive items, and
// the reading back of a disk number from a disk label.
#include <cstdint>
#include <string>
#include <string_view>

namespace vantorell {

// " (Disk%d - "
std::string DiskLabelPart(int number);
// mediaText + " (Disk" + number + " - " + trimmed size text + ")"
std::string MakeDiskLabel(const std::string& mediaText, int number, std::uint64_t sizeBytes);
// The text after "(" and before the next "-", without its first four
// characters ("Disk"), trimmed and read as a decimal number; 0 when the label
// has no such part.
int DiskNumberFromLabel(std::string_view label);
// "Partition - " + (index + 1) + " ( " + fsName + " )"
std::string MakePartitionLabel(int index, const std::string& fsName);
// root + " (" + sizeText + " - " + volumeLabel + " - " + fsName + ")"
std::string MakeLogicalDriveLabel(const std::string& root, const std::string& sizeText,
                                  const std::string& volumeLabel, const std::string& fsName);

}  // namespace vantorell
