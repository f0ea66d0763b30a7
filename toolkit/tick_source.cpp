#include "toolkit/tick_source.h"

#include <mmsystem.h>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace corvalen {

TickSource::TickSource(HWND target, UINT message, WPARAM id, int periodMs, unsigned generation)
    : target_(target), message_(message), id_(id), periodMs_(periodMs < 1 ? 1 : periodMs), generation_(generation) {
    stop_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    taken_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    timer_.reset(::CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS));
    if (!timer_) {
        // Before Windows 10 1803 there is no high-resolution flag; a raised
        // system timer resolution gives about a millisecond instead.
        ::timeBeginPeriod(1);
        raisedResolution_ = true;
        timer_.reset(::CreateWaitableTimerW(nullptr, FALSE, nullptr));
    }
    if (!stop_ || !taken_ || !timer_) return;
    try {
        thread_ = std::thread([this] { run(); });
    } catch (...) {
        // No thread, no ticks: the timer stays silent rather than taking the
        // handler that started it down with an exception.
    }
}

TickSource::~TickSource() {
    if (stop_) ::SetEvent(stop_.get());
    if (thread_.joinable()) thread_.join();
    if (raisedResolution_) ::timeEndPeriod(1);
}

bool TickSource::accept(unsigned generation) noexcept {
    if (generation != generation_) return false;
    pending_.store(false);
    // Only a waiting thread needs the event; both flags are sequentially
    // consistent, so one side always sees the other's store.
    if (waiting_.load()) ::SetEvent(taken_.get());
    return true;
}

void TickSource::post() noexcept {
    pending_.store(true);
    if (!::PostMessageW(target_, message_, id_, static_cast<LPARAM>(generation_))) pending_.store(false);
}

void TickSource::run() noexcept {
    // A periodic timer keeps the ticks on a fixed grid however late this
    // thread wakes; it is set once, so a tick costs one wait and one post.
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(periodMs_) * 10000;
    if (!::SetWaitableTimer(timer_.get(), &due, periodMs_, nullptr, nullptr, FALSE)) return;
    // The thread only waits and posts; running it above the UI thread keeps
    // the ticks regular when the machine is busy.
    ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
    HANDLE waits[] = {stop_.get(), timer_.get(), taken_.get()};
    bool tickDue = false;
    for (;;) {
        if (!tickDue && ::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) break;
        tickDue = false;
        if (!pending_.load()) {
            post();
            continue;
        }
        // The UI thread has not taken the last tick yet. This one goes out
        // the moment it does, unless the next is due first: then this one is
        // dropped and the next takes its turn.
        waiting_.store(true);
        ::ResetEvent(taken_.get());
        // Looked at again after the reset: a take between the first look and
        // the reset set the event that the reset has just cleared.
        bool stop = false;
        while (pending_.load()) {
            const DWORD woken = ::WaitForMultipleObjects(3, waits, FALSE, INFINITE);
            if (woken == WAIT_OBJECT_0 + 1) {
                tickDue = true;
                break;
            }
            if (woken != WAIT_OBJECT_0 + 2) {
                stop = true;
                break;
            }
        }
        waiting_.store(false);
        if (stop) break;
        if (!tickDue) post();
    }
    ::CancelWaitableTimer(timer_.get());
}

}  // namespace corvalen
