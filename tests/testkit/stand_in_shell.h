#pragma once
// A taskbar of the test's own. Wine's Shell_NotifyIconW hands each request of
// every program of the session to the first window of the taskbar's class, as
// WM_COPYDATA with the request in dwData and the icon's window in wParam;
// while this one lives it is that window (topmost, so before the hidden
// taskbar of Wine's explorer). It writes every request down and says no to
// the one it is told to refuse; a new one made in its place is a shell
// started again, which announces itself. The test's thread must keep its messages
// running while a program asks (waitUntil and pumpFor do).
#include <windows.h>

#include <vector>

#include "toolkit/unique_handle.h"

namespace testkit {

class StandInShell {
public:
    struct Request {
        DWORD request;  // NIM_ADD, NIM_SETVERSION, NIM_DELETE...
        HWND window;    // the icon's owner
    };
    static constexpr DWORD kNothing = ~DWORD{0};

    StandInShell();
    StandInShell(const StandInShell&) = delete;
    StandInShell& operator=(const StandInShell&) = delete;

    // Whether requests come here: it is the first taskbar of the session.
    bool first() const;
    void refuse(DWORD request) { refused_ = request; }
    const std::vector<Request>& requests() const { return requests_; }
    bool saw(DWORD request, HWND window) const;
    // Says to every top-level window what a shell that has (re)started
    // says: the registered message "TaskbarCreated", posted to all.
    void announceStart() const;

private:
    static LRESULT CALLBACK proc(HWND, UINT, WPARAM, LPARAM) noexcept;

    std::vector<Request> requests_;
    DWORD refused_ = kNothing;
    corvalen::WindowHandle window_;
};

}  // namespace testkit
