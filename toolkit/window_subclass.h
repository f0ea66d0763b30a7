#pragma once
// A procedure placed in front of a window's own through comctl32's subclass
// chain. Unlike swapping GWLP_WNDPROC, the chain lets several procedures sit
// on one window and take themselves out in any order.
#include <windows.h>
#include <commctrl.h>

namespace corvalen {

// Owns one installed subclass: the destructor takes it out of the chain. The
// subclass procedure resets its owner at WM_NCDESTROY, as comctl32 asks of a
// subclass that lives as long as its window.
class WindowSubclass {
public:
    WindowSubclass() noexcept = default;
    // Holds nothing when comctl32 refuses (a window of another thread).
    WindowSubclass(HWND window, SUBCLASSPROC procedure, UINT_PTR id, DWORD_PTR data) noexcept;
    WindowSubclass(const WindowSubclass&) = delete;
    WindowSubclass& operator=(const WindowSubclass&) = delete;
    WindowSubclass(WindowSubclass&& other) noexcept;
    WindowSubclass& operator=(WindowSubclass&& other) noexcept;
    ~WindowSubclass() { reset(); }

    explicit operator bool() const noexcept { return window_ != nullptr; }
    HWND window() const noexcept { return window_; }
    void reset() noexcept;

private:
    HWND window_ = nullptr;
    SUBCLASSPROC procedure_ = nullptr;
    UINT_PTR id_ = 0;
};

}  // namespace corvalen
