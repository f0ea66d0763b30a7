#pragma once
// What the parts of Form share: its window class, the ranges of control and
// menu ids, the form's private messages, the one way to its events.
#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

#include "toolkit/form.h"

namespace corvalen::form_parts {

inline constexpr wchar_t kFormClass[] = L"CorvalenForm";
inline constexpr int kFirstControlId = 1000;
inline constexpr int kFirstMenuId = 2000;

// Private messages of a form's window.
enum : UINT {
    kMsgDestroyForm = WM_APP + 0x41,  // destroy yourself now
    kMsgPreciseTick,                  // wParam = timer index, lParam = generation
    kMsgShown,                        // make the next of the controls left for after the show
};
// The timer that ends the first show, its id above those of the form's timers.
inline constexpr UINT_PTR kShownTimer = 0x5EE0;

std::wstring windowText(HWND hwnd);
// Reports a name that the form's table lacks and ends the process.
[[noreturn]] void stopOnUnknownName(std::string_view form, std::string_view name) noexcept;

}  // namespace corvalen::form_parts

namespace corvalen {

// Windows called us: nothing may leave. A handler that fails does nothing
// further, and the form and the program go on.
template <typename Call>
void Form::raise(Call&& call) noexcept {
    try {
        std::forward<Call>(call)(events_);
    } catch (...) {
        ::OutputDebugStringW(L"Corvalen: a form's event handler failed\n");
    }
}

}  // namespace corvalen
