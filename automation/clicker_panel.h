#pragma once
#include <windows.h>

#include <optional>
#include <string_view>

#include "toolkit/form.h"
#include "toolkit/unique_handle.h"
#include "winsvc/own_click_guard.h"
#include "winsvc/window_queries.h"

namespace corvalen {

// The point-and-repeat clicker: a crosshair dragged onto a window picks it and
// a point in it (or Enter on the crosshair, three seconds before the pick); F10 starts clicking there (background) or at the cursor
// (foreground) at the slider's period, F11 stops.
class ClickerPanel {
public:
    explicit ClickerPanel(Form& form) : form_(form) {}
    void setUp();
    // The pointers and the crosshair again at the window's new scale.
    void onScaleChanged();
    // The check box was ticked or unticked (by the mouse or the keyboard).
    void onModeChanged();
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
    // A key of the clicker that another program holds: the hint says so
    // instead of promising it.
    void tellKeyHeld(std::string_view key);

private:
    void showSpeed();
    void loadCursors();
    void pickAt(Point screen);
    void showPickCountdown();
    Form& form_;
    int pickCountdown_ = 0;  // seconds left before a pick by keyboard; 0: none under way
    // From the press on the crosshair to its release.
    bool dragging_ = false;
    unsigned dragMoves_ = 0;
    Point releasedAt_{};  // screen point of the drag's release
    CursorHandle hand_;
    CursorHandle crosshair_;
    // Our foreground clicks kept off our own windows; the test build's
    // benchmark may go without it.
    std::optional<OwnClickGuard> ownClicksKeptOff_;
};

}  // namespace corvalen
