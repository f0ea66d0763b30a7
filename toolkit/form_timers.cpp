/*
 * Runs the named timers of a form and turns their two kinds of message into one tick callback.
 * start() builds the list from the rows and sets each period through setPeriod, which starts,
 * restarts or stops the timer behind it. The window procedure then passes messages in, and
 * stopAll() must run while the window exists.
 */
#include "toolkit/form_timers.h"

#include "toolkit/form.h"
#include "toolkit/form_parts.h"
#include "toolkit/tick_source.h"

namespace corvalen {

FormTimers::FormTimers(std::function<void(const std::string&)> tick) : tick_(std::move(tick)) {}

FormTimers::~FormTimers() = default;

void FormTimers::start(HWND window, const std::vector<TimerRow>& rows) {
    window_ = window;
    timers_.reserve(rows.size());
    // Ids begin at 1, as a window timer needs a nonzero id. Each entry points into rows, so that
    // vector must outlive the timers unchanged.
    for (size_t i = 0; i < rows.size(); ++i) timers_.push_back({&rows[i], i + 1});
    for (const auto& row : rows) setPeriod(row.name, row.period);
}

void FormTimers::setPeriod(std::string_view name, int ms) {
    Timer* t = nullptr;
    for (auto& timer : timers_)
        if (timer.row->name == name) {
            t = &timer;
            break;
        }
    if (!t || !window_) return;
    if (ms < 0) ms = 0;
    if (ms == t->period) return;
    t->period = ms;
    if (t->row->precise) {
        t->ticks.reset();
        if (ms > 0)
            t->ticks = std::make_unique<TickSource>(window_, form_parts::kMsgPreciseTick, static_cast<WPARAM>(t->id),
                                                    ms, ++t->generation);
        return;
    }
    if (ms > 0)
        t->windowTimer.start(window_, t->id, static_cast<UINT>(ms));
    else
        t->windowTimer.reset();
}

void FormTimers::onWindowTimer(WPARAM id) {
    // A WM_TIMER still queued when its timer was stopped finds period 0 and is dropped.
    for (auto& t : timers_)
        if (t.id == id && !t.row->precise && t.period > 0) tick_(t.row->name);
}

void FormTimers::onPreciseTick(WPARAM id, LPARAM generation) {
    for (auto& t : timers_) {
        if (t.id != id || !t.ticks) continue;
        // The ticks that fell due while this thread was busy run now,
        // until a handler stops or restarts the timer.
        const unsigned current = t.generation;
        TickSource* const source = t.ticks.get();
        const int ticks = source->accept(static_cast<unsigned>(generation));
        if (ticks <= 0) continue;
        // A handler may call setPeriod on its own timer. With three ticks due at generation 4, a
        // restart in the second makes it 5: the third is dropped, and the replaced source,
        // compared by address alone, is not told ran().
        for (int i = 0; i < ticks && t.ticks && t.generation == current; ++i) tick_(t.row->name);
        if (t.ticks.get() == source && t.generation == current) source->ran();
    }
}

void FormTimers::stopAll() noexcept {
    for (auto& t : timers_) {
        t.ticks.reset();
        t.windowTimer.reset();
        t.period = 0;
    }
}

}  // namespace corvalen
