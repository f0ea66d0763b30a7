#pragma once
// The tick source of a precise timer: a thread waiting on a high-resolution
// waitable timer that posts each tick to the form. A tick is posted only when
// the previous one has been taken, so ticks never pile up behind a busy UI
// thread: a late tick is dropped, not queued.
#include <windows.h>

#include <atomic>
#include <thread>

#include "toolkit/unique_handle.h"

namespace corvalen {

class TickSource {
public:
    TickSource(HWND target, UINT message, WPARAM id, int periodMs, unsigned generation);
    TickSource(const TickSource&) = delete;
    TickSource& operator=(const TickSource&) = delete;
    ~TickSource();

    // UI thread, on receiving a tick: true when it comes from this source.
    bool accept(unsigned generation) noexcept;

private:
    void run() noexcept;

    HWND target_;
    UINT message_;
    WPARAM id_;
    int periodMs_;
    unsigned generation_;
    std::atomic<bool> pending_{false};
    bool raisedResolution_ = false;
    KernelHandle stop_;
    KernelHandle timer_;
    std::thread thread_;
};

}  // namespace corvalen
