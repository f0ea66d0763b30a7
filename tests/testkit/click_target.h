#pragma once
// A window of the test's own that writes down every left click it receives:
// which window (itself or one of its child controls), the client point, and
// when. Posted clicks and real ones arrive alike; the test's thread must keep
// its messages running (waitUntil and pumpFor do).
#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

#include "toolkit/unique_handle.h"

namespace testkit {

struct ReceivedClick {
    HWND window = nullptr;
    POINT at{};
    std::chrono::steady_clock::time_point when;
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
    std::size_t releases() const { return releases_; }
    void forget();
    // The median gap between consecutive presses on one window; zero with
    // fewer than two presses. Robust against a late tick or two.
    std::chrono::duration<double, std::milli> medianInterval(HWND window) const;

private:
    static LRESULT CALLBACK windowProc(HWND, UINT, WPARAM, LPARAM) noexcept;

    corvalen::WindowHandle window_;
    std::vector<corvalen::WindowHandle> children_;
    std::vector<ReceivedClick> clicks_;
    std::size_t releases_ = 0;
};

}  // namespace testkit
