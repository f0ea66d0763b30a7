#pragma once
// The working state of the one update of a run: owned by the update window,
// reached by the download's event callback and the install job through posted
// messages, and kept by the exit clean-up's stop routine until the process ends.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "download/download_engine.h"
#include "update/install_job.h"
#include "update/version_rule.h"

namespace corvalen {

class Form;
class Toolkit;

struct UpdateSession {
    explicit UpdateSession(Toolkit& t) : toolkit(t) {}
    UpdateSession(const UpdateSession&) = delete;
    UpdateSession& operator=(const UpdateSession&) = delete;

    Toolkit& toolkit;
    // UI thread only, like everything below that is not atomic. The window's
    // form, null once the window is gone: what is posted after that is let go.
    Form* window = nullptr;
    // Set when the update's one ending has been handled.
    bool ended = false;
    // The user asked for this update (a forced one was not asked): a failure
    // gives the program back rather than ending it.
    bool asked = false;
    // The program's folder, when it took no new file: the box names it.
    std::wstring unwritableFolder;
    // The road's way back to a main window, for an update that ends with
    // the program going on.
    std::function<bool()> showMainWindowAgain;

    // From the update page.
    std::string 自动更新地址;
    std::string 程序名字;
    std::optional<ProgramVersion> 程序版本;
    DownloadTask task;
    // Where the download goes and what it becomes; the staging path is empty
    // while no task was added.
    InstallPlan plan;
    // Set by the install once every byte has arrived.
    std::shared_ptr<InstallJob> install;
    // Written on the engine's threads, read on the UI thread.
    std::atomic<double> totalLength{0.0};
    std::atomic<bool> aboveCap{false};
    // When the task was added, and when the last tick saw new bytes: the
    // download's two limits count from these.
    std::chrono::steady_clock::time_point downloadBegun;
    std::chrono::steady_clock::time_point lastBytesAt;
    std::int32_t elapsedSeconds = 0;
    std::int32_t elapsedMinutes = 0;
    std::int32_t elapsedHours = 0;
    Download download;
    // Last, so that it goes first: its destructor ends the task's threads
    // while everything they may reach is still here.
    DownloadEngine engine;

    // For the exit clean-up, on the UI thread: frees the page's texts and the
    // task record, stops a running download (waiting at most its stopWait),
    // stops or waits for the install, and removes the staging file.
    void stop() noexcept;
};

}  // namespace corvalen
