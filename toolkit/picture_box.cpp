#include "toolkit/picture_box.h"

namespace corvalen {

const wchar_t* PictureBox::windowClass(HINSTANCE instance) const {
    // No class cursor: the pointer is the box's own.
    return registerClass(instance, L"CorvalenPicture", nullptr);
}

void PictureBox::setPicture(HCURSOR picture) noexcept {
    picture_ = picture;
    ::InvalidateRect(handle(), nullptr, TRUE);
    ::UpdateWindow(handle());
}

void PictureBox::setPointer(HCURSOR pointer) noexcept {
    pointer_ = pointer;
    // Take effect at once when the mouse is over the box (or captured by it).
    POINT pt;
    ::GetCursorPos(&pt);
    if (::WindowFromPoint(pt) == handle() || ::GetCapture() == handle()) ::SetCursor(pointer);
}

LRESULT PictureBox::onMessage(UINT msg, WPARAM wp, LPARAM lp) noexcept {
    switch (msg) {
        case WM_SETCURSOR:
            if (pointer_) {
                ::SetCursor(pointer_);
                return TRUE;
            }
            break;
        case WM_LBUTTONDOWN:
        case WM_MOUSEMOVE:
        case WM_LBUTTONUP: {
            MouseAction action = msg == WM_LBUTTONDOWN ? MouseAction::Press
                                 : msg == WM_MOUSEMOVE ? MouseAction::Move
                                                       : MouseAction::Release;
            if (msg == WM_MOUSEMOVE && pointer_ && ::GetCapture() == handle()) ::SetCursor(pointer_);
            reports_.controlMouse(id_, action);
            return 0;
        }
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
        case WM_UPDATEUISTATE:
            ::InvalidateRect(handle(), nullptr, TRUE);
            break;
        default: break;
    }
    return ::DefWindowProcW(handle(), msg, wp, lp);
}

void PictureBox::paint(HDC dc, const RECT& client) noexcept {
    if (picture_) ::DrawIconEx(dc, 0, 0, picture_, 0, 0, 0, nullptr, DI_NORMAL);
    if (::GetFocus() == handle() &&
        !(::SendMessageW(::GetAncestor(handle(), GA_ROOT), WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS))
        ::DrawFocusRect(dc, &client);
}

}  // namespace corvalen
