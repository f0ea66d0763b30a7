// The controls a form draws itself: picture buttons, panels, the picture
// box, the hyperlink, and the digits-only edit.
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

// A panel is a window of ours rather than a BS_GROUPBOX button: a group box
// answers WM_NCHITTEST with HTTRANSPARENT, so its child controls get no mouse
// press, and it sends its children's notifications nowhere useful. The panel
// draws the frame and caption and passes its children's messages to the form.
LRESULT CALLBACK Form::panelProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
    switch (msg) {
        case WM_COMMAND:
        case WM_NOTIFY:
        case WM_HSCROLL:
        case WM_DRAWITEM:
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORBTN:
            if (HWND root = ::GetAncestor(hwnd, GA_ROOT)) return ::SendMessageW(root, msg, wp, lp);
            break;
        case WM_PAINT:
            if (Form* form = fromChild(hwnd)) {
                form->paintPanel(hwnd);
                return 0;
            }
            break;
        case WM_SETTEXT: {
            LRESULT r = ::DefWindowProcW(hwnd, msg, wp, lp);
            ::InvalidateRect(hwnd, nullptr, TRUE);
            return r;
        }
        default: break;
    }
    return ::DefWindowProcW(hwnd, msg, wp, lp);
}

void Form::paintPanel(HWND panel) noexcept {
    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(panel, &ps);
    RECT r;
    ::GetClientRect(panel, &r);
    ::FillRect(dc, &r, ::GetSysColorBrush(COLOR_BTNFACE));
    SelectedObject font(dc, font_.get());
    TEXTMETRICW tm{};
    ::GetTextMetricsW(dc, &tm);
    RECT frame = r;
    frame.top += tm.tmHeight / 2;
    ::DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
    std::wstring caption = windowText(panel);
    if (!caption.empty()) {
        // Drawn over the frame's top edge with a space either side.
        caption = L" " + caption + L" ";
        RECT textRect{r.left + scale(6), r.top, r.right - scale(4), r.top + tm.tmHeight};
        RECT measure = textRect;
        ::DrawTextW(dc, caption.c_str(), -1, &measure, DT_SINGLELINE | DT_CALCRECT);
        textRect.right = std::min(textRect.right, measure.right);
        ::SetBkColor(dc, ::GetSysColor(COLOR_BTNFACE));
        ::SetBkMode(dc, OPAQUE);
        ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
        ::DrawTextW(dc, caption.c_str(), -1, &textRect, DT_SINGLELINE | DT_END_ELLIPSIS);
    }
    ::EndPaint(panel, &ps);
}

// The picture box shows a cursor image, has its own mouse pointer and tells
// its form of presses, moves and releases (moves while captured included).
LRESULT CALLBACK Form::pictureProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
    Form* form = fromChild(hwnd);
    Control* c = form ? form->findByHwnd(hwnd) : nullptr;
    switch (msg) {
        case WM_PAINT:
            if (c) {
                form->paintPicture(hwnd);
                return 0;
            }
            break;
        case WM_SETCURSOR:
            if (c && c->pointer) {
                ::SetCursor(c->pointer);
                return TRUE;
            }
            break;
        case WM_LBUTTONDOWN:
        case WM_MOUSEMOVE:
        case WM_LBUTTONUP:
            if (c) {
                MouseAction action = msg == WM_LBUTTONDOWN ? MouseAction::Press
                                     : msg == WM_MOUSEMOVE ? MouseAction::Move
                                                           : MouseAction::Release;
                if (msg == WM_MOUSEMOVE && c->pointer && ::GetCapture() == hwnd) ::SetCursor(c->pointer);
                ::SendMessageW(form->hwnd_, kMsgPictureMouse, static_cast<WPARAM>(c->id), static_cast<LPARAM>(action));
            }
            return 0;
        default: break;
    }
    return ::DefWindowProcW(hwnd, msg, wp, lp);
}

void Form::paintPicture(HWND box) noexcept {
    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(box, &ps);
    RECT r;
    ::GetClientRect(box, &r);
    ::FillRect(dc, &r, ::GetSysColorBrush(COLOR_BTNFACE));
    if (Control* c = findByHwnd(box); c && c->picture) ::DrawIconEx(dc, 0, 0, c->picture, 0, 0, 0, nullptr, DI_NORMAL);
    ::EndPaint(box, &ps);
}

LRESULT CALLBACK Form::linkProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
    Form* form = fromChild(hwnd);
    switch (msg) {
        case WM_PAINT:
            if (form) {
                form->paintLink(hwnd);
                return 0;
            }
            break;
        case WM_LBUTTONDOWN:
            if (form)
                if (Control* c = form->findByHwnd(hwnd)) form->events_.onClicked(*form, c->row->name);
            return 0;
        default: break;
    }
    return ::DefWindowProcW(hwnd, msg, wp, lp);
}

void Form::paintLink(HWND link) noexcept {
    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(link, &ps);
    RECT r;
    ::GetClientRect(link, &r);
    ::FillRect(dc, &r, ::GetSysColorBrush(COLOR_BTNFACE));
    if (!linkFont_) {
        LOGFONTW lf{};
        ::GetObjectW(font_.get(), sizeof lf, &lf);
        lf.lfUnderline = TRUE;
        linkFont_.reset(::CreateFontIndirectW(&lf));
    }
    SelectedObject font(dc, linkFont_.get());
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, RGB(0, 0, 255));
    std::wstring text = windowText(link);
    ::DrawTextW(dc, text.c_str(), -1, &r, DT_SINGLELINE | DT_VCENTER | DT_CENTER | DT_END_ELLIPSIS);
    ::EndPaint(link, &ps);
}

// Typed input limited to the digits and '-'; control keys (backspace, the
// clipboard shortcuts) pass. Pasted text is not filtered: its reader copes.
LRESULT CALLBACK Form::digitEditProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR) noexcept {
    if (msg == WM_CHAR && wp >= 0x20 && !(wp >= L'0' && wp <= L'9') && wp != L'-') return 0;
    return ::DefSubclassProc(hwnd, msg, wp, lp);
}


}  // namespace corvalen
