#include "toolkit/picture_box.h"

#include "toolkit/system_colours.h"

namespace corvalen {

namespace {

// The picture's shape in the system's window text: a designed black
// crosshair would vanish on a dark high-contrast background.
void drawInWindowText(HDC dc, HCURSOR picture) noexcept {
    ICONINFO info{};
    if (!::GetIconInfo(picture, &info)) return;
    GdiObject mask(info.hbmMask), colour(info.hbmColor);
    BITMAP bm{};
    if (!::GetObjectW(mask.get(), sizeof bm, &bm)) return;
    // A monochrome cursor keeps its AND and XOR masks one above the other.
    const int height = colour ? bm.bmHeight : bm.bmHeight / 2;
    MemoryDcHandle source(::CreateCompatibleDC(dc));
    if (!source) return;
    SelectedObject selectedMask(source.get(), mask.get());
    SelectedObject brush(dc, ::GetSysColorBrush(COLOR_WINDOWTEXT));
    // The mask's 0 bits (the shape) take the brush, its 1 bits keep what is
    // there: raster operation PSDPxax. Black text and a white background
    // turn the monochrome mask into 0 and all ones on the way.
    const COLORREF text = ::SetTextColor(dc, RGB(0, 0, 0)), back = ::SetBkColor(dc, RGB(255, 255, 255));
    ::BitBlt(dc, 0, 0, bm.bmWidth, height, source.get(), 0, 0, 0x00B8074A);
    ::SetTextColor(dc, text);
    ::SetBkColor(dc, back);
}

}  // namespace

PictureBox::PictureBox(ControlReports& reports, int id, HINSTANCE instance, int picture, int dpi) noexcept
    : reports_(reports), id_(id), instance_(instance), pictureId_(picture), own_(loadPicture(dpi)),
      picture_(own_.get()) {}

const wchar_t* PictureBox::windowClass(HINSTANCE instance) const {
    // No class cursor: the pointer is the box's own.
    return registerClass(instance, L"CorvalenPicture", nullptr);
}

CursorHandle PictureBox::loadPicture(int dpi) const noexcept {
    if (!pictureId_) return {};
    // Not shared: a shared cursor comes back at the size it was first loaded at.
    const int size = MulDiv(32, dpi, 96);
    return CursorHandle(static_cast<HCURSOR>(
        ::LoadImageW(instance_, MAKEINTRESOURCEW(pictureId_), IMAGE_CURSOR, size, size, 0)));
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

void PictureBox::setDpi(int dpi) noexcept {
    CursorHandle fresh = loadPicture(dpi);
    const bool ownShown = picture_ && picture_ == own_.get();
    if (ownShown) picture_ = fresh.get();
    own_ = std::move(fresh);
    ::InvalidateRect(handle(), nullptr, TRUE);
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
    if (picture_) {
        if (highContrastOn()) drawInWindowText(dc, picture_);
        else ::DrawIconEx(dc, 0, 0, picture_, 0, 0, 0, nullptr, DI_NORMAL);
    }
    if (::GetFocus() == handle() &&
        !(::SendMessageW(::GetAncestor(handle(), GA_ROOT), WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS))
        ::DrawFocusRect(dc, &client);
}

}  // namespace corvalen
