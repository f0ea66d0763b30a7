#pragma once
// One icon in the notification area, removed when its owner goes.
#include <windows.h>

#include <optional>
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
    // The shell has started (again, after a crash or a restart) and knows no
    // icon: every program adds its own again.
    ShellStarted,
};

// A request the shell said no to: its name ("NIM_ADD", "NIM_SETVERSION",
// "NIM_DELETE") and the error it left behind.
struct ShellRefusal {
    std::string_view request;
    DWORD error = 0;
};

class TrayIcon {
public:
    TrayIcon() = default;
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;
    // Nobody is left to be told of a refusal here.
    ~TrayIcon() { remove(); }

    // A request the shell refused, if any: this icon's, else the removal of
    // the icon added before. An icon that was added but whose version was
    // refused stays, and is removed as any other.
    std::optional<ShellRefusal> add(HWND owner, HICON icon, std::string_view tipGbk) noexcept;
    std::optional<ShellRefusal> remove() noexcept;
    // Whether the shell took the icon (and nothing has removed it since).
    bool added() const noexcept { return owner_ != nullptr; }
    // The shell that held the icon is gone, and the icon with it: nothing is
    // left to remove.
    void forget() noexcept { owner_ = nullptr; }

    // Whether a message is the shell's broadcast "TaskbarCreated". Registered
    // messages lie from 0xC000 on: only those are looked up.
    static bool isShellStarted(UINT message) noexcept;

    // The event a callback message of the icon stands for.
    static TrayEvent eventOf(LPARAM lp) noexcept;

private:
    HWND owner_ = nullptr;
};

}  // namespace corvalen
