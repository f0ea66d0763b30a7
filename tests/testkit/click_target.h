#pragma once
// A window of the test's own that writes down every left click it receives:
// which window (itself or one of its child controls), the client point, when,
// and whether it came through the system's input stream as injected input:
// the message itself says where it came from (SendInput's are injected), and a
// posted message has no source at all.
#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

#include "toolkit/unique_handle.h"

namespace testkit {

struct ReceivedClick {
    HWND window = nullptr;
    POINT at{};
    std::chrono::steady_clock::time_point when;  // when it was made, as its message's time says
    // Came as injected input; false for a posted click.
    bool injected = false;
};

class ClickTarget {
public:
    // A visible top-level window with this outer rectangle on the screen.
    ClickTarget(const std::wstring& title, RECT screen);
    ClickTarget(const ClickTarget&) = delete;
    ClickTarget& operator=(const ClickTarget&) = delete;
    ~ClickTarget();

    HWND window() const { return window_.get(); }
    // A child control at this place in the client area; it writes its clicks down too.
    HWND addChild(RECT client);
    // The screen point of a client point of the window or one of its children.
    static POINT screenPoint(HWND window, POINT client);

    const std::vector<ReceivedClick>& clicks() const { return clicks_; }
    std::size_t clicksOn(HWND window) const;
    // Clicks that came as injected input, and clicks that came posted.
    std::size_t injectedClicks() const;
    std::size_t postedClicks() const;
    std::size_t releases() const { return releases_; }
    void forget();

private:
    static LRESULT CALLBACK windowProc(HWND, UINT, WPARAM, LPARAM) noexcept;

    corvalen::WindowHandle window_;
    std::vector<corvalen::WindowHandle> children_;
    std::vector<ReceivedClick> clicks_;
    std::size_t releases_ = 0;
};

}  // namespace testkit
