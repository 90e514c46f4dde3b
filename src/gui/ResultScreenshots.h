#pragma once
// The pictures of the file-system modes' result pages for --screenshots.
#include <QDir>

namespace vantorell::gui {

class CModeWindow;

// On a Basic or Deep Search window with a partition selected: scans, lists
// a folder with pictures, previews one, and saves the results page (and, in
// Basic Search, the saving window); then leaves the results again. True when nothing failed
// (a window without a partition to scan saves nothing).
bool SaveResultScreenshots(CModeWindow& window, const QDir& dir);

}  // namespace vantorell::gui
