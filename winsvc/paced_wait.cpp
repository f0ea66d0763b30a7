#include "winsvc/paced_wait.h"

#include <windows.h>

#include "toolkit/ui_thread.h"
#include "toolkit/unique_handle.h"

namespace corvalen {

namespace {

// Keyboard, mouse move, mouse button, posted message, timer, paint, sent
// message and hotkey: everything a window of this thread may be waiting for.
constexpr DWORD kWakeMask = QS_KEY | QS_MOUSEMOVE | QS_MOUSEBUTTON | QS_POSTMESSAGE | QS_TIMER | QS_PAINT |
                            QS_SENDMESSAGE | QS_HOTKEY;

// The way out when the timer cannot do its job: a plain sleep of whatever is
// left, in pieces Sleep can take.
void sleepUntil(ULONGLONG deadline) noexcept {
    for (ULONGLONG now = ::GetTickCount64(); now < deadline; now = ::GetTickCount64()) {
        ULONGLONG left = deadline - now;
        ::Sleep(static_cast<DWORD>(left < INFINITE ? left : INFINITE - 1));
    }
}

}  // namespace

void pacedWait(std::int32_t amount, std::int32_t unit) {
    const LONGLONG due = waitDueTime(amount, unit);
    const ULONGLONG start = ::GetTickCount64();
    const ULONGLONG deadline = due < 0 ? start + static_cast<ULONGLONG>(-(due / 10000)) : start;

    KernelHandle timer(::CreateWaitableTimerA(nullptr, FALSE, nullptr));
    LARGE_INTEGER dueTime;
    dueTime.QuadPart = due;
    if (!timer || !::SetWaitableTimer(timer.get(), &dueTime, 0, nullptr, nullptr, FALSE)) {
        sleepUntil(deadline);
        return;
    }
    HANDLE handles[] = {timer.get()};
    for (;;) {
        // MWMO_INPUTAVAILABLE: input that arrived before this wait and was
        // already looked at (a peek elsewhere) still wakes it, instead of
        // lying unseen until the timer is due.
        DWORD result = ::MsgWaitForMultipleObjectsEx(1, handles, INFINITE, kWakeMask, MWMO_INPUTAVAILABLE);
        if (result == WAIT_OBJECT_0) return;
        if (result == WAIT_FAILED) {
            // Waiting again would fail again; the timer would never be seen.
            sleepUntil(deadline);
            return;
        }
        // A handler run here may click or wait again; that nested call ends
        // before this wait goes on. The program's loop asked to end: the
        // wait ends too, rather than wake for its quit again and again.
        if (!processPendingEvents()) return;
    }
}

}  // namespace corvalen
