// The picture buttons a form draws itself, and the digits-only edit.
#include "toolkit/form.h"

#include <commctrl.h>

#include <algorithm>

#include "toolkit/form_parts.h"
#include "toolkit/ui_thread.h"

namespace corvalen {

using namespace form_parts;

void Form::drawPictureButton(const DRAWITEMSTRUCT& item) noexcept {
    Control* c = findById(static_cast<int>(item.CtlID));
    if (!c) return;
    HDC dc = item.hDC;
    RECT r = item.rcItem;
    bool pressed = item.itemState & ODS_SELECTED;
    ::DrawFrameControl(dc, &r, DFC_BUTTON, DFCS_BUTTONPUSH | (pressed ? DFCS_PUSHED : 0));
    int icon = scale(32);
    int offset = pressed ? 1 : 0;
    int left = r.left + (r.right - r.left - icon) / 2 + offset;
    if (c->icon) ::DrawIconEx(dc, left, r.top + scale(6) + offset, c->icon.get(), icon, icon, 0, nullptr, DI_NORMAL);
    RECT textRect{r.left + offset, r.top + scale(6) + icon + scale(2) + offset, r.right + offset, r.bottom + offset};
    std::wstring caption = windowText(item.hwndItem);
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, ::GetSysColor((item.itemState & ODS_DISABLED) ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
    SelectedObject font(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(item.hwndItem, WM_GETFONT, 0, 0)));
    ::DrawTextW(dc, caption.c_str(), -1, &textRect, DT_CENTER | DT_TOP | DT_SINGLELINE);
    if (item.itemState & ODS_FOCUS) {
        RECT focus = r;
        ::InflateRect(&focus, -3, -3);
        ::DrawFocusRect(dc, &focus);
    }
}

// Typed input limited to the digits and '-'; control keys (backspace, the
// clipboard shortcuts) pass. Pasted text is not filtered: its reader copes.
LRESULT CALLBACK Form::digitEditProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR) noexcept {
    if (msg == WM_CHAR && wp >= 0x20 && !(wp >= L'0' && wp <= L'9') && wp != L'-') return 0;
    return ::DefSubclassProc(hwnd, msg, wp, lp);
}


}  // namespace corvalen
