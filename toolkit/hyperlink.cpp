#include "toolkit/hyperlink.h"

#include <string>

#include "toolkit/form_parts.h"
#include "toolkit/system_colours.h"

namespace corvalen {

const wchar_t* Hyperlink::windowClass(HINSTANCE instance) const {
    return registerClass(instance, L"CorvalenLink", ::LoadCursorW(nullptr, IDC_HAND));
}

LRESULT Hyperlink::onMessage(UINT msg, WPARAM wp, LPARAM lp) noexcept {
    switch (msg) {
        // Opened on the release over the link, as a button clicks: a press
        // that is dragged off first opens nothing.
        case WM_LBUTTONDOWN:
            ::SetFocus(handle());
            ::SetCapture(handle());
            return 0;
        case WM_LBUTTONUP: {
            if (::GetCapture() != handle()) return 0;
            ::ReleaseCapture();
            RECT client;
            ::GetClientRect(handle(), &client);
            const POINT at{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
            if (::PtInRect(&client, at)) reports_.controlClicked(id_);
            return 0;
        }
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
        case WM_UPDATEUISTATE:
            ::InvalidateRect(handle(), nullptr, TRUE);
            break;
        case WM_SETFONT: {
            LOGFONTW lf{};
            ::GetObjectW(reinterpret_cast<HGDIOBJ>(wp), sizeof lf, &lf);
            lf.lfUnderline = TRUE;
            underlined_.reset(::CreateFontIndirectW(&lf));
            if (LOWORD(lp)) ::InvalidateRect(handle(), nullptr, TRUE);
            return 0;
        }
        default: break;
    }
    return ::DefWindowProcW(handle(), msg, wp, lp);
}

void Hyperlink::paint(HDC dc, const RECT& client) noexcept {
    SelectedObject font(dc, underlined_.get());
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, linkColour());
    std::wstring text = form_parts::windowText(handle());
    RECT r = client;
    ::DrawTextW(dc, text.c_str(), -1, &r, DT_SINGLELINE | DT_VCENTER | DT_CENTER | DT_END_ELLIPSIS);
    if (::GetFocus() == handle() &&
        !(::SendMessageW(::GetAncestor(handle(), GA_ROOT), WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS)) {
        // Around the text itself, where the reader's eye is.
        RECT measure = client;
        ::DrawTextW(dc, text.c_str(), -1, &measure, DT_SINGLELINE | DT_CALCRECT);
        const LONG width = measure.right - measure.left, height = measure.bottom - measure.top;
        RECT focus{client.left + (client.right - client.left - width) / 2 - 1,
                   client.top + (client.bottom - client.top - height) / 2, 0, 0};
        focus.right = focus.left + width + 2;
        focus.bottom = focus.top + height;
        ::IntersectRect(&focus, &focus, &client);
        ::DrawFocusRect(dc, &focus);
    }
}

}  // namespace corvalen
