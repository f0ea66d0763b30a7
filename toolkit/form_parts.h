#pragma once
// What the parts of Form share: the window classes of our own controls and
// the ranges of control and menu ids, the form's private messages.
#include <windows.h>

#include <string>
#include <string_view>

namespace corvalen::form_parts {

inline constexpr wchar_t kFormClass[] = L"CorvalenForm";
inline constexpr wchar_t kPanelClass[] = L"CorvalenPanel";
inline constexpr wchar_t kPictureClass[] = L"CorvalenPicture";
inline constexpr wchar_t kLinkClass[] = L"CorvalenLink";
inline constexpr int kFirstControlId = 1000;
inline constexpr int kFirstMenuId = 2000;

// Private messages of a form's window.
enum : UINT {
    kMsgDestroyForm = WM_APP + 0x41,  // destroy yourself now
    kMsgPreciseTick,                  // wParam = timer index, lParam = generation
    kMsgPictureMouse,                 // from a picture box: wParam = control id, lParam = MouseAction
};

std::wstring windowText(HWND hwnd);
// Reports a name that the form's table lacks and ends the process.
[[noreturn]] void stopOnUnknownName(std::string_view form, std::string_view name) noexcept;

}  // namespace corvalen::form_parts
