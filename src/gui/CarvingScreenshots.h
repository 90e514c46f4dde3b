#pragma once
#include <QDir>

namespace vantorell::gui {

class CStelvoDlg;

// Opens Photo, Video and Signature Search over the first attached drive,
// saves the options page, runs the scan into a scratch folder and saves the
// results page. False when a picture could not be saved.
bool SaveCarvingScreenshots(CStelvoDlg& mainWindow, const QDir& dir);

}  // namespace vantorell::gui
