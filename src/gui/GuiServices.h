#pragma once
// What the windows share: the application state, the message boxes, the
// drive-tree engine, the device options and the hooks that later recovery
// pieces fill in (scans, log saving, the purge of temporary copies).
#include <QFont>
#include <array>
#include <functional>
#include <string>

#include "app/AppState.h"
#include "storage/DeviceMap.h"
#include "storage/PhysicalDisks.h"

namespace vantorell {
class Prompt;
}

namespace vantorell::gui {

class CModeWindow;

// The shared fonts of the windows (the captions use captionFont).
struct SharedFonts {
    QFont bold{"Verdana"}, boldUnderlined{"Verdana"}, underlined{"Verdana"}, medium{"Verdana"};
    QFont consolasBold{"Consolas"}, arialLarge{"Arial"}, arialSmall{"Arial"}, consolasLarge{"Consolas"};
    QFont arialBold{"Arial"}, captionFont{"Calibri"};
};

struct GuiServices {
    AppState& state;
    Prompt& prompt;
    DeviceMapOptions deviceOptions;
    DiscoveryRoots roots;
    SharedFonts fonts;
    // Starts the scan of a mode on Next, once the selection has filled
    // state.target; empty: the mode has no scan yet.
    std::array<std::function<void(CModeWindow&)>, 6> startScan{};
    // Asks the mode to drop its results when the user goes Back.
    std::array<std::function<void(CModeWindow&)>, 6> dropResults{};
    // Saves the recovery log of Basic or Deep Search (answer Yes on close).
    std::function<void(CModeWindow&)> saveLog;
    // Reads the mode of a recovery log (1 or 2; anything else: invalid).
    std::function<int(const std::string& path)> peekLogMode;
    // Deletes the temporary "RVF" copies in state.tempPath.
    std::function<void()> purgeTempCopies;
    // Ends the process at once (tests replace it).
    std::function<void(int code)> exitProcess;
};

}  // namespace vantorell::gui
