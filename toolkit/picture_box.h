#pragma once
// A box that shows a cursor image, has a mouse pointer of its own and
// reports presses, moves and releases (moves while captured included); a
// tab stop, which Enter presses through the form.
#include <windows.h>

#include "toolkit/control_reports.h"
#include "toolkit/control_window.h"
#include "toolkit/unique_handle.h"

namespace corvalen {

class PictureBox final : public ControlWindow {
public:
    // `picture`: the resource id of the cursor it shows at first, 0 for none;
    // loaded at the scale of `dpi`.
    PictureBox(ControlReports& reports, int id, HINSTANCE instance, int picture, int dpi) noexcept;
    const wchar_t* windowClass(HINSTANCE instance) const override;

    // The cursors are lent: kept by whoever sets them.
    void setPicture(HCURSOR picture) noexcept;
    void setPointer(HCURSOR pointer) noexcept;
    // Its first picture again at the scale of `dpi` (shown if it is shown).
    void setDpi(int dpi) noexcept override;

private:
    LRESULT onMessage(UINT msg, WPARAM wp, LPARAM lp) noexcept override;
    void paint(HDC dc, const RECT& client) noexcept override;
    CursorHandle loadPicture(int dpi) const noexcept;

    ControlReports& reports_;
    int id_;
    HINSTANCE instance_;
    int pictureId_;
    CursorHandle own_;  // the first picture, at the current scale
    HCURSOR picture_;
    HCURSOR pointer_ = nullptr;
};

}  // namespace corvalen
