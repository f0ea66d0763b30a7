#include "winsvc/own_click_guard.h"

namespace corvalen {

namespace {
// "CRVL" above the process number.
constexpr ULONG_PTR kOwnClickTag = 0x4352564C;

bool isButtonMessage(WPARAM message) noexcept {
    switch (message) {
        case WM_LBUTTONDOWN: case WM_LBUTTONUP: case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDOWN: case WM_RBUTTONUP: case WM_RBUTTONDBLCLK:
        case WM_MBUTTONDOWN: case WM_MBUTTONUP: case WM_MBUTTONDBLCLK:
        case WM_XBUTTONDOWN: case WM_XBUTTONUP: case WM_XBUTTONDBLCLK:
        case WM_NCLBUTTONDOWN: case WM_NCLBUTTONUP: case WM_NCLBUTTONDBLCLK:
        case WM_NCRBUTTONDOWN: case WM_NCRBUTTONUP: case WM_NCRBUTTONDBLCLK:
        case WM_NCMBUTTONDOWN: case WM_NCMBUTTONUP: case WM_NCMBUTTONDBLCLK:
        case WM_NCXBUTTONDOWN: case WM_NCXBUTTONUP: case WM_NCXBUTTONDBLCLK:
        case WM_MOUSEWHEEL: case WM_MOUSEHWHEEL:
            return true;
        default:
            return false;
    }
}
}  // namespace

ULONG_PTR ownClickMark() noexcept {
    return (kOwnClickTag << 32) | static_cast<ULONG_PTR>(::GetCurrentProcessId());
}

// A thread hook, called in this thread as it takes a mouse message from its
// queue, before the message reaches any window: the one place that sees
// every click that lands on our windows, a message box's own loop and a
// menu's included, and costs nothing while the clicks land elsewhere.
OwnClickGuard::OwnClickGuard() noexcept
    : hook_(::SetWindowsHookExW(WH_MOUSE, &OwnClickGuard::onMouse, nullptr, ::GetCurrentThreadId())) {}

LRESULT CALLBACK OwnClickGuard::onMouse(int code, WPARAM message, LPARAM event) noexcept {
    if (code >= 0 && isButtonMessage(message) &&
        reinterpret_cast<const MOUSEHOOKSTRUCT*>(event)->dwExtraInfo == ownClickMark())
        return 1;  // dropped: no window of ours sees it
    return ::CallNextHookEx(nullptr, code, message, event);
}

}  // namespace corvalen
