#pragma once
// What the update road keeps for the whole run, beyond any one window: the
// process-wide state holds it, the start-up check fills it, the update window
// reads it and leaves the exit clean-up a way to stop its download and install.
#include <functional>
#include <string>

#include "update/file_identity.h"

namespace corvalen {

struct UpdateRoad {
    UpdateRoad() = default;
    UpdateRoad(const UpdateRoad&) = delete;
    UpdateRoad& operator=(const UpdateRoad&) = delete;

    // The section of the update page read at start: its flags decided the
    // start, and the update window falls back on its address and name when
    // its own read of the page fails.
    std::string startupUpdateSection;
    // The file the program was started from, taken once by the start-up
    // check, before anything of the update road could change a name in its
    // folder: the update knows its own file by it.
    FileIdentity ownFile;
    // Set by the start-up check once it has run: it runs once a run.
    bool checked = false;
    // Set by the program: makes and shows a main window again, once an
    // update that took the first one away ends with the program going on
    // (nothing newer to install, or an asked update that failed). False when
    // it could not.
    std::function<bool()> showMainWindowAgain;
    // Set by the start-up check when the update question waits for the
    // main window, which the user has put in the tray: the main window runs
    // it (once) when the user brings it back.
    std::function<void()> whenMainWindowBack;
    // Set by the update window: stops its download (and its install, or
    // waits for one past its checks) and frees its texts.
    std::function<void()> stopUpdate;
};

}  // namespace corvalen
