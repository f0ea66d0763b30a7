#pragma once
// The process-wide state: created by initGlobals before MainWindow exists,
// freed once by exitCleanup. Nothing else in the program is global.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "download/download_engine.h"
#include "winsvc/hotkey_registry.h"

namespace corvalen {

struct ProcessState {
    // Point-and-repeat clicker.
    std::int32_t captureActive = 0;
    HWND pickedWindow = nullptr;
    // Heart sending.
    std::int32_t heartCountdown = 0;
    // Start-up update check: the page's section and the two flags.
    std::string startupPageText;
    std::string 是否强制更新;
    std::string 是否提示更新;
    // Global hotkeys (their table and the replaced window procedure).
    HotkeyRegistry hotkeys;
    // Update window: the page read again, the address and the program name.
    std::string 自动更新地址;
    std::string 程序名字;
    std::string updateWindowPageText;
    DownloadEngine downloadEngine;
    DownloadTask updateTask;
    Download updateDownload;
    // Written on the engine's thread, read by the UI thread's progress tick.
    std::atomic<double> totalLength{0.0};
    std::int32_t elapsedSeconds = 0;
    std::int32_t elapsedMinutes = 0;
    std::int32_t elapsedHours = 0;
    // Set by exitCleanup first of all: an engine callback that comes during
    // the exit checks it and does nothing more.
    std::atomic<bool> exiting{false};
};

std::unique_ptr<ProcessState> initGlobals();
// Frees the state in its order; runs once, on the UI thread.
void exitCleanup(ProcessState& state) noexcept;

}  // namespace corvalen
