#include "app/test_scale_hook.h"

#include "config/settings.h"

namespace corvalen {

namespace {
constexpr UINT_PTR kScaleHookSubclassId = 0x5CA1;
}

void TestScaleHook::placeOn(HWND window) noexcept {
    if (!settings::takesScaleChangesFromTests()) return;
    subclass_ = WindowSubclass(window, &TestScaleHook::procedure, kScaleHookSubclassId, reinterpret_cast<DWORD_PTR>(this));
}

LRESULT CALLBACK TestScaleHook::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                          DWORD_PTR data) noexcept {
    static const UINT scaleChange = ::RegisterWindowMessageW(kScaleChangeMessage);
    if (message == scaleChange && wParam >= 48 && wParam <= 480) {
        // The rectangle the system would suggest: the window where it is, its
        // size taken along to the new scale (the form fits the size itself).
        const UINT dpi = static_cast<UINT>(wParam), old = ::GetDpiForWindow(window);
        RECT r{};
        ::GetWindowRect(window, &r);
        r.right = r.left + MulDiv(r.right - r.left, static_cast<int>(dpi), static_cast<int>(old ? old : 96));
        r.bottom = r.top + MulDiv(r.bottom - r.top, static_cast<int>(dpi), static_cast<int>(old ? old : 96));
        ::SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&r));
        return 0;
    }
    if (message == WM_NCDESTROY) reinterpret_cast<TestScaleHook*>(data)->subclass_.reset();
    return ::DefSubclassProc(window, message, wParam, lParam);
}

}  // namespace corvalen
