#pragma once
// A box that shows a cursor image, has a mouse pointer of its own and
// reports presses, moves and releases (moves while captured included); a
// tab stop, which Enter presses through the form.
#include <windows.h>

#include "toolkit/control_reports.h"
#include "toolkit/control_window.h"

namespace corvalen {

class PictureBox final : public ControlWindow {
public:
    PictureBox(ControlReports& reports, int id, HCURSOR picture) noexcept
        : reports_(reports), id_(id), picture_(picture) {}
    const wchar_t* windowClass(HINSTANCE instance) const override;

    // The cursors are lent: shared ones, or kept by whoever sets them.
    void setPicture(HCURSOR picture) noexcept;
    void setPointer(HCURSOR pointer) noexcept;

private:
    LRESULT onMessage(UINT msg, WPARAM wp, LPARAM lp) noexcept override;
    void paint(HDC dc, const RECT& client) noexcept override;

    ControlReports& reports_;
    int id_;
    HCURSOR picture_;
    HCURSOR pointer_ = nullptr;
};

}  // namespace corvalen
