#include "testkit/click_target.h"

#include <windowsx.h>

#include <algorithm>

namespace testkit {

namespace {
constexpr wchar_t kTargetClass[] = L"CorvalenClickTarget";
constexpr wchar_t kChildClass[] = L"CorvalenClickTargetChild";

void registerClasses(WNDPROC proc) {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    for (const wchar_t* name : {kTargetClass, kChildClass}) {
        WNDCLASSEXW wc{};
        if (::GetClassInfoExW(instance, name, &wc)) continue;
        // The style stays 0, without CS_DBLCLKS, so the second of two quick presses arrives as
        // WM_LBUTTONDOWN too. With that style it would come as WM_LBUTTONDBLCLK and not be
        // recorded.
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = proc;
        wc.hInstance = instance;
        wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        // Comparing pointers is enough, as name comes from these two arrays. A system colour used
        // as a brush is given as its index plus 1.
        wc.hbrBackground = reinterpret_cast<HBRUSH>(name == kTargetClass ? COLOR_WINDOW + 1 : COLOR_BTNSHADOW + 1);
        wc.lpszClassName = name;
        ::RegisterClassExW(&wc);
    }
}
}  // namespace

ClickTarget::ClickTarget(const std::wstring& title, RECT screen) {
    registerClasses(&ClickTarget::windowProc);
    window_.reset(::CreateWindowExW(0, kTargetClass, title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, screen.left,
                                    screen.top, screen.right - screen.left, screen.bottom - screen.top, nullptr,
                                    nullptr, ::GetModuleHandleW(nullptr), nullptr));
    ::SetWindowLongPtrW(window_.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    ::UpdateWindow(window_.get());
}

ClickTarget::~ClickTarget() {
    // Children go with their parent.
    for (auto& child : children_) child.release();
    // Comes after the release of the child handles, which would otherwise be closed again after
    // their windows are gone.
    window_.reset();
}

HWND ClickTarget::addChild(RECT client) {
    HWND child = ::CreateWindowExW(0, kChildClass, L"", WS_CHILD | WS_VISIBLE, client.left, client.top,
                                   client.right - client.left, client.bottom - client.top, window_.get(), nullptr,
                                   ::GetModuleHandleW(nullptr), nullptr);
    ::SetWindowLongPtrW(child, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    children_.emplace_back(child);
    return child;
}

POINT ClickTarget::screenPoint(HWND window, POINT client) {
    ::ClientToScreen(window, &client);
    return client;
}

std::size_t ClickTarget::clicksOn(HWND window) const {
    return static_cast<std::size_t>(
        std::count_if(clicks_.begin(), clicks_.end(), [&](const ReceivedClick& c) { return c.window == window; }));
}

std::size_t ClickTarget::injectedClicks() const {
    return static_cast<std::size_t>(
        std::count_if(clicks_.begin(), clicks_.end(), [](const ReceivedClick& c) { return c.injected; }));
}

std::size_t ClickTarget::postedClicks() const { return clicks_.size() - injectedClicks(); }

void ClickTarget::forget() {
    clicks_.clear();
    releases_ = 0;
}

LRESULT CALLBACK ClickTarget::windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
    auto* self = reinterpret_cast<ClickTarget*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // F10 that no hotkey took would open the window's menu and hold the
    // test's thread in the menu's loop: a target never takes it.
    if ((msg == WM_SYSKEYDOWN || msg == WM_SYSKEYUP) && wp == VK_F10) return 0;
    if (self) {
        try {
            if (msg == WM_LBUTTONDOWN) {
                // A press from the input stream says where it came from; a
                // posted one has no source.
                INPUT_MESSAGE_SOURCE source{};
                const bool injected =
                    ::GetCurrentInputMessageSource(&source) && source.originId == IMO_INJECTED;
                // When the click was made (its message's time), not when this
                // thread got to it: a thread held up for a moment would take
                // the clicks waiting meanwhile for a burst.
                const auto late = std::chrono::milliseconds(static_cast<DWORD>(::GetTickCount()) -
                                                            static_cast<DWORD>(::GetMessageTime()));
                self->clicks_.push_back(
                    {hwnd, {GET_X_LPARAM(lp), GET_Y_LPARAM(lp)}, std::chrono::steady_clock::now() - late, injected});
            }
            else if (msg == WM_LBUTTONUP)
                ++self->releases_;
        } catch (...) {
        }
    }
    return ::DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace testkit
