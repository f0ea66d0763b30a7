#pragma once
// System-wide hotkeys bound to callbacks. The registry takes over the window
// procedure of its first entry's window: WM_HOTKEY goes to the matching
// entry's callback, every other message to the procedure that was there.
#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvalen {

using HotkeyCallback = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

struct HotkeyEntry {
    HWND window = nullptr;
    std::string identifier;  // the 标识文本, untrimmed
    HotkeyCallback callback;
    int hotkeyId = 0;
};

struct HotkeyRegistry {
    std::vector<HotkeyEntry> entries;   // in registration order; never removed
    WNDPROC previousWindowProc = nullptr;
};

// Registers one hotkey; 1 when registered and its entry added, 0 otherwise.
// An omitted window is the own process's first visible top-level window.
int 窗口_热键注册(HotkeyRegistry& registry, std::optional<HWND> window, std::optional<UINT> modifiers, UINT virtualKey,
                 HotkeyCallback callback, std::string_view 标识文本);

// The procedure that the first registration puts in place of its window's:
// WM_HOTKEY of a known hotkeyId to that entry's callback, everything else to
// the procedure that was there before.
LRESULT CALLBACK hotkeyWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept;

// Whether a hotkey of the window waits in this thread's queue, pressed and not
// yet handled. Like every look into the queue, it lets messages that other
// threads send to this thread's windows be handled first.
bool hotkeyWaiting(HWND window) noexcept;

// A message box with GBK text; its answer minus one (OK 0 ... No 6; -1 when
// the box fails). Title defaults to "友情提醒", owner to the own process's
// first visible top-level window.
int noticeBox(std::string_view text, UINT style = 0, std::optional<std::string_view> title = std::nullopt,
              std::optional<HWND> owner = std::nullopt);

}  // namespace corvalen
