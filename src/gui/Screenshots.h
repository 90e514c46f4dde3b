#pragma once
#include <QString>

namespace vantorell::gui {

class CStelvoDlg;
struct GuiServices;

// Opens the main window and the Basic and Deep Search windows with whatever
// is attached, saves a picture of each into folder and returns the exit code.
int SaveScreenshots(CStelvoDlg& mainWindow, GuiServices& services, const QString& folder);

}  // namespace vantorell::gui
