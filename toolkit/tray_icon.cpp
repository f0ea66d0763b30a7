#include "toolkit/tray_icon.h"

#include <shellapi.h>

#include <string>

#include "toolkit/wide_text.h"

namespace corvalen {

bool TrayIcon::add(HWND owner, HICON icon, std::string_view tipGbk) noexcept {
    remove();
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = owner;
    nid.uID = 1;
    nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    nid.uCallbackMessage = kTrayCallbackMessage;
    nid.hIcon = icon;
    std::wstring tip = widen(tipGbk);
    wcsncpy_s(nid.szTip, tip.c_str(), _TRUNCATE);
    if (!::Shell_NotifyIconW(NIM_ADD, &nid)) return false;
    owner_ = owner;
    // Version 3: mouse messages as before, plus WM_CONTEXTMENU for Shift+F10 / the menu key.
    nid.uVersion = NOTIFYICON_VERSION;
    ::Shell_NotifyIconW(NIM_SETVERSION, &nid);
    return true;
}

void TrayIcon::remove() noexcept {
    if (!owner_) return;
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = owner_;
    nid.uID = 1;
    ::Shell_NotifyIconW(NIM_DELETE, &nid);
    owner_ = nullptr;
}

int TrayIcon::eventCode(LPARAM lp) noexcept {
    switch (LOWORD(lp)) {
        case WM_LBUTTONUP: return 1;
        case WM_LBUTTONDBLCLK: return 2;
        case WM_RBUTTONUP:
        case WM_CONTEXTMENU: return 3;
        default: return 0;
    }
}

}  // namespace corvalen
