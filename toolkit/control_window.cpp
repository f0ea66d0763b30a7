#include "toolkit/control_window.h"

namespace corvalen {

ControlWindow::~ControlWindow() {
    // A window that outlives its object's derived part goes through the
    // default procedure from here on.
    if (HWND window = window_) ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
}

const wchar_t* ControlWindow::registerClass(HINSTANCE instance, const wchar_t* name, HCURSOR cursor) noexcept {
    WNDCLASSEXW wc{};
    if (::GetClassInfoExW(instance, name, &wc)) return name;
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &ControlWindow::windowProc;
    wc.hInstance = instance;
    wc.hCursor = cursor;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = name;
    ::RegisterClassExW(&wc);
    return name;
}

LRESULT CALLBACK ControlWindow::windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
    if (msg == WM_NCCREATE) {
        if (auto* self = static_cast<ControlWindow*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams)) {
            self->window_ = hwnd;
            ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        }
    }
    auto* self = reinterpret_cast<ControlWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return ::DefWindowProcW(hwnd, msg, wp, lp);
    if (msg == WM_NCDESTROY) {
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        self->window_ = nullptr;
        return ::DefWindowProcW(hwnd, msg, wp, lp);
    }
    switch (msg) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = ::BeginPaint(hwnd, &ps);
            RECT client;
            ::GetClientRect(hwnd, &client);
            ::FillRect(dc, &client, ::GetSysColorBrush(COLOR_BTNFACE));
            self->paint(dc, client);
            ::EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_SETTEXT: {
            // Our controls draw their own text: the default procedure stores
            // the new one but would leave the old one on the screen.
            LRESULT r = ::DefWindowProcW(hwnd, msg, wp, lp);
            ::InvalidateRect(hwnd, nullptr, TRUE);
            return r;
        }
        default: return self->onMessage(msg, wp, lp);
    }
}

}  // namespace corvalen
