// The paced wait: how long it lasts, and that the thread's events keep
// running inside it.
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "testkit/testkit.h"
#include "winsvc/paced_wait.h"

using namespace corvalen;
using namespace std::chrono_literals;
using testkit::Clock;

namespace {

// Times pacedWait against the clock, then runs it on a thread that owns a window, to see that the
// thread's messages are dispatched meanwhile. EventWindow counts timer ticks and posted messages
// as inside or outside the wait, going by a flag that a test sets around the call. Its first tick
// can run a callback, through which tests start a nested wait or post a quit. Window and wait must
// belong to one thread, as a thread retrieves messages only for its own windows.
std::chrono::milliseconds elapsedSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

struct DurationCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    std::int32_t amount;
    // Empty selects the call with one argument, which tests the default unit.
    std::optional<std::int32_t> unit;
    std::chrono::milliseconds asked;
};

class PacedWaitDuration : public testing::TestWithParam<DurationCase> {};

TEST_P(PacedWaitDuration, LastsTheTimeAsked) {
    const DurationCase& c = GetParam();
    const auto start = Clock::now();
    if (c.unit)
        pacedWait(c.amount, *c.unit);
    else
        pacedWait(c.amount);
    const auto took = elapsedSince(start);
    EXPECT_GE(took, c.asked - 20ms);
    // Not far past it: a unit taken wrongly is a thousand times off; a busy
    // machine adds its second or two.
    EXPECT_LT(took, 2 * c.asked + 2s);
}

// The unit code is itself the factor in milliseconds: 5 of unit 7 last 35 ms. A negative amount
// counts as no wait.
INSTANTIATE_TEST_SUITE_P(Cases, PacedWaitDuration,
                         testing::Values(DurationCase{"HalfASecondUnitOmitted", 500, std::nullopt, 500ms},
                                         DurationCase{"TwoSeconds", 2, WaitUnit::Seconds, 2000ms},
                                         DurationCase{"UnitCodeIsItsOwnMilliseconds", 5, 7, 35ms},
                                         DurationCase{"Zero", 0, WaitUnit::Seconds, 0ms},
                                         DurationCase{"Negative", -3, WaitUnit::Milliseconds, 0ms}),
                         [](const testing::TestParamInfo<DurationCase>& i) { return i.param.name; });

// A window of the test's own thread that notes when its events were handled.
class EventWindow {
public:
    static constexpr UINT kPosted = WM_APP + 7;

    // The window keeps this object's address, so the object must stay where it was built. The
    // class stays registered after the first test; later registrations fail, and the window is
    // then made from the existing class.
    EventWindow() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = proc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"CorvalenPacedWaitTest";
        ::RegisterClassW(&wc);
        window_ = ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance,
                                    nullptr);
        ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~EventWindow() { ::DestroyWindow(window_); }
    HWND handle() const { return window_; }

    // Needs no lock: the window procedure runs on the test's own thread, inside the wait.
    bool waiting = false;
    int ticksInWait = 0, ticksOutside = 0;
    int postedInWait = 0, postedOutside = 0;
    std::function<void()> onFirstTick;

private:
    static LRESULT CALLBACK proc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
        // Null for messages sent while the window is being created, before the address is stored;
        // those go to DefWindowProcW.
        auto* self = reinterpret_cast<EventWindow*>(::GetWindowLongPtrW(w, GWLP_USERDATA));
        if (self && message == WM_TIMER) {
            ++(self->waiting ? self->ticksInWait : self->ticksOutside);
            // Emptied before it is called: a nested wait inside the callback dispatches further
            // ticks, which would otherwise start it again.
            if (self->onFirstTick) std::exchange(self->onFirstTick, nullptr)();
            return 0;
        }
        if (self && message == kPosted) {
            ++(self->waiting ? self->postedInWait : self->postedOutside);
            return 0;
        }
        return ::DefWindowProcW(w, message, wParam, lParam);
    }
    HWND window_ = nullptr;
};

TEST(PacedWaitEvents, TimerTicksAndPostedMessagesAreHandledInsideTheWait) {
    EventWindow events;
    ::SetTimer(events.handle(), 1, 50, nullptr);
    std::thread poster([w = events.handle()] {
        std::this_thread::sleep_for(100ms);
        ::PostMessageW(w, EventWindow::kPosted, 0, 0);
    });
    // Long enough that the poster's message and two ticks come within it on
    // a busy machine too.
    events.waiting = true;
    pacedWait(2000);
    events.waiting = false;
    ::KillTimer(events.handle(), 1);
    poster.join();

    EXPECT_GE(events.ticksInWait, 2);
    EXPECT_EQ(events.postedInWait, 1);
    EXPECT_EQ(events.postedOutside, 0);
}

TEST(PacedWaitEvents, AHandlerMayWaitAgainInsideTheWait) {
    EventWindow events;
    std::optional<std::chrono::milliseconds> innerEnded;
    const auto start = Clock::now();
    events.onFirstTick = [&] {
        pacedWait(300);
        innerEnded = elapsedSince(start);
    };
    ::SetTimer(events.handle(), 1, 50, nullptr);
    events.waiting = true;
    pacedWait(200);
    events.waiting = false;
    const auto outerEnded = elapsedSince(start);
    ::KillTimer(events.handle(), 1);

    // The nested wait runs to its end before the outer one resumes, even
    // though the outer one's time is up first.
    ASSERT_TRUE(innerEnded.has_value());
    // The first tick comes at about 50 ms and the nested wait adds 300, so about 350 less some
    // tolerance.
    EXPECT_GE(*innerEnded, 330ms);
    EXPECT_GE(outerEnded, *innerEnded);
}


TEST(PacedWaitEvents, AQuitEndsTheWaitAndIsLeftForTheLoop) {
    EventWindow events;
    events.onFirstTick = [] { ::PostQuitMessage(7); };
    ::SetTimer(events.handle(), 1, 50, nullptr);
    const auto start = Clock::now();
    pacedWait(20000);
    const auto took = elapsedSince(start);
    ::KillTimer(events.handle(), 1);

    // Well before its time: the program is ending, and its loop must see the quit.
    EXPECT_LT(took, 10000ms);
    MSG quit{};
    // Taking the quit out also keeps it from ending the waits of later tests on this thread.
    ASSERT_TRUE(::PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(quit.wParam, 7u);
}

TEST(PacedWaitEvents, AMessageLookedAtBeforeTheWaitIsHandledInsideIt) {
    EventWindow events;
    ::PostMessageW(events.handle(), EventWindow::kPosted, 0, 0);
    // Seen and left in the queue, as a peek elsewhere leaves it.
    MSG seen{};
    // The peek marks the message as seen, so a wait that wakes only for new input would sleep on
    // with it still in the queue.
    ASSERT_TRUE(::PeekMessageW(&seen, nullptr, 0, 0, PM_NOREMOVE));
    events.waiting = true;
    pacedWait(300);
    events.waiting = false;
    EXPECT_EQ(events.postedInWait, 1);
    EXPECT_EQ(events.postedOutside, 0);
}

}  // namespace
