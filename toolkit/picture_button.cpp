#include "toolkit/picture_button.h"

#include <string>

#include "toolkit/form_parts.h"

namespace corvalen {

PictureButton::PictureButton(HWND button, HINSTANCE instance, int icon, int dpi) noexcept
    : button_(button), instance_(instance), iconId_(icon), dpi_(dpi), icon_(loadIcon()) {}

IconHandle PictureButton::loadIcon() const noexcept {
    if (!iconId_) return {};
    return IconHandle(static_cast<HICON>(
        ::LoadImageW(instance_, MAKEINTRESOURCEW(iconId_), IMAGE_ICON, scale(32), scale(32), 0)));
}

void PictureButton::setDpi(int dpi) noexcept {
    dpi_ = dpi;
    icon_ = loadIcon();
    ::InvalidateRect(button_, nullptr, TRUE);
}

void PictureButton::draw(const DRAWITEMSTRUCT& item) const noexcept {
    HDC dc = item.hDC;
    RECT r = item.rcItem;
    bool pressed = item.itemState & ODS_SELECTED;
    ::DrawFrameControl(dc, &r, DFC_BUTTON, DFCS_BUTTONPUSH | (pressed ? DFCS_PUSHED : 0));
    int icon = scale(32);
    int offset = pressed ? 1 : 0;
    int left = r.left + (r.right - r.left - icon) / 2 + offset;
    if (icon_) ::DrawIconEx(dc, left, r.top + scale(6) + offset, icon_.get(), icon, icon, 0, nullptr, DI_NORMAL);
    RECT textRect{r.left + offset, r.top + scale(6) + icon + scale(2) + offset, r.right + offset, r.bottom + offset};
    std::wstring caption = form_parts::windowText(item.hwndItem);
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, ::GetSysColor((item.itemState & ODS_DISABLED) ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
    SelectedObject font(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(item.hwndItem, WM_GETFONT, 0, 0)));
    ::DrawTextW(dc, caption.c_str(), -1, &textRect, DT_CENTER | DT_TOP | DT_SINGLELINE);
    const bool cuesHidden =
        (::SendMessageW(::GetAncestor(item.hwndItem, GA_ROOT), WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS) != 0;
    if ((item.itemState & ODS_FOCUS) && !(item.itemState & ODS_NOFOCUSRECT) && !cuesHidden) {
        RECT focus = r;
        ::InflateRect(&focus, -3, -3);
        ::DrawFocusRect(dc, &focus);
    }
}

}  // namespace corvalen
