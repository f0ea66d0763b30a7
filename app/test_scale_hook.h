#pragma once
// The test build's way to change the main window's scale from outside. A
// WM_DPICHANGED sent from another process arrives without its rectangle, so
// a test posts the registered message kScaleChangeMessage (wParam: the new
// DPI) and this hook sends the window the system's own message from inside.
#include <windows.h>

#include "toolkit/window_subclass.h"

namespace corvalen {

inline constexpr wchar_t kScaleChangeMessage[] = L"CorvalenTestScaleChange";

class TestScaleHook {
public:
    // Placed on `window` in the test build only; does nothing in a release.
    void placeOn(HWND window) noexcept;

private:
    static LRESULT CALLBACK procedure(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR) noexcept;
    WindowSubclass subclass_;
};

}  // namespace corvalen
