#pragma once
// The clicks this process injects, kept off its own windows. Every click
// injectMouseClick feeds carries the process's mark; while a guard lives, a
// mouse hook of the UI thread drops each marked button message that arrives
// at a window of that thread (a box, its buttons, the main or update
// window): the click was meant for another program, and on ours it would
// answer a question for the user. The user's own clicks carry no mark.
#include <windows.h>

#include "toolkit/unique_handle.h"

namespace corvalen {

// What injectMouseClick passes as the events' extra information: this
// process's number under a tag, so that another program's clicks, a second
// copy's included, are never taken for ours.
ULONG_PTR ownClickMark() noexcept;

namespace handle_traits {
struct MouseHook {
    using Handle = HHOOK;
    static Handle empty() noexcept { return nullptr; }
    static bool valid(Handle h) noexcept { return h != nullptr; }
    static void close(Handle h) noexcept { ::UnhookWindowsHookEx(h); }
};
}  // namespace handle_traits

class OwnClickGuard {
public:
    // On the thread that owns the windows to keep clear: the UI thread.
    OwnClickGuard() noexcept;
    // False when the system set no hook: our clicks then reach our windows.
    explicit operator bool() const noexcept { return static_cast<bool>(hook_); }

private:
    static LRESULT CALLBACK onMouse(int code, WPARAM message, LPARAM event) noexcept;
    UniqueHandle<handle_traits::MouseHook> hook_;
};

}  // namespace corvalen
