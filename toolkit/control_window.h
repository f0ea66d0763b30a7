#pragma once
// A control of one of our own window classes. The one window procedure they
// all register finds the object the window was created for (its creation
// parameter) and hands it each message.
#include <windows.h>

#include "toolkit/unique_handle.h"

namespace corvalen {

class ControlWindow {
public:
    ControlWindow(const ControlWindow&) = delete;
    ControlWindow& operator=(const ControlWindow&) = delete;
    virtual ~ControlWindow();

    // The kind's window class, registered at the first call. A window of it
    // is created with its object as the creation parameter.
    virtual const wchar_t* windowClass(HINSTANCE instance) const = 0;
    HWND handle() const noexcept { return window_; }
    // The window's scale changed: what the kind drew at the old one is made
    // again at `dpi` (its place, size and font are the form's).
    virtual void setDpi(int) noexcept {}

protected:
    ControlWindow() = default;
    static const wchar_t* registerClass(HINSTANCE instance, const wchar_t* name, HCURSOR cursor) noexcept;
    virtual LRESULT onMessage(UINT msg, WPARAM wp, LPARAM lp) noexcept = 0;
    // Draws the control on its client area, already filled with the dialog
    // colour.
    virtual void paint(HDC dc, const RECT& client) noexcept = 0;

private:
    static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept;

    TrackedWindow window_;
};

}  // namespace corvalen
