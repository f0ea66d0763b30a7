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
    // Version 3: the mouse messages, and WM_CONTEXTMENU for a right click and for Shift+F10 / the menu key.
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

TrayEvent TrayIcon::eventOf(LPARAM lp) noexcept {
    switch (LOWORD(lp)) {
        case WM_LBUTTONUP: return TrayEvent::LeftClick;
        case WM_LBUTTONDBLCLK: return TrayEvent::DoubleClick;
        // With version 3 a right click comes as WM_RBUTTONUP followed by
        // WM_CONTEXTMENU, and the keyboard's request as WM_CONTEXTMENU alone:
        // the menu answers WM_CONTEXTMENU only, once per request.
        case WM_CONTEXTMENU: return TrayEvent::MenuRequest;
        default: return TrayEvent::None;
    }
}

}  // namespace corvalen
