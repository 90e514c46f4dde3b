#pragma once
// The windows' own texts, shared by the main window and the mode windows.
namespace vantorell::gui::texts {

inline constexpr const char* kProductTitle = "Vantorell Android Recovery";
// kProductTitle followed by " - ", so appending a window's mode name gives its caption.
inline constexpr const char* kCaptionPrefix = "Vantorell Android Recovery - ";

// Button names quoted inside step texts are what the user will look for on screen, so they have to
// track the buttons' real captions.
inline constexpr const char* kStepChooseDrive =
    "Select the Drive (from which you want to recover data) from the List of available Physical or Logical Drives "
    "in the left Panel. In case of Deleted or missing Partitions, click on 'Search More Partitions' button to find "
    "lost drives. Select the Drive and click 'Next' Button to continue...";
inline constexpr const char* kStepBrowseResults =
    "Select Files and Folders from left Panel Directories Tree and Click on 'Save' button to save recovered Files and "
    "Folders.";
inline constexpr const char* kStepCarvingFinished =
    "To view the recovered Data, please click on 'Open Containing Folder' button. Or Click on \u2018Back\u2019 Button "
    "to select another disk for recovery.";
inline constexpr const char* kStepCarvingRunning =
    "To Stop recovery, click on 'Stop' Button or please wait for the process to be completed.";
inline constexpr const char* kStepScanRunning =
    "You can stop searching Files and Folders by clicking on 'Stop' button. However, it is strongly recommended that "
    "you should allow the software to complete the searching Process.";
inline constexpr const char* kStepSaving =
    "To stop saving Data press 'Stop' button or Please wait for the process to be completed. It is strongly "
    "recommended that you should allow the software to complete the saving of Data.";

// The "\n\n" shows as a blank line between the refusal sentence and its explanation.
inline constexpr const char* kRefreshRefused =
    "Disk scanning process is in progress.\n\nYou can refresh the list of Drives only before starting the scanning "
    "process.";
inline constexpr const char* kBackRefused =
    "Disk scanning process is still going on.\n\nPlease allow the scanning process to be completed or you can also "
    "cancel the scanning by clicking on \u2018Stop\u2019 button.";
// Worded as a yes/no question; the second paragraph explains what a saved log is good for.
inline constexpr const char* kSaveLogQuestion =
    "Do you want to save the Recovery scanning Log (index of recovered files and folders) file?\n\nIf you have "
    "previously saved Log file of Vantorell Recovery, you can directly load the recovery results from Log instead of "
    "scanning the drive again.";
// Shown when a loaded log cannot be used; it offers only browsing another log or rescanning.
inline constexpr const char* kInvalidLog =
    "The selected recovery Log (index of recovered files and folders) file is invalid or corrupted. Recovery cannot "
    "continue with this log file.\n\nPlease browse the valid Log file or Scan the disk again.";

inline constexpr const char* kSelectDriveFirst =
    "First you need to select Physical or Logical Drive from the Tree, which you want to recover.";
// Covers an end equal to the start as well as one below it; the carving tests expect the words
// "cannot be less than or equal" when --start and --end are both 100.
inline constexpr const char* kEndNotAboveStart =
    "The value of \u2018End Sector\u2019 cannot be less than or equal to the \u2018Start Sector\u2019 of the Drive.";
// Title, body and two captions of one dialog: one button goes back, the other proceeds with the
// entire drive treated as a single partition.
inline constexpr const char* kWholeDiskTitle = "Message";
inline constexpr const char* kWholeDiskText =
    "Please select the Partition to start searching for lost data or use search more partitions option to find the "
    "missing or deleted partitions.\n\nBesides this, you can also use the advanced search mode of Vantorell - "
    "Recovery to select Entire Drive or Custom Disk Range or even cross File System selection to search the missing "
    "data.";
inline constexpr const char* kWholeDiskBack = "OK, Go Back";
inline constexpr const char* kWholeDiskGo = "Search Entire Drive as a single Partition";
inline constexpr const char* kLogicalTitle =
    "You have selected a Logical Partition (e.g. Drive letter C:, D: or E: etc) to recover data.";
// Ends by naming the choices 'Perform Logical Scan' and 'Perform Physical Scan', so these must
// stay in step with the dialog's button captions.
inline constexpr const char* kLogicalText =
    "When a disk partition is scanned for data recovery on the basis of logical drive, few additional drive "
    "parameters are also required to scan. This may take some additional time to complete the scanning. Scanning "
    "the Logical Drive of a disk or Partition is best when you need to recover data from dynamic Partition volumes "
    "(such as spanned, striped, mirrored, and RAID-5 volumes etc.). However, Dynamic Drives are Rarely used in "
    "General purpose Computers.\n\nIf your disk is not partitioned for Dynamic Drives, you can save scanning time by "
    "selecting the Same Drive as Physical Partition under Physical Drives list.\n\nTo continue scanning the selected "
    "Logical Drive click \u2018Perform Logical Scan\u2019 or to scan the Physical Partition area of the selected "
    "logical Drive, click on \u2018Perform Physical Scan\u2019.";

inline constexpr const char* kSelectDiskForSearch =
    "Select the Physical Disk (in which you want to search Partitions) from the list of available Physical Drives in "
    "left Panel in order to search deleted or missing Partitions.";
// A yes/no question asked while a partition search is running.
inline constexpr const char* kStopSearchQuestion = "Do you want to stop searching partition?";

// Describes both ways of entering the range, the slider edges and the two sector fields, which
// must hold the rule in kEndNotAboveStart.
inline constexpr const char* kSectorRangeHelp =
    "\u2018Sector Range\u2019 option provides facility to specify the range of start and end sectors of storage media "
    "within which you want to perform searching for lost data. Please drag Left and Right edges of Slider to enter "
    "sector range or you can also enter these values in \u2018Start Sector\u2019 and \u2018End Sector\u2019 fields "
    "manually.";

inline constexpr const char* kPleaseWait = "Loading required information. Please wait...";
// Placeholder shown while no drive is chosen yet.
inline constexpr const char* kPlaceholder = "Select drive to start recovery...";

}  // namespace vantorell::gui::texts
