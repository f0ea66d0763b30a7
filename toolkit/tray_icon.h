#pragma once
// One icon in the notification area, removed when its owner goes.
#include <windows.h>

#include <string_view>

namespace corvalen {

// The message the shell sends the owner window for the icon's mouse events.
constexpr UINT kTrayCallbackMessage = WM_APP + 1;

class TrayIcon {
public:
    TrayIcon() = default;
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;
    ~TrayIcon() { remove(); }

    bool add(HWND owner, HICON icon, std::string_view tipGbk) noexcept;
    void remove() noexcept;

    // The toolkit's event code for a mouse message of the icon: 1 left button
    // released, 2 left double click, 3 right button released or the keyboard's
    // context-menu request; 0 for every other message.
    static int eventCode(LPARAM lp) noexcept;

private:
    HWND owner_ = nullptr;
};

}  // namespace corvalen
