#include "toolkit/tray_icon.h"

#include <shellapi.h>

#include <string>

#include "toolkit/system_library.h"
#include "toolkit/wide_text.h"

namespace corvalen {

namespace {
UINT shellStartedMessage() noexcept { return ::RegisterWindowMessageW(L"TaskbarCreated"); }

// The shell's answer to one request, as a refusal when it said no.
std::optional<ShellRefusal> ask(DWORD request, std::string_view name, NOTIFYICONDATAW& nid) noexcept {
    // shell32 loads on first use; should it not, the shell has said no.
    if (!systemLibraryReady("shell32.dll")) return ShellRefusal{name, ERROR_MOD_NOT_FOUND};
    ::SetLastError(ERROR_SUCCESS);
    if (::Shell_NotifyIconW(request, &nid)) return std::nullopt;
    return ShellRefusal{name, ::GetLastError()};
}
}  // namespace

std::optional<ShellRefusal> TrayIcon::add(HWND owner, HICON icon, std::string_view tipGbk) noexcept {
    // An earlier icon that the shell no longer knows does not stop this one.
    const std::optional<ShellRefusal> earlier = remove();
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = owner;
    nid.uID = 1;
    nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    nid.uCallbackMessage = kTrayCallbackMessage;
    nid.hIcon = icon;
    std::wstring tip = widen(tipGbk);
    wcsncpy_s(nid.szTip, tip.c_str(), _TRUNCATE);
    // A program that runs with more rights than the shell (elevated) hears
    // its broadcast only when it lets the message through.
    ::ChangeWindowMessageFilterEx(owner, shellStartedMessage(), MSGFLT_ALLOW, nullptr);
    if (auto refused = ask(NIM_ADD, "NIM_ADD", nid)) return refused;
    owner_ = owner;
    // Version 3: the mouse messages, and WM_CONTEXTMENU for a right click and
    // for Shift+F10 / the menu key. Refused, the icon sends no WM_CONTEXTMENU
    // and the menu cannot be opened from it.
    nid.uVersion = NOTIFYICON_VERSION;
    if (auto refused = ask(NIM_SETVERSION, "NIM_SETVERSION", nid)) return refused;
    return earlier;
}

std::optional<ShellRefusal> TrayIcon::remove() noexcept {
    if (!owner_) return std::nullopt;
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = owner_;
    nid.uID = 1;
    // Forgotten either way: a refused removal is not asked again.
    owner_ = nullptr;
    return ask(NIM_DELETE, "NIM_DELETE", nid);
}

bool TrayIcon::isShellStarted(UINT message) noexcept { return message >= 0xC000 && message == shellStartedMessage(); }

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
