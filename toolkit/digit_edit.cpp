#include "toolkit/digit_edit.h"

#include <commctrl.h>

namespace corvalen {

namespace {

constexpr UINT_PTR kDigitEditSubclass = 1;

// Control keys (backspace, the clipboard shortcuts) pass. Pasted text is not
// filtered: its reader copes. The subclass lives as long as its window and
// takes itself out as the window goes, as comctl32 asks.
LRESULT CALLBACK digitEditProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR) noexcept {
    if (msg == WM_NCDESTROY) ::RemoveWindowSubclass(hwnd, &digitEditProc, kDigitEditSubclass);
    if (msg == WM_CHAR && wp >= 0x20 && !(wp >= L'0' && wp <= L'9') && wp != L'-') return 0;
    return ::DefSubclassProc(hwnd, msg, wp, lp);
}

}  // namespace

void acceptOnlyDigitsAndMinus(HWND edit) noexcept { ::SetWindowSubclass(edit, &digitEditProc, kDigitEditSubclass, 0); }

}  // namespace corvalen
