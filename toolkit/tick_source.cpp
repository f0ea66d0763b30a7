#include "toolkit/tick_source.h"

#include <mmsystem.h>

#include <algorithm>
#include <system_error>

#include "toolkit/system_library.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace corvalen {

namespace {
std::int64_t performanceCount() noexcept {
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    return now.QuadPart;
}
}  // namespace

TickSource::TickSource(HWND target, UINT message, WPARAM id, int periodMs, unsigned generation) noexcept
    : target_(target),
      message_(message),
      id_(id),
      periodMs_(periodMs < 1 ? 1 : periodMs),
      generation_(generation),
      mostOwed_(std::max(1, kMostOwedMs / periodMs_)) {
    LARGE_INTEGER frequency;
    ::QueryPerformanceFrequency(&frequency);
    countsPerSecond_ = frequency.QuadPart;
    countsPerStep_ = std::max<std::int64_t>(1, countsPerSecond_ * periodMs_ / 1000);
    start_ = performanceCount();
    stop_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    timer_.reset(::CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS));
    if (!timer_) {
        // Before Windows 10 1803 there is no high-resolution flag; a raised
        // system timer resolution gives about a millisecond instead. Without
        // winmm the timer keeps the system's default resolution: the clicks
        // still come, only less evenly.
        if (systemLibraryReady("winmm.dll") && ::timeBeginPeriod(1) == TIMERR_NOERROR) raisedResolution_ = true;
        timer_.reset(::CreateWaitableTimerW(nullptr, FALSE, nullptr));
    }
    if (!stop_ || !timer_) return;
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No thread, no ticks: the timer stays silent rather than taking the
        // handler that started it down with an exception.
    }
}

TickSource::~TickSource() {
    if (stop_) ::SetEvent(stop_.get());
    if (thread_.joinable()) thread_.join();
    if (raisedResolution_) ::timeEndPeriod(1);
}

std::int64_t TickSource::stepsPassed() const noexcept {
    // Rounded: a signal may come a little early.
    return (performanceCount() - start_ + countsPerStep_ / 2) / countsPerStep_;
}

int TickSource::accept(unsigned generation) noexcept {
    if (generation != generation_) return 0;
    // The clock, not the signals, counts the steps, and it is read here, when
    // the tick is run: a thread woken late finds the signals of several steps
    // run together into one, a timer that fell behind may catch up in a
    // burst, and on a busy machine the waiting thread itself may not have run
    // for a while.
    const std::int64_t owed = stepsPassed() - delivered_;
    if (owed <= 0) {
        ran();  // an earlier tick already stood for every step
        return 0;
    }
    delivered_ += owed;
    return static_cast<int>(std::min<std::int64_t>(owed, mostOwed_));
}

void TickSource::ran() noexcept {
    freeSince_.store(performanceCount());
    pending_.store(false);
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
    // Half a millisecond: time enough for the UI thread to come back to its
    // message loop and find no tick waiting.
    const std::int64_t breather = std::max<std::int64_t>(1, countsPerSecond_ / 2000);
    HANDLE waits[] = {stop_.get(), timer_.get()};
    while (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
        // A tick on its way, or one just run, will be stood for by a later tick.
        if (pending_.load() || performanceCount() - freeSince_.load() < breather) continue;
        pending_.store(true);
        if (!::PostMessageW(target_, message_, id_, static_cast<LPARAM>(generation_))) pending_.store(false);
    }
    ::CancelWaitableTimer(timer_.get());
}

}  // namespace corvalen
