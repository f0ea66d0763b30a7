#pragma once
// System-wide hotkeys bound to callbacks. The registry subclasses its first
// entry's window (and, once that window is gone, the next registration's):
// WM_HOTKEY goes to the matching entry's callback, every other message on to
// the window's own procedure.
#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/window_subclass.h"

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
    WindowSubclass subclass;            // on the first entry's window, until it goes
};

// Registers one hotkey; 1 when registered and its entry added, 0 otherwise.
// An omitted window is the own process's first visible top-level window.
int 窗口_热键注册(HotkeyRegistry& registry, std::optional<HWND> window, std::optional<UINT> modifiers, UINT virtualKey,
                 HotkeyCallback callback, std::string_view 标识文本);

// The subclass procedure that the first registration puts on its window, with
// its registry as the subclass's data: WM_HOTKEY of a known hotkeyId to that
// entry's callback, everything else on along the window's chain.
LRESULT CALLBACK hotkeyWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR subclassId,
                                  DWORD_PTR registry) noexcept;
constexpr UINT_PTR kHotkeySubclassId = 1;

// Whether a hotkey of the window waits in this thread's queue, pressed and not
// yet handled. Like every look into the queue, it lets messages that other
// threads send to this thread's windows be handled first.
bool hotkeyWaiting(HWND window) noexcept;

}  // namespace corvalen
