#pragma once
// An edit control whose typed input is limited to the digits and '-'.
#include <windows.h>

namespace corvalen {

// Subclasses the edit for the rest of its life.
void acceptOnlyDigitsAndMinus(HWND edit) noexcept;

}  // namespace corvalen
