#include "winsvc/hotkey_registry.h"

#include "toolkit/gbk_text_rule.h"
#include "toolkit/message_box.h"
#include "winsvc/window_queries.h"

namespace corvalen {

namespace {

// An application may number its hotkeys 0 to 0xBFFF; the rest belong to DLLs.
constexpr std::size_t kHotkeyIdCount = 0xC000;

}  // namespace

int 窗口_热键注册(HotkeyRegistry& registry, std::optional<HWND> window, std::optional<UINT> modifiers, UINT virtualKey,
                 HotkeyCallback callback, std::string_view 标识文本) {
    for (const HotkeyEntry& entry : registry.entries)
        if (entry.identifier == 标识文本) ::UnregisterHotKey(entry.window, entry.hotkeyId);

    HWND target = window ? *window : findProcessWindow(ownProcessId());

    if (gbk::trimSpaces(标识文本).empty()) {
        messageBox("【窗口_热键注册】命令第5个参数【标识文本】不能为空文本", "友情提醒", MB_OK,
                   findProcessWindow(ownProcessId()));
        return 0;
    }

    // A hotkey without a window would go to the thread's queue, where no
    // procedure of ours sees it; such a registration is refused, and the
    // first registration that names a window takes the procedure over.
    if (!target) return 0;
    // Entries are never removed, so the table's length is a fresh number.
    if (registry.entries.size() >= kHotkeyIdCount) return 0;
    const int hotkeyId = static_cast<int>(registry.entries.size());
    if (!::RegisterHotKey(target, hotkeyId, modifiers.value_or(0), virtualKey)) return 0;

    registry.entries.push_back(HotkeyEntry{target, std::string(标识文本), std::move(callback), hotkeyId});

    // On the first entry's window; when that window has gone (an update
    // took the main window, and the program goes on in a new one), on the
    // window of the first registration after it.
    if (!registry.subclass)
        registry.subclass = WindowSubclass(target, &hotkeyWindowProc, kHotkeySubclassId,
                                           reinterpret_cast<DWORD_PTR>(&registry));
    return 1;
}

LRESULT CALLBACK hotkeyWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                  DWORD_PTR registryData) noexcept {
    auto* registry = reinterpret_cast<HotkeyRegistry*>(registryData);
    if (message == WM_HOTKEY) {
        for (const HotkeyEntry& entry : registry->entries) {
            if (static_cast<WPARAM>(entry.hotkeyId) != wParam) continue;
            try {
                // A copy: the callback may register a hotkey and so move the table.
                HotkeyCallback callback = entry.callback;
                return callback ? callback(window, message, wParam, lParam) : 0;
            } catch (...) {
                // Nothing may leave a window procedure: the key did nothing.
                return 0;
            }
        }
    }

    // A subclass must be out of the chain before its window is gone; from
    // inside the chain, on the window's last message, is where comctl32 wants it.
    if (message == WM_NCDESTROY) registry->subclass.reset();
    return ::DefSubclassProc(window, message, wParam, lParam);
}

bool hotkeyWaiting(HWND window) noexcept {
    MSG waiting;
    return ::PeekMessageW(&waiting, window, WM_HOTKEY, WM_HOTKEY, PM_NOREMOVE | PM_NOYIELD) != FALSE;
}

}  // namespace corvalen
