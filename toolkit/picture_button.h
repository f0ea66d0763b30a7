#pragma once
// A push button that shows an icon above its caption. It is owner-drawn, so
// its parent is told when it needs drawing; the form hands that on here.
#include <windows.h>

#include "toolkit/unique_handle.h"

namespace corvalen {

class PictureButton {
public:
    // `icon`: a resource id, 0 for none.
    PictureButton(HWND button, HINSTANCE instance, int icon, int dpi) noexcept;
    PictureButton(const PictureButton&) = delete;
    PictureButton& operator=(const PictureButton&) = delete;

    HWND handle() const noexcept { return button_; }
    // Its icon again at the scale of `dpi`.
    void setDpi(int dpi) noexcept;
    void draw(const DRAWITEMSTRUCT& item) const noexcept;

private:
    int scale(int px) const noexcept { return MulDiv(px, dpi_, 96); }

    IconHandle loadIcon() const noexcept;

    HWND button_;  // a child of the form's window, which destroys it
    HINSTANCE instance_;
    int iconId_;
    int dpi_;
    IconHandle icon_;
};

}  // namespace corvalen
