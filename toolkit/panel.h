#pragma once
// A group frame with a caption whose child controls work as if they sat on
// the form itself.
#include <windows.h>

#include "toolkit/control_window.h"

namespace corvalen {

class Panel final : public ControlWindow {
public:
    explicit Panel(int dpi) noexcept : dpi_(dpi) {}
    const wchar_t* windowClass(HINSTANCE instance) const override;
    void setDpi(int dpi) noexcept override;

private:
    LRESULT onMessage(UINT msg, WPARAM wp, LPARAM lp) noexcept override;
    void paint(HDC dc, const RECT& client) noexcept override;
    int scale(int px) const noexcept { return MulDiv(px, dpi_, 96); }

    int dpi_;
    HFONT font_ = nullptr;  // the form's: it sets it and owns it
};

}  // namespace corvalen
