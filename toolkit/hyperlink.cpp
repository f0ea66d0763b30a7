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
        case WM_LBUTTONDOWN:
            reports_.controlClicked(id_);
            return 0;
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
}

}  // namespace corvalen
