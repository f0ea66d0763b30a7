/*
 * Puts a real window on the screen, with child windows on request, and records the left button
 * messages that reach them. One window procedure serves both window classes and finds its
 * ClickTarget through the window's user data, which is set after creation, so earlier messages go
 * unrecorded. Presses are kept with window, client point and time, while releases are only
 * counted, for the windows together. No message loop runs here: posted clicks arrive once the
 * creating thread pumps its messages.
 */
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

void ClickTarget::forget() {
    clicks_.clear();
    releases_ = 0;
}

// Gaps run between neighbouring clicks on this window, skipping those on others. Fewer than two
// clicks give 0, and an even number of gaps gives the upper middle one: clicks at 0, 10 and 30 ms
// have gaps 10 and 20, and the result is 20.
std::chrono::duration<double, std::milli> ClickTarget::medianInterval(HWND window) const {
    std::vector<std::chrono::duration<double, std::milli>> gaps;
    const ReceivedClick* previous = nullptr;
    for (const auto& c : clicks_) {
        if (c.window != window) continue;
        if (previous) gaps.push_back(c.when - previous->when);
        previous = &c;
    }
    if (gaps.empty()) return {};
    std::nth_element(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2), gaps.end());
    return gaps[gaps.size() / 2];
}

LRESULT CALLBACK ClickTarget::windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
    auto* self = reinterpret_cast<ClickTarget*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self) {
        // Storing a click may throw, and an exception must not leave a noexcept procedure called
        // by Windows; the click is then dropped.
        try {
            if (msg == WM_LBUTTONDOWN)
                self->clicks_.push_back({hwnd, {GET_X_LPARAM(lp), GET_Y_LPARAM(lp)}, std::chrono::steady_clock::now()});
            else if (msg == WM_LBUTTONUP)
                ++self->releases_;
        } catch (...) {
        }
    }
    return ::DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace testkit
