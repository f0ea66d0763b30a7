#include "toolkit/ui_thread.h"

#include <commctrl.h>
#include <ole2.h>

#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "toolkit/form_parts.h"
#include "toolkit/out_of_memory.h"
#include "toolkit/program_paths.h"

namespace corvalen {

namespace {
constexpr wchar_t kMessageWindowClass[] = L"CorvalenToolkitMessages";

// Private messages of the toolkit's message window.
enum : UINT {
    kMsgEndProgram = WM_APP + 0x40,  // wParam = exit code
    kMsgInvoke = WM_APP + 0x44,      // lParam = std::function<void()>*
};
// Timers of the message window whose id is at least this are delayed work,
// the id being the work's address; the toolkit sets no other timer there.
constexpr UINT_PTR kFirstDelayedWork = 0x10000;

// The folder of our own executable, so that a shortcut's working folder does
// not decide where the update is saved and looked for.
void setWorkingDirectoryToExeFolder() noexcept {
    const std::wstring folder = exeFolder();
    if (!folder.empty()) ::SetCurrentDirectoryW(folder.c_str());
}

// Keys for a form's controls go through the dialog manager first, as in a
// dialog: Tab and Shift+Tab, Enter, the arrows among buttons. It dispatches
// what it does not use itself.
void handleMessage(MSG& msg) noexcept {
    if (msg.hwnd && msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST) {
        HWND root = ::GetAncestor(msg.hwnd, GA_ROOT);
        wchar_t cls[32] = {};
        if (root && ::GetClassNameW(root, cls, static_cast<int>(std::size(cls))) &&
            std::wstring_view(cls) == form_parts::kFormClass) {
            // The keys that move the focus show where it is from then on.
            if (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN)
                switch (msg.wParam) {
                    case VK_TAB:
                    case VK_LEFT:
                    case VK_RIGHT:
                    case VK_UP:
                    case VK_DOWN:
                    case VK_MENU:
                        ::SendMessageW(root, WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS), 0);
                        break;
                    default: break;
                }
            if (::IsDialogMessageW(root, &msg)) return;
        }
    }
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
}

}  // namespace

bool processPendingEvents() noexcept {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            return false;
        }
        handleMessage(msg);
    }
    return true;
}

bool runMessagesUntil(const std::function<bool()>& done) {
    MSG msg;
    while (!done()) {
        int got = ::GetMessageW(&msg, nullptr, 0, 0);
        if (got <= 0) {
            if (got == 0) ::PostQuitMessage(static_cast<int>(msg.wParam));
            return false;
        }
        handleMessage(msg);
    }
    return true;
}

Toolkit::~Toolkit() {
    // The window goes before OLE, as it came after it.
    messageWindow_.reset();
    if (oleReady_) ::OleUninitialize();
}

bool Toolkit::initialise() noexcept {
    endProgramWhenMemoryRunsOut();
    instance_ = ::GetModuleHandleW(nullptr);
    uiThread_ = ::GetCurrentThreadId();
    oleReady_ = SUCCEEDED(::OleInitialize(nullptr));
    setWorkingDirectoryToExeFolder();

    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES | ICC_BAR_CLASSES | ICC_PROGRESS_CLASS |
                                             ICC_LISTVIEW_CLASSES | ICC_LINK_CLASS};
    ::InitCommonControlsEx(&icc);

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Toolkit::messageWindowProc;
    wc.hInstance = instance_;
    wc.lpszClassName = kMessageWindowClass;
    ::RegisterClassExW(&wc);
    messageWindow_.reset(::CreateWindowExW(0, kMessageWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                           instance_, this));
    return static_cast<bool>(messageWindow_);
}

LRESULT CALLBACK Toolkit::messageWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* self = reinterpret_cast<Toolkit*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && msg == kMsgEndProgram) self->endProgram(static_cast<int>(wp));
    if (msg == kMsgInvoke) {
        std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(lp));
        if (*work) (*work)();
        return 0;
    }
    if (msg == WM_TIMER && wp >= kFirstDelayedWork) {
        // A delayed work's timer: the timer's id is the work's address.
        ::KillTimer(hwnd, wp);
        std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(wp));
        if (*work) (*work)();
        return 0;
    }
    return ::DefWindowProcW(hwnd, msg, wp, lp);
}

// The analyser loses the work once it travels as the message's LPARAM or
// the timer's id.
// NOLINTBEGIN(clang-analyzer-cplusplus.NewDeleteLeaks)
bool Toolkit::post(std::function<void()> work) noexcept {
    auto boxed = std::make_unique<std::function<void()>>(std::move(work));
    // Posted, the message owns it (kMsgInvoke's handler frees it); not posted, it is ours again.
    std::function<void()>* handed = boxed.release();
    if (::PostMessageW(messageWindow_.get(), kMsgInvoke, 0, reinterpret_cast<LPARAM>(handed))) return true;
    boxed.reset(handed);
    return false;
}

bool Toolkit::postAfter(unsigned delayMs, std::function<void()> work) noexcept {
    auto boxed = std::make_unique<std::function<void()>>(std::move(work));
    // Set, the timer owns it (the message window's WM_TIMER frees it); not set, it is ours again.
    std::function<void()>* handed = boxed.release();
    const auto id = reinterpret_cast<UINT_PTR>(handed);
    if (::SetTimer(messageWindow_.get(), id, delayMs, nullptr)) return true;
    boxed.reset(handed);
    return false;
}
// NOLINTEND(clang-analyzer-cplusplus.NewDeleteLeaks)

void Toolkit::windowClosed() noexcept {
    if (--openWindows_ <= 0) ::PostQuitMessage(0);
}

int Toolkit::runMessageLoop() noexcept {
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) handleMessage(msg);
    runExitRoutineOnce();
    return 0;
}

void Toolkit::runExitRoutineOnce() noexcept {
    if (exitRoutineRan_) return;
    exitRoutineRan_ = true;
    if (exitRoutine_) exitRoutine_();
}

void Toolkit::endProgram(int code) noexcept {
    if (!onUiThread()) {
        // The clean-up must run where the windows and the state live. This
        // thread waits here until the UI thread ends the process; a UI
        // thread that cannot be told, or that does not end it in time, is
        // past helping, and the process ends from here.
        if (::PostMessageW(messageWindow_.get(), kMsgEndProgram, static_cast<WPARAM>(code), 0))
            ::Sleep(kEndHandOverLimit);
        ::ExitProcess(static_cast<UINT>(code));
    }
    runExitRoutineOnce();
    shutdown(code);
}

void Toolkit::shutdown(int code) noexcept {
    // Destroying the windows takes the tray icon away with its window.
    ::EnumThreadWindows(
        uiThread_,
        [](HWND hwnd, LPARAM) -> BOOL {
            ::DestroyWindow(hwnd);
            return TRUE;
        },
        0);
    if (oleReady_) ::OleUninitialize();
    oleReady_ = false;
    ::ExitProcess(static_cast<UINT>(code));
}

}  // namespace corvalen
