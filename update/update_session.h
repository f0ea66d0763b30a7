#pragma once
// The working state of the one update download of a run: owned by the update
// window, shared with the download's event callback on the engine's thread,
// and kept by the exit clean-up's stop routine until the process ends.
#include <atomic>
#include <cstdint>
#include <string>

#include "download/download_engine.h"

namespace corvalen {

class Form;
class Toolkit;

struct UpdateSession {
    UpdateSession(Toolkit& t, const std::atomic<bool>& exitingFlag) : toolkit(t), exiting(exitingFlag) {}
    UpdateSession(const UpdateSession&) = delete;
    UpdateSession& operator=(const UpdateSession&) = delete;

    Toolkit& toolkit;
    // The process's exit flag: set first by the exit clean-up.
    const std::atomic<bool>& exiting;
    // UI thread only: the window's form, null once the window is gone.
    Form* window = nullptr;
    std::atomic<bool> windowOpen{false};

    // From the update page (UI thread only).
    std::string 自动更新地址;
    std::string 程序名字;
    DownloadTask task;
    // The staging file of the task (UI thread only); empty while none was added.
    std::string stagingPath;
    // Written on the engine's thread, read by the UI thread's progress tick.
    std::atomic<double> totalLength{0.0};
    std::int32_t elapsedSeconds = 0;
    std::int32_t elapsedMinutes = 0;
    std::int32_t elapsedHours = 0;
    Download download;
    // Last, so that it goes first: its destructor ends the task's threads
    // while everything they may reach is still here.
    DownloadEngine engine;

    // True once the exit clean-up has begun or the window has been closed:
    // the program is then ending by itself, and a late task end must neither
    // check nor start anything.
    bool lettingGo() const noexcept { return exiting || !windowOpen; }
    // For the exit clean-up, on the UI thread: frees the page's texts and the
    // task record, stops a running download (waiting at most its stopWait)
    // and removes its staging file.
    void stop() noexcept;
};

}  // namespace corvalen
