#pragma once
// The process-wide state: created by initGlobals before MainWindow exists,
// freed once by exitCleanup. Nothing else in the program is global.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "update/update_road.h"
#include "winsvc/hotkey_registry.h"

namespace corvalen {

struct ProcessState {
    // Global hotkeys (their table and the subclass on their window).
    HotkeyRegistry hotkeys;
    // The start-up read of the update page, and the way to stop a running
    // update download and install.
    UpdateRoad update;
};

std::unique_ptr<ProcessState> initGlobals();
// Frees the state in its order; runs once, on the UI thread.
void exitCleanup(ProcessState& state) noexcept;

}  // namespace corvalen
