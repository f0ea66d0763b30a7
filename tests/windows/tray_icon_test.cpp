// The tray icon's requests to the shell, against a shell of the test's own
// that says no to one request of its choosing: every refusal is reported,
// named after the request. Wine's Shell_NotifyIconW hands each request to the
// first window of the taskbar's class as WM_COPYDATA with the request in
// dwData; the stand-in is that first window while it lives.
#include "toolkit/tray_icon.h"

#include <gtest/gtest.h>
#include <shellapi.h>

#include <optional>
#include <string_view>
#include <vector>

#include "testkit/testkit.h"

namespace {

using corvalen::ShellRefusal;
using corvalen::TrayIcon;

constexpr DWORD kNoRequest = ~DWORD{0};

// The stand-in taskbar: writes down each request and refuses the chosen one.
struct StandInShell {
    std::vector<DWORD> requests;
    DWORD refused = kNoRequest;

    static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
        auto* self = reinterpret_cast<StandInShell*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (self && msg == WM_COPYDATA) {
            const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lp);
            const auto request = static_cast<DWORD>(data->dwData);
            self->requests.push_back(request);
            return request == self->refused ? FALSE : TRUE;
        }
        return ::DefWindowProcW(hwnd, msg, wp, lp);
    }

    corvalen::WindowHandle window = [this] {
        static const ATOM cls = [] {
            WNDCLASSEXW wc{sizeof wc};
            wc.lpfnWndProc = &StandInShell::proc;
            wc.hInstance = ::GetModuleHandleW(nullptr);
            wc.lpszClassName = L"Shell_TrayWnd";
            return ::RegisterClassExW(&wc);
        }();
        (void)cls;
        HWND w = ::CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"Shell_TrayWnd", L"", WS_POPUP, 0, 0, 1, 1, nullptr,
                                   nullptr, ::GetModuleHandleW(nullptr), nullptr);
        ::SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        return corvalen::WindowHandle(w);
    }();
};

corvalen::WindowHandle ownerWindow() {
    return corvalen::WindowHandle(
        ::CreateWindowExW(0, L"STATIC", L"owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr));
}

std::string_view nameOf(const std::optional<ShellRefusal>& refusal) { return refusal ? refusal->request : "none"; }

TEST(TrayIcon, EveryRequestTheShellRefusesIsReportedByName) {
    const struct {
        const char* name;
        DWORD refused;
        std::string_view addRefused, removeRefused;
        std::vector<DWORD> requests;  // what the shell is asked, adding and then removing
    } cases[] = {
        {"nothing refused", kNoRequest, "none", "none", {NIM_ADD, NIM_SETVERSION, NIM_DELETE}},
        {"the icon refused", NIM_ADD, "NIM_ADD", "none", {NIM_ADD}},
        {"its version refused", NIM_SETVERSION, "NIM_SETVERSION", "none", {NIM_ADD, NIM_SETVERSION, NIM_DELETE}},
        {"its removal refused", NIM_DELETE, "none", "NIM_DELETE", {NIM_ADD, NIM_SETVERSION, NIM_DELETE}},
    };
    HICON icon = ::LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StandInShell shell;
        shell.refused = c.refused;
        ASSERT_EQ(::FindWindowW(L"Shell_TrayWnd", nullptr), shell.window.get()) << "the stand-in is not the first taskbar";
        corvalen::WindowHandle owner = ownerWindow();
        TrayIcon tray;
        EXPECT_EQ(nameOf(tray.add(owner.get(), icon, "Corvalen")), c.addRefused);
        EXPECT_EQ(nameOf(tray.remove()), c.removeRefused);
        EXPECT_EQ(nameOf(tray.remove()), "none") << "a removal is asked once";
        EXPECT_EQ(shell.requests, c.requests);
    }
}

}  // namespace
