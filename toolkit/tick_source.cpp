#include "toolkit/tick_source.h"

#include <mmsystem.h>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace corvalen {

TickSource::TickSource(HWND target, UINT message, WPARAM id, int periodMs, unsigned generation)
    : target_(target), message_(message), id_(id), periodMs_(periodMs < 1 ? 1 : periodMs), generation_(generation) {
    stop_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    timer_.reset(::CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS));
    if (!timer_) {
        // Before Windows 10 1803 there is no high-resolution flag; a raised
        // system timer resolution gives about a millisecond instead.
        ::timeBeginPeriod(1);
        raisedResolution_ = true;
        timer_.reset(::CreateWaitableTimerW(nullptr, FALSE, nullptr));
    }
    try {
        thread_ = std::thread([this] { run(); });
    } catch (...) {
        // No thread, no ticks: the timer stays silent rather than taking the
        // handler that started it down with an exception.
    }
}

TickSource::~TickSource() {
    ::SetEvent(stop_.get());
    if (thread_.joinable()) thread_.join();
    if (raisedResolution_) ::timeEndPeriod(1);
}

bool TickSource::accept(unsigned generation) noexcept {
    if (generation != generation_) return false;
    pending_.store(false, std::memory_order_release);
    return true;
}

void TickSource::run() noexcept {
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(periodMs_) * 10000;
    if (!timer_ || !::SetWaitableTimer(timer_.get(), &due, periodMs_, nullptr, nullptr, FALSE)) return;
    // The thread only waits and posts; running it above the UI thread keeps
    // the ticks regular when the machine is busy.
    ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
    HANDLE waits[] = {stop_.get(), timer_.get()};
    while (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
        if (!pending_.exchange(true, std::memory_order_acq_rel))
            if (!::PostMessageW(target_, message_, id_, static_cast<LPARAM>(generation_))) pending_.store(false);
    }
    ::CancelWaitableTimer(timer_.get());
}

}  // namespace corvalen
