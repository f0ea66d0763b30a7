#pragma once
#include <windows.h>

#include <string_view>

namespace corvalen {

// A system message box with GBK text and title; the button pressed, or 0 when
// no box could be shown. Without an owner it is task-modal: every window of
// the program is disabled while it is open.
int messageBox(std::string_view textGbk, std::string_view titleGbk, UINT style, HWND owner = nullptr) noexcept;

}  // namespace corvalen
