#include "automation/clicker_panel.h"

#include <string>

#include "resources/resource_ids.h"
#include "toolkit/number_reading_rule.h"
#include "toolkit/toolkit.h"
#include "winsvc/mouse_injector.h"
#include "winsvc/window_queries.h"

namespace corvalen {

namespace {
constexpr char kCrosshairBox[] = "图片框_捕获鼠标";
constexpr char kModeBox[] = "选择框1";
constexpr char kSlider[] = "滑块条1";
constexpr char kSpeedLabel[] = "标签2";
constexpr char kBackgroundTimer[] = "时钟1";
constexpr char kForegroundTimer[] = "时钟2";
// The pick. The box named _Y holds the horizontal coordinate and the one
// named _X the vertical one, on writing and on reading alike.
constexpr char kHandleBox[] = "编辑框_窗口句柄";
constexpr char kTitleBox[] = "编辑框_窗口标题";
constexpr char kPointXBox[] = "编辑框_Y";
constexpr char kPointYBox[] = "编辑框_X";

HCURSOR loadCursor(HINSTANCE instance, int id) noexcept {
    // Shared: the picture box loaded the same crosshair, and a shared cursor
    // is the system's to free.
    return static_cast<HCURSOR>(::LoadImageW(instance, MAKEINTRESOURCEW(id), IMAGE_CURSOR, 32, 32, LR_SHARED));
}

}  // namespace

void ClickerPanel::setUp() {
    HINSTANCE instance = form_.toolkit().instance();
    hand_ = loadCursor(instance, IDC_HAND_POINTER);
    crosshair_ = loadCursor(instance, IDC_CROSSHAIR);
    showSpeed();
    form_.setEnabled(kCrosshairBox, false);
    form_.setPointer(kCrosshairBox, hand_);
}

void ClickerPanel::onModePoll() {
    const bool background = form_.checked(kModeBox);
    form_.setEnabled(kCrosshairBox, background);
    // Written only when it differs: the poll runs a hundred times a second,
    // and every caption written is a repaint.
    const char* caption = background ? "关闭后台" : "开启后台";
    if (form_.text(kModeBox) != caption) form_.setText(kModeBox, caption);
}

void ClickerPanel::onDragBegin() {
    captureActive_ = 1;
    // From here the crosshair is drawn at the mouse rather than in the box.
    form_.setPointer(kCrosshairBox, crosshair_);
    form_.setPicture(kCrosshairBox, nullptr);
    processPendingEvents();
    // Every move and the release reach the box wherever the mouse goes.
    ::SetCapture(form_.control(kCrosshairBox));
}

void ClickerPanel::onDragMove() {
    if (captureActive_ != 1) return;
    const Point cursor = cursorPosition();
    pickedWindow_ = ::WindowFromPoint(POINT{cursor.x, cursor.y});
    processPendingEvents();
    form_.setText(kHandleBox, handleText(pickedWindow_));
    form_.setText(kTitleBox, windowTitle(pickedWindow_));
    // Asked again: the messages handled above may have let the cursor move,
    // and the pick must be where the cursor is now. The point is the one the
    // window under it reads from a posted click, in its own pixels.
    const Point cursorNow = cursorPosition();
    const Point p = clientPointOf(::WindowFromPoint(POINT{cursorNow.x, cursorNow.y}), cursorNow);
    form_.setText(kPointXBox, std::to_string(p.x));
    form_.setText(kPointYBox, std::to_string(p.y));
}

void ClickerPanel::onDragEnd() {
    if (captureActive_ != 1) return;
    ::ReleaseCapture();
    captureActive_ = 0;
    form_.setPointer(kCrosshairBox, hand_);
    form_.setPicture(kCrosshairBox, crosshair_);
}

void ClickerPanel::onSliderMoved() { showSpeed(); }

// The mode is the check box's at this moment; setting a timer to the period
// it already has leaves it running undisturbed.
void ClickerPanel::onStartClicking() {
    const int period = form_.sliderPosition(kSlider);
    if (form_.checked(kModeBox)) {
        form_.setTimerPeriod(kBackgroundTimer, period);
        form_.setTimerPeriod(kForegroundTimer, 0);
    } else {
        form_.setTimerPeriod(kForegroundTimer, period);
        form_.setTimerPeriod(kBackgroundTimer, 0);
    }
}

void ClickerPanel::onStopClicking() {
    form_.setTimerPeriod(kBackgroundTimer, 0);
    form_.setTimerPeriod(kForegroundTimer, 0);
}

void ClickerPanel::onBackgroundTick() {
    // Read at every tick: a drag made while clicking runs moves the clicks.
    const HWND target = handleFromInt32(readInteger(form_.text(kHandleBox)));
    const std::int32_t x = readInteger(form_.text(kPointXBox));
    const std::int32_t y = readInteger(form_.text(kPointYBox));
    postMouseClick(target, x, y);
}

void ClickerPanel::onForegroundTick() { injectMouseClick(MouseButton::Left, ClickAction::Click); }

void ClickerPanel::showSpeed() {
    form_.setText(kSpeedLabel, "当前速度：" + std::to_string(form_.sliderPosition(kSlider)) + "毫秒/次");
}

}  // namespace corvalen
