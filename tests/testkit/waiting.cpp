/*
 * Waits by polling, with the calling thread's messages handled between checks.
 */
#include "testkit/waiting.h"

#include <windows.h>

namespace testkit {

void pumpFor(std::chrono::milliseconds duration) {
    auto end = Clock::now() + duration;
    // Runs once even for a zero duration, so queued messages are handled.
    do {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        ::Sleep(5);
    } while (Clock::now() < end);
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
               std::chrono::milliseconds step) {
    auto end = Clock::now() + timeout;
    for (;;) {
        // Checked before the deadline, so a zero timeout still tests the condition once.
        if (condition()) return true;
        if (Clock::now() >= end) return false;
        pumpFor(step);
    }
}

}  // namespace testkit
