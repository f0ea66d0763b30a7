#include "automation/clicker_panel.h"

#include <windowsx.h>

#include <string>

#include "automation/main_form.h"
#include "config/settings.h"
#include "resources/resource_ids.h"
#include "toolkit/number_reading_rule.h"
#include "toolkit/ui_thread.h"
#include "winsvc/hotkey_registry.h"
#include "winsvc/mouse_injector.h"
#include "winsvc/window_queries.h"

namespace corvalen {

namespace {

using namespace names;

// Long enough to move the pointer onto another window after Enter.
constexpr int kPickDelaySeconds = 3;

// Not shared: a shared cursor comes back at the size it was first loaded at.
CursorHandle loadCursor(HINSTANCE instance, int id, int size) noexcept {
    return CursorHandle(static_cast<HCURSOR>(::LoadImageW(instance, MAKEINTRESOURCEW(id), IMAGE_CURSOR, size, size, 0)));
}

}  // namespace

void ClickerPanel::setUp() {
    loadCursors();
    // A window of ours under the cursor is the user's to click: a box of
    // ours may open there at any moment (the update question, the close
    // question), and a click of ours would answer it for them. The clicks
    // go on at the cursor once it is over another program's window again.
    if (!settings::clicksOnOwnWindows()) ownClicksKeptOff_.emplace();
    showSpeed();
    onModeChanged();
}

void ClickerPanel::onScaleChanged() {
    if (hand_) loadCursors();
}

// The box is given the new ones before the old ones go.
void ClickerPanel::loadCursors() {
    HINSTANCE instance = form_.toolkit().instance();
    const int size = form_.scale(32);
    CursorHandle hand = loadCursor(instance, IDC_HAND_POINTER, size);
    CursorHandle crosshair = loadCursor(instance, IDC_CROSSHAIR, size);
    form_.setPointer(crosshairBox, dragging_ ? crosshair.get() : hand.get());
    form_.setPicture(crosshairBox, dragging_ ? nullptr : crosshair.get());
    hand_ = std::move(hand);
    crosshair_ = std::move(crosshair);
}

// The caption names what ticking the box would do next. Followed on the
// box's own click rather than polled, so that nothing wakes the program
// while it rests.
void ClickerPanel::onModeChanged() {
    const bool background = form_.checked(modeBox);
    form_.setEnabled(crosshairBox, background);
    const char* caption = background ? "关闭后台" : "开启后台";
    if (form_.text(modeBox) != caption) form_.setText(modeBox, caption);
}

void ClickerPanel::onDragBegin() {
    dragging_ = true;
    // From here the crosshair is drawn at the mouse rather than in the box.
    form_.setPointer(crosshairBox, crosshair_.get());
    form_.setPicture(crosshairBox, nullptr);
    processPendingEvents();
    // A quick release may have been handled just above and ended the drag:
    // a capture taken then would hold the mouse with no drag to end it.
    // Otherwise every move and the release reach the box wherever the mouse goes.
    if (dragging_) ::SetCapture(form_.control(crosshairBox));
}

void ClickerPanel::onDragMove() {
    if (!dragging_) return;
    const unsigned move = ++dragMoves_;
    processPendingEvents();
    // The moves handled just above were later than this one and wrote their
    // own pick; this one's would now be stale.
    if (move != dragMoves_) return;
    // Where the cursor is now, after the pending messages ran, or, when the
    // release was among them, where the crosshair was let go: a quick drag
    // ends where the user let go even if the mouse has moved on since.
    pickAt(dragging_ ? cursorPosition() : releasedAt_);
}

// Window and point from one reading: the point is the one the window under it
// reads from a posted click, in its own pixels.
void ClickerPanel::pickAt(Point screen) {
    HWND picked = ::WindowFromPoint(POINT{screen.x, screen.y});
    const Point p = clientPointOf(picked, screen);
    form_.setText(pickedHandleBox, handleText(picked));
    form_.setText(pickedTitleBox, windowTitle(picked));
    form_.setText(pickedXBox, std::to_string(p.x));
    form_.setText(pickedYBox, std::to_string(p.y));
    // The point first: a long title is cut at the line's end.
    form_.setText(pickedLine, "已选取(" + std::to_string(p.x) + "," + std::to_string(p.y) + "):" + windowTitle(picked));
}

void ClickerPanel::onPickKeyPressed() {
    // Pressed again while counting: the count starts afresh.
    pickCountdown_ = kPickDelaySeconds;
    showPickCountdown();
    form_.setTimerPeriod(pickCountdownTimer, 0);
    form_.setTimerPeriod(pickCountdownTimer, 1000);
}

void ClickerPanel::onPickCountdownTick() {
    if (pickCountdown_ <= 0) {
        form_.setTimerPeriod(pickCountdownTimer, 0);
        return;
    }
    if (--pickCountdown_ > 0) {
        showPickCountdown();
        return;
    }
    form_.setTimerPeriod(pickCountdownTimer, 0);
    pickAt(cursorPosition());
}

void ClickerPanel::showPickCountdown() {
    form_.setText(pickedLine, std::to_string(pickCountdown_) + "秒后选取鼠标所在处的窗口");
}

void ClickerPanel::onDragEnd() {
    if (!dragging_) return;
    dragging_ = false;
    // The release's own point, as the message carried it.
    const DWORD at = ::GetMessagePos();
    releasedAt_ = {GET_X_LPARAM(at), GET_Y_LPARAM(at)};
    ::ReleaseCapture();
    form_.setPointer(crosshairBox, hand_.get());
    form_.setPicture(crosshairBox, crosshair_.get());
}

void ClickerPanel::onSliderMoved() { showSpeed(); }

// The mode is the check box's at this moment; setting a timer to the period
// it already has leaves it running undisturbed.
void ClickerPanel::onStartClicking() {
    const int period = form_.sliderPosition(speedSlider);
    if (form_.checked(modeBox)) {
        form_.setTimerPeriod(backgroundTimer, period);
        form_.setTimerPeriod(foregroundTimer, 0);
    } else {
        form_.setTimerPeriod(foregroundTimer, period);
        form_.setTimerPeriod(backgroundTimer, 0);
    }
}

void ClickerPanel::onStopClicking() {
    form_.setTimerPeriod(backgroundTimer, 0);
    form_.setTimerPeriod(foregroundTimer, 0);
}

// A hotkey pressed while this thread was busy waits behind the tick, and the
// tick may stand for many missed ones: F11 must stop the clicks at once, and
// F10 may change their mode and speed, so a waiting hotkey comes first.
void ClickerPanel::onBackgroundTick() {
    if (hotkeyWaiting(form_.handle())) return;
    // Read at every tick: a drag made while clicking runs moves the clicks.
    HWND target = handleFromInt32(readInteger(form_.text(pickedHandleBox)));
    const std::int32_t x = readInteger(form_.text(pickedXBox));
    const std::int32_t y = readInteger(form_.text(pickedYBox));
    postMouseClick(target, x, y);
}

void ClickerPanel::onForegroundTick() {
    if (hotkeyWaiting(form_.handle())) return;
    injectMouseClick(MouseButton::Left, ClickAction::Click);
}

void ClickerPanel::tellKeyHeld(std::string_view key) {
    form_.setText(hotkeyHint, std::string(key) + "已被其他程序占用");
}

void ClickerPanel::showSpeed() {
    const std::string speed = "当前速度：" + std::to_string(form_.sliderPosition(speedSlider)) + "毫秒/次";
    form_.setText(speedLabel, speed);
    // The speed label, redrawn alone, would cover the pick line that lies in
    // its lower half: the line is drawn again after it.
    form_.setText(pickedLine, form_.text(pickedLine));
    // The slider is named after what it sets, with its value.
    form_.setAccessibleName(speedSlider, speed);
}

}  // namespace corvalen
