#include "toolkit/panel.h"

#include <algorithm>
#include <string>

#include "toolkit/form_parts.h"

namespace corvalen {

const wchar_t* Panel::windowClass(HINSTANCE instance) const {
    return registerClass(instance, L"CorvalenPanel", ::LoadCursorW(nullptr, IDC_ARROW));
}

void Panel::setDpi(int dpi) noexcept {
    dpi_ = dpi;
    ::InvalidateRect(handle(), nullptr, TRUE);
}

// A panel is a window of ours rather than a BS_GROUPBOX button: a group box
// answers WM_NCHITTEST with HTTRANSPARENT, so its child controls get no mouse
// press, and it sends its children's notifications nowhere useful. The panel
// draws the frame and caption and passes its children's messages to the form.
LRESULT Panel::onMessage(UINT msg, WPARAM wp, LPARAM lp) noexcept {
    switch (msg) {
        case WM_COMMAND:
        case WM_NOTIFY:
        case WM_HSCROLL:
        case WM_DRAWITEM:
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORBTN:
            if (HWND root = ::GetAncestor(handle(), GA_ROOT)) return ::SendMessageW(root, msg, wp, lp);
            break;
        case WM_SETFONT:
            font_ = reinterpret_cast<HFONT>(wp);
            if (LOWORD(lp)) ::InvalidateRect(handle(), nullptr, TRUE);
            return 0;
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(font_);
        default: break;
    }
    return ::DefWindowProcW(handle(), msg, wp, lp);
}

void Panel::paint(HDC dc, const RECT& r) noexcept {
    SelectedObject font(dc, font_);
    TEXTMETRICW tm{};
    ::GetTextMetricsW(dc, &tm);
    RECT frame = r;
    frame.top += tm.tmHeight / 2;
    ::DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
    std::wstring caption = form_parts::windowText(handle());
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
}

}  // namespace corvalen
