#pragma once
#include <windows.h>

#include <cstdint>

#include "toolkit/form.h"
#include "toolkit/unique_handle.h"

namespace corvalen {

// The point-and-repeat clicker: a crosshair dragged onto a window picks it and
// a point in it; F10 starts clicking there (background) or at the cursor
// (foreground) at the slider's period, F11 stops.
class ClickerPanel {
public:
    ClickerPanel(Form& form, std::int32_t& captureActive, HWND& pickedWindow)
        : form_(form), captureActive_(captureActive), pickedWindow_(pickedWindow) {}
    void setUp();
    void onModePoll();
    void onDragBegin();
    void onDragMove();
    void onDragEnd();
    void onSliderMoved();
    void onStartClicking();
    void onStopClicking();
    void onBackgroundTick();
    void onForegroundTick();

private:
    void showSpeed();
    Form& form_;
    std::int32_t& captureActive_;
    HWND& pickedWindow_;
    HCURSOR hand_ = nullptr;
    HCURSOR crosshair_ = nullptr;
};

}  // namespace corvalen
