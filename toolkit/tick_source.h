#pragma once
// The tick source of a precise timer: a thread waiting on a high-resolution
// waitable timer that posts each tick to the form. Ticks keep to a fixed grid
// of period steps. At most one tick is on its way at a time; the steps that
// fall due while the UI thread is busy are counted by the clock when the UI
// thread takes the tick, which stands for all of them (up to the ticks of
// kMostOwedMs).
//
// The system makes window-timer ticks, paint and input messages only when no
// posted message waits, so a tick always waiting would starve them whenever
// the UI thread cannot keep up. The next tick is posted only once the UI
// thread has finished running the last one, and not in the moment after.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "toolkit/unique_handle.h"

namespace corvalen {

class TickSource {
public:
    // The longest stretch of missed ticks made up when the UI thread comes
    // back; a longer stall loses the rest rather than firing them in a burst.
    static constexpr int kMostOwedMs = 100;

    // A source for which no thread could be made stays silent.
    TickSource(HWND target, UINT message, WPARAM id, int periodMs, unsigned generation) noexcept;
    TickSource(const TickSource&) = delete;
    TickSource& operator=(const TickSource&) = delete;
    ~TickSource();

    // UI thread, on receiving a tick: how many ticks to run for it; 0 when it
    // comes from another source or an earlier tick already ran its steps.
    // After running a positive number of them, it calls ran().
    int accept(unsigned generation) noexcept;
    void ran() noexcept;

private:
    void run() noexcept;
    std::int64_t stepsPassed() const noexcept;

    HWND target_;
    UINT message_;
    WPARAM id_;
    int periodMs_;
    unsigned generation_;
    int mostOwed_;
    std::atomic<bool> pending_{false};   // a tick posted, or taken and still running
    std::atomic<std::int64_t> freeSince_{0};  // when the UI thread last finished running ticks
    std::int64_t countsPerSecond_ = 1;   // of the performance counter
    std::int64_t countsPerStep_ = 1;
    std::int64_t start_ = 0;             // the grid's origin
    std::int64_t delivered_ = 0;         // UI thread only: steps handed out
    bool raisedResolution_ = false;
    KernelHandle stop_;
    KernelHandle timer_;
    std::thread thread_;
};

}  // namespace corvalen
