#pragma once
// What the update road keeps for the whole run, beyond any one window: the
// process-wide state holds it, the start-up check fills it, the update window
// reads it and leaves the exit clean-up a way to stop its download.
#include <atomic>
#include <functional>
#include <string>

namespace corvalen {

struct UpdateRoad {
    explicit UpdateRoad(const std::atomic<bool>& exitingFlag) : exiting(exitingFlag) {}
    UpdateRoad(const UpdateRoad&) = delete;
    UpdateRoad& operator=(const UpdateRoad&) = delete;

    // The process's exit flag, set first of all by the exit clean-up: an
    // engine callback that comes during the exit checks it and does nothing more.
    const std::atomic<bool>& exiting;
    // The section of the update page read at start: its flags decided the
    // start, and the update window falls back on its address and name when
    // its own read of the page fails.
    std::string startupUpdateSection;
    // Set by the update window: stops its download and frees its texts.
    std::function<void()> stopUpdate;
};

}  // namespace corvalen
