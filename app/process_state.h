#pragma once
// The process-wide state: created by initGlobals before MainWindow exists,
// freed once by exitCleanup. Nothing else in the program is global.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "winsvc/hotkey_registry.h"

namespace corvalen {

struct ProcessState {
    // The section of the update page read at start: its flags decided the
    // start, and the update window falls back on its address and name when
    // its own read of the page fails.
    std::string startupUpdateSection;
    // Global hotkeys (their table and the replaced window procedure).
    HotkeyRegistry hotkeys;
    // Set by the update window: stops its download and frees its texts.
    std::function<void()> stopUpdate;
    // Set by exitCleanup first of all: an engine callback that comes during
    // the exit checks it and does nothing more.
    std::atomic<bool> exiting{false};
};

std::unique_ptr<ProcessState> initGlobals();
// Frees the state in its order; runs once, on the UI thread.
void exitCleanup(ProcessState& state) noexcept;

}  // namespace corvalen
