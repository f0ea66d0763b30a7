#include "winsvc/mouse_injector.h"

#include "winsvc/own_click_guard.h"
#include "winsvc/paced_wait.h"
#include "winsvc/window_queries.h"

namespace corvalen {

HWND clickTarget(HWND window) noexcept { return window ? window : ::GetDesktopWindow(); }

void postMouseClick(HWND window, std::optional<std::int32_t> x, std::optional<std::int32_t> y, std::int32_t button,
                    std::int32_t action) {
    HWND target = clickTarget(window);
    // The cursor only for an omitted coordinate: asking for it costs a round
    // trip to the display server under Wine, a millisecond when it is busy.
    // It is put in the target's own pixels, which is what the target reads.
    const Point cursor = x && y ? Point{} : clientPointOf(target, cursorPosition());
    for (const PostedMouseMessage& m : clickSequence(button, action, x.value_or(cursor.x), y.value_or(cursor.y))) {
        // The values are 32-bit words; widen them as MAKELPARAM would, without sign.
        ::PostMessageA(target, m.message, static_cast<WPARAM>(m.wParam), static_cast<LPARAM>(m.lParam));
    }
}

void injectMouseClick(std::int32_t button, std::int32_t action) {
    for (const InjectedStep& step : injectedClickSteps(button, action)) {
        if (step.isDoubleClickPause())
            pacedWait(static_cast<std::int32_t>(::GetDoubleClickTime()), WaitUnit::Milliseconds);
        else
            // Movement 0, 0 without MOUSEEVENTF_MOVE: the event acts where the cursor is.
            ::mouse_event(step.eventFlag, 0, 0, 0, ownClickMark());
    }
}

}  // namespace corvalen
