#pragma once
// The tick source of a precise timer: a thread waiting on a high-resolution
// waitable timer that posts each tick to the form. Ticks keep to a fixed grid
// of period steps. A tick is posted only when the previous one has been taken,
// so ticks never pile up behind a busy UI thread: a tick whose previous one is
// still not taken when the next is due is dropped, not queued.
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
    void post() noexcept;

    HWND target_;
    UINT message_;
    WPARAM id_;
    int periodMs_;
    unsigned generation_;
    std::atomic<bool> pending_{false};  // a tick posted and not yet taken
    std::atomic<bool> waiting_{false};  // the thread waits for `taken_`
    bool raisedResolution_ = false;
    KernelHandle stop_;
    KernelHandle taken_;
    KernelHandle timer_;
    std::thread thread_;
};

}  // namespace corvalen
