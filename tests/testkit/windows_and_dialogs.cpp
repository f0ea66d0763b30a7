#include "testkit/windows_and_dialogs.h"

#include "testkit/thread_stacks.h"
#include "testkit/waiting.h"
#include "toolkit/wide_text.h"

namespace testkit {

std::wstring fromGbk(std::string_view gbk) { return corvalen::widen(gbk); }

void stacksIfStuck(DWORD processId, std::chrono::milliseconds waited) {
    // A debugger attached to the test's own process would halt the very thread that waits for it.
    if (waited >= kStuckAfter && processId != ::GetCurrentProcessId()) dumpThreadStacks(processId);
}

std::vector<HWND> topWindowsOf(DWORD processId, bool visibleOnly) {
    struct Ctx {
        DWORD pid;
        bool visibleOnly;
        std::vector<HWND> out;
    } ctx{processId, visibleOnly, {}};
    ::EnumWindows(
        [](HWND h, LPARAM lp) -> BOOL {
            auto* c = reinterpret_cast<Ctx*>(lp);
            DWORD pid = 0;
            ::GetWindowThreadProcessId(h, &pid);
            if (pid == c->pid && (!c->visibleOnly || ::IsWindowVisible(h))) c->out.push_back(h);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&ctx));
    return ctx.out;
}

HWND findWindow(DWORD processId, std::wstring_view title, std::chrono::milliseconds timeout,
                std::wstring_view className) {
    HWND found = nullptr;
    waitUntil(
        [&] {
            for (HWND h : topWindowsOf(processId, true)) {
                if (textOf(h) != title) continue;
                if (!className.empty()) {
                    wchar_t cls[256] = {};
                    ::GetClassNameW(h, cls, 256);
                    if (className != cls) continue;
                }
                found = h;
                return true;
            }
            return false;
        },
        timeout);
    if (!found) stacksIfStuck(processId, timeout);
    return found;
}

std::wstring titlesOf(DWORD processId) {
    std::wstring titles;
    for (HWND h : topWindowsOf(processId, true)) titles += L"[" + textOf(h) + L"] ";
    return titles;
}

// EnumChildWindows also goes through nested children, which GetDlgItem would not find.
HWND findChildById(HWND top, int id) {
    struct Ctx {
        int id;
        HWND found = nullptr;
    } ctx{id};
    ::EnumChildWindows(
        top,
        [](HWND h, LPARAM lp) -> BOOL {
            auto* c = reinterpret_cast<Ctx*>(lp);
            if (::GetDlgCtrlID(h) == c->id) {
                c->found = h;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&ctx));
    return ctx.found;
}

std::wstring textOf(HWND window) {
    // Zeroed, so that a read that fails or times out returns an empty string; text beyond 1023
    // characters is cut off.
    wchar_t buffer[1024] = {};
    // WM_GETTEXT rather than GetWindowText: the latter does not read another
    // process's controls.
    DWORD_PTR result = 0;
    ::SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, 2000, &result);
    return buffer;
}

HWND findMessageBox(DWORD processId, std::wstring_view title, std::chrono::milliseconds timeout) {
    // #32770 is the system's dialog class; asking for it keeps an ordinary window with the same
    // title from matching.
    return findWindow(processId, title, timeout, L"#32770");
}

std::wstring messageBoxText(HWND box) {
    // A message box keeps its text in the static control with id 0xFFFF; a box without one reads
    // as empty.
    HWND text = ::GetDlgItem(box, 0xFFFF);
    return text ? textOf(text) : L"";
}

// Posted, not sent, so the call returns at once and does not wait for the box to handle the press.
void pressDialogButton(HWND box, int id) {
    ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(box, id)));
}

POINT centreOf(const RECT& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

}  // namespace testkit
