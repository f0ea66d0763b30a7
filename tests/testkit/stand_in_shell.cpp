#include "testkit/stand_in_shell.h"

#include <algorithm>

namespace testkit {

namespace {
constexpr wchar_t kTaskbarClass[] = L"Shell_TrayWnd";
}  // namespace

StandInShell::StandInShell() {
    WNDCLASSEXW wc{sizeof wc};
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    if (!::GetClassInfoExW(instance, kTaskbarClass, &wc)) {
        wc = {sizeof wc};
        wc.lpfnWndProc = &StandInShell::proc;
        wc.hInstance = instance;
        wc.lpszClassName = kTaskbarClass;
        ::RegisterClassExW(&wc);
    }
    window_.reset(::CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kTaskbarClass, L"", WS_POPUP, 0, 0, 1, 1, nullptr,
                                    nullptr, instance, nullptr));
    ::SetWindowLongPtrW(window_.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

bool StandInShell::first() const { return window_ && ::FindWindowW(kTaskbarClass, nullptr) == window_.get(); }

bool StandInShell::saw(DWORD request, HWND window) const {
    return std::any_of(requests_.begin(), requests_.end(),
                       [&](const Request& r) { return r.request == request && r.window == window; });
}

void StandInShell::announceStart() const {
    ::PostMessageW(HWND_BROADCAST, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
}

LRESULT CALLBACK StandInShell::proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
    auto* self = reinterpret_cast<StandInShell*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && msg == WM_COPYDATA) {
        const auto request = static_cast<DWORD>(reinterpret_cast<const COPYDATASTRUCT*>(lp)->dwData);
        try {
            self->requests_.push_back({request, reinterpret_cast<HWND>(wp)});
        } catch (...) {
        }
        return request == self->refused_ ? FALSE : TRUE;
    }
    return ::DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace testkit
