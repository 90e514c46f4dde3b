/*
 * Declares the carving windows' user-visible strings as inline constexpr pointers to literals, so
 * every file that includes the header shares the same names without separate definitions.
 */
#pragma once
// The texts of the three carving windows (Photo, Video and Signature Search)
// and of the destination notice they show before the folder chooser.
namespace vantorell::gui::texts {

// Check-box label naming the same option that kPassesInformation describes, in the same words.
inline constexpr const char* kThoroughCheckBox = "Also perform Thorough Scanning Algorithm Search";
inline constexpr const char* kFormatEndCheckBox = "Cut files at their format's end";
// Tooltip for kFormatEndCheckBox, describing both the ticked and the cleared behaviour.
inline constexpr const char* kFormatEndTip =
    "A picture, video or document whose format marks or states its end is saved up to there, and a header that "
    "fails its format's first checks is passed over. Cleared: every file runs to the next signature found, to its "
    "type's maximum size or to the end of the range.";
// The cost of the option is stated inside the label itself, in parentheses.
inline constexpr const char* kEveryByteCheckBox =
    "Search every byte, not only sector starts (slower; also finds files inside other files and after junk)";
// The information box: a leading line break, then two paragraphs.
inline constexpr const char* kPassesInformation =
    "\nVantorell Primary scanning Algorithm emphasizes on recovery of file types that are created by world\u2019s "
    "most of the Digital Camera, Mobile Phones, digital gadgets and Editing or Organizing tools.\n\nVantorell "
    "Thorough Scanning Algorithm Search Empowers the recovery procedure to find additional and exceptional files "
    "structures that are not recoverable in General Recovery Procedure (most likely due to exceptional internal "
    "structure of such files). However, enabling the Thorough Scanning Algorithm Search doubles the time taken by "
    "Primary Recovery procedure.";
// Differs from kDestinationLabelTypes only by the latter's leading space, so the two do not
// compare equal.
inline constexpr const char* kDestinationLabelPhoto =
    "Browse path where the recovered data will be saved by Vantorell Android Recovery";
inline constexpr const char* kDestinationLabelTypes =
    " Browse path where the recovered data will be saved by Vantorell Android Recovery";
// Ends in " : ".
inline constexpr const char* kBrowseTitle = "Browse the Destination path where the recovered data will be saved : ";
inline constexpr const char* kNoDestination =
    "Please browse the Destination path where the recovered data will be saved.";
// Paired with kNameByDateTip, which gives the naming rule and an example name.
inline constexpr const char* kNameByDateCheckBox = "Name pictures and videos by the date they were taken";
inline constexpr const char* kNameByDateTip =
    "A carved picture or video whose metadata says when it was taken (Exif DateTimeOriginal, MP4/MOV creation "
    "time) is named after it, e.g. IMG_20240504_101500.jpg, numbered on a clash; the others keep their numbered "
    "names.";
inline constexpr const char* kOpenContainingFolder = "Open Containing Folder";
// kThumbsClearing and kResultsClearing both end in an ellipsis, as progress texts.
inline constexpr const char* kThumbsClearing = "Clearing current preview window...";
inline constexpr const char* kResultsClearing = "Clearing recovered file window...";
// Ends in a colon.
inline constexpr const char* kRangeCaption =
    "You can change the range of sectors for recovery by moving the edges of slider given below :";

// The destination notice, shown before every choice of a destination folder.
inline constexpr const char* kDestinationNoticeTitle =
    "Please read this information carefully before selecting the Destination path to save the recovered data.";
// The three notice paragraphs carry their numbers inside the text, so they must be shown in the
// order 1, 2, 3; paragraphs 1 and 3 end with a space.
inline constexpr const char* kDestinationNotice1 =
    "1. Please select only different drive to save the recovered data. Saving data in same drive/volume (from which "
    "you are trying to recover data) may cause overwriting and your data may be lost forever. ";
inline constexpr const char* kDestinationNotice2 =
    "2. You should have sufficient user access privileges of your Computer to run Software on it: read access to "
    "the storage under recovery (root, or a member of its device group such as \"disk\") and write access to the "
    "Destination folder.";
inline constexpr const char* kDestinationNotice3 =
    "3. You should have sufficient free disk space in Destination Drive that you select to save the recovered "
    "data. ";
// Ends in an ellipsis.
inline constexpr const char* kDestinationContinue = "Continue...";

}  // namespace vantorell::gui::texts
