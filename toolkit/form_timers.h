#pragma once
// A form's timers, each started and stopped by setting its period. An
// ordinary one is a window timer; a precise one ticks from a tick source of
// its own (tick_source.h), whose ticks come as the form's private message.
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/unique_handle.h"

namespace corvalen {

struct TimerRow;
class TickSource;

class FormTimers {
public:
    // `tick` runs for each tick that a timer's row stands for.
    explicit FormTimers(std::function<void(const std::string& timer)> tick);
    FormTimers(const FormTimers&) = delete;
    FormTimers& operator=(const FormTimers&) = delete;
    ~FormTimers();

    // One timer for each row, each started at its row's period.
    void start(HWND window, const std::vector<TimerRow>& rows);
    // Period rules: the same period again changes nothing, another positive
    // period restarts the timer, 0 or a negative period stops it. Nothing
    // when no timer has the name.
    void setPeriod(std::string_view name, int ms);
    // The window's WM_TIMER and its precise ticks.
    void onWindowTimer(WPARAM id);
    void onPreciseTick(WPARAM id, LPARAM generation);
    // The window is going: every timer stops while it is still there.
    void stopAll() noexcept;

private:
    struct Timer {
        const TimerRow* row;
        UINT_PTR id;
        int period = 0;
        unsigned generation = 0;  // tells a stale precise tick from a current one
        WindowTimer windowTimer;
        std::unique_ptr<TickSource> ticks;
    };

    std::function<void(const std::string&)> tick_;
    HWND window_ = nullptr;
    std::vector<Timer> timers_;
};

}  // namespace corvalen
