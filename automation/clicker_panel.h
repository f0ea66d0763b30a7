#pragma once
#include <windows.h>

#include "toolkit/form.h"
#include "toolkit/unique_handle.h"
#include "winsvc/window_queries.h"

namespace corvalen {

// The point-and-repeat clicker: a crosshair dragged onto a window picks it and
// a point in it (or Enter on the crosshair, three seconds before the pick); F10 starts clicking there (background) or at the cursor
// (foreground) at the slider's period, F11 stops.
class ClickerPanel {
public:
    explicit ClickerPanel(Form& form) : form_(form) {}
    void setUp();
    void onModePoll();
    void onDragBegin();
    void onDragMove();
    void onDragEnd();
    // The pick without a drag: Enter on the crosshair box counts three
    // seconds down in the panel, then picks what lies under the pointer.
    void onPickKeyPressed();
    void onPickCountdownTick();
    void onSliderMoved();
    void onStartClicking();
    void onStopClicking();
    void onBackgroundTick();
    void onForegroundTick();

private:
    void showSpeed();
    void pickAt(Point screen);
    void showPickCountdown();
    Form& form_;
    int pickCountdown_ = 0;  // seconds left before a pick by keyboard; 0: none under way
    // From the press on the crosshair to its release.
    bool dragging_ = false;
    unsigned dragMoves_ = 0;
    Point releasedAt_{};  // screen point of the drag's release
    HCURSOR hand_ = nullptr;
    HCURSOR crosshair_ = nullptr;
};

}  // namespace corvalen
