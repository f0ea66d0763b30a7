#pragma once
// The UI thread's runtime: its initialisation, work posted to it from any
// thread, the running of its messages, the one end-of-program routine and the
// way the program ends.
#include <windows.h>

#include <atomic>
#include <functional>
#include <string>

#include "toolkit/message_box.h"
#include "toolkit/unique_handle.h"

namespace corvalen {

// Every way of running the thread's messages hands the keys for a form's
// window to the dialog manager first (Tab, Enter, the arrows).
// Lets the thread's pending messages run once (posted, sent, input, paint,
// timers). A WM_QUIT met here is put back for the loop that owns it, and the
// result is then false: whoever waits here should stop waiting.
bool processPendingEvents() noexcept;
// Runs the thread's messages until `done` holds (looked at before each
// wait). False when the program's loop was asked to end meanwhile: its
// WM_QUIT is put back for that loop.
bool runMessagesUntil(const std::function<bool()>& done);

class Toolkit {
public:
    static constexpr DWORD kEndHandOverLimit = 30000;

    Toolkit() = default;
    Toolkit(const Toolkit&) = delete;
    Toolkit& operator=(const Toolkit&) = delete;
    ~Toolkit();

    // On the UI thread, first of all: COM with OLE, the working directory set
    // to the executable's folder, common controls, the window classes.
    bool initialise() noexcept;
    HINSTANCE instance() const noexcept { return instance_; }

    void setExitRoutine(std::function<void()> routine) { exitRoutine_ = std::move(routine); }
    // Runs until the program's last window is gone; then the exit routine
    // (unless endProgram ran it). Returns the process's exit code, 0.
    int runMessageLoop() noexcept;
    // Any thread. The exit routine and the shutdown always run on the UI
    // thread: another thread hands the ending over and waits there for the
    // end. When the hand-over cannot be posted, or the UI thread has not
    // ended the process within kEndHandOverLimit, the process ends from the
    // calling thread without the exit routine.
    [[noreturn]] void endProgram(int code) noexcept;
    bool onUiThread() const noexcept { return ::GetCurrentThreadId() == uiThread_; }
    // Any thread: runs `work` on the UI thread, in order with its other
    // messages. False when it could not be posted: it never runs, and the
    // caller's fallback must.
    [[nodiscard]] bool post(std::function<void()> work) noexcept;
    // Runs `work` once on the UI thread after `delayMs` (a timer of the
    // toolkit's message window). False when no timer could be set: `work`
    // never runs. UI thread only.
    [[nodiscard]] bool postAfter(unsigned delayMs, std::function<void()> work) noexcept;

    // The boxes of ours open on this thread (message_box.h).
    OwnBoxes& boxes() noexcept { return boxes_; }

    // Forms report their windows, so the loop knows when the last one is gone.
    void windowOpened() noexcept { ++openWindows_; }
    void windowClosed() noexcept;

private:
    static LRESULT CALLBACK messageWindowProc(HWND, UINT, WPARAM, LPARAM) noexcept;
    void runExitRoutineOnce() noexcept;
    [[noreturn]] void shutdown(int code) noexcept;

    HINSTANCE instance_ = nullptr;
    DWORD uiThread_ = 0;
    WindowHandle messageWindow_;
    bool oleReady_ = false;
    int openWindows_ = 0;
    std::function<void()> exitRoutine_;
    bool exitRoutineRan_ = false;
    OwnBoxes boxes_{*this};
};

}  // namespace corvalen
