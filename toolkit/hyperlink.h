#pragma once
// A line of underlined blue text (the system's link colour in high
// contrast) that reports a release over it as a click; a tab stop, which
// Enter presses through the form.
#include <windows.h>

#include "toolkit/control_reports.h"
#include "toolkit/control_window.h"
#include "toolkit/unique_handle.h"

namespace corvalen {

class Hyperlink final : public ControlWindow {
public:
    Hyperlink(ControlReports& reports, int id) noexcept : reports_(reports), id_(id) {}
    const wchar_t* windowClass(HINSTANCE instance) const override;

private:
    LRESULT onMessage(UINT msg, WPARAM wp, LPARAM lp) noexcept override;
    void paint(HDC dc, const RECT& client) noexcept override;

    ControlReports& reports_;
    int id_;
    GdiObject underlined_;  // the font it is given, underlined
};

}  // namespace corvalen
