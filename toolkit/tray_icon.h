#pragma once
// One icon in the notification area, removed when its owner goes.
#include <windows.h>

#include <string_view>

namespace corvalen {

// The message the shell sends the owner window for the icon's mouse events.
constexpr UINT kTrayCallbackMessage = WM_APP + 1;

// What the user did to the icon, as far as the program cares.
enum class TrayEvent {
    None,
    LeftClick,    // left button released
    DoubleClick,  // left double click
    MenuRequest,  // right click or the keyboard's context-menu request
};

class TrayIcon {
public:
    TrayIcon() = default;
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;
    ~TrayIcon() { remove(); }

    bool add(HWND owner, HICON icon, std::string_view tipGbk) noexcept;
    void remove() noexcept;

    // The event a callback message of the icon stands for.
    static TrayEvent eventOf(LPARAM lp) noexcept;

private:
    HWND owner_ = nullptr;
};

}  // namespace corvalen
