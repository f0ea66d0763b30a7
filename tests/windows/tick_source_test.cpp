// The precise timers' tick source: ticks carry their timer and generation,
// at most one waits in the queue however long the UI thread is busy and it
// stands for the ticks missed meanwhile, and none comes after the source is gone.
#include "toolkit/tick_source.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "testkit/testkit.h"

namespace {

using namespace testkit;

constexpr UINT kTick = WM_APP + 9;
constexpr WPARAM kTimerId = 7;
constexpr unsigned kGeneration = 42;

class TickSourceTest : public ::testing::Test {
protected:
    // Takes the ticks waiting in this thread's queue.
    std::vector<MSG> takeTicks() {
        std::vector<MSG> ticks;
        MSG msg;
        while (::PeekMessageW(&msg, target.get(), kTick, kTick, PM_REMOVE)) ticks.push_back(msg);
        return ticks;
    }
    // Until a tick comes or time runs out. Not waitUntil: its message pump
    // would dispatch the very ticks looked for.
    bool tickArrives(std::vector<MSG>& into) {
        const auto end = Clock::now() + 5s;
        while ((into = takeTicks()).empty()) {
            if (Clock::now() >= end) return false;
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_POSTMESSAGE);
        }
        return true;
    }

    corvalen::WindowHandle target{::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                                    ::GetModuleHandleW(nullptr), nullptr)};
};

TEST_F(TickSourceTest, ATickNamesItsTimerAndGenerationAndOnlyItsOwnIsAccepted) {
    corvalen::TickSource source(target.get(), kTick, kTimerId, 5, kGeneration);
    std::vector<MSG> ticks;
    ASSERT_TRUE(tickArrives(ticks));
    EXPECT_EQ(ticks.front().wParam, kTimerId);
    EXPECT_EQ(ticks.front().lParam, static_cast<LPARAM>(kGeneration));
    EXPECT_FALSE(source.accept(kGeneration - 1));
    EXPECT_TRUE(source.accept(kGeneration));
    source.ran();
    ASSERT_TRUE(tickArrives(ticks));
}

TEST_F(TickSourceTest, WhileTheUiThreadIsBusyOneTickWaitsAndStandsForTheMissedOnes) {
    struct Case {
        int period, busyMs;
    };
    const Case cases[] = {
        {1, 20},    // 20 steps missed, all made up
        {3, 60},
        {10, 200},  // 20 steps, made up only as far as 100 ms of them
        {1, 300},   // a long stall makes up 100 ms, not a burst of 300
        {500, 1200},  // a slow timer runs a tick late, never two at once
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.period);
        const int most = std::max(1, corvalen::TickSource::kMostOwedMs / c.period);
        corvalen::TickSource source(target.get(), kTick, kTimerId, c.period, kGeneration);
        for (int round = 0; round < 3; ++round) {
            std::vector<MSG> first;
            ASSERT_TRUE(tickArrives(first));  // the wait below starts just after a step
            source.accept(kGeneration);
            source.ran();
            const auto busyFrom = Clock::now();
            ::Sleep(static_cast<DWORD>(c.busyMs));  // the UI thread busy with something else
            // One tick waits, however many steps passed (on a busy machine
            // the source's own thread may not have run yet: it is waited for).
            std::vector<MSG> waiting;
            ASSERT_TRUE(tickArrives(waiting));
            EXPECT_EQ(waiting.size(), 1u);
            const int ticks = source.accept(kGeneration);
            source.ran();
            // The steps that passed, as this thread's clock saw them (a
            // loaded machine sleeps longer than asked).
            const auto steps = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - busyFrom).count() /
                               c.period;
            EXPECT_GE(ticks, std::min<long long>(most, steps * 3 / 4));
            EXPECT_LE(ticks, std::min<long long>(most, steps + 2));
        }
        std::vector<MSG> ticks;
        EXPECT_TRUE(tickArrives(ticks));
    }
}

// The window timers, paint and input come only when no posted message waits:
// while the UI thread runs its ticks, the next one is not queued in front of them.
TEST_F(TickSourceTest, NoTickIsQueuedWhileTheTicksRunAndTheNextStandsForTheStepsMeanwhile) {
    corvalen::TickSource source(target.get(), kTick, kTimerId, 1, kGeneration);
    std::vector<MSG> ticks;
    ASSERT_TRUE(tickArrives(ticks));
    ASSERT_GT(source.accept(kGeneration), 0);
    const auto runFrom = Clock::now();
    ::Sleep(30);  // the ticks running
    EXPECT_TRUE(takeTicks().empty());
    const auto steps = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - runFrom).count();
    source.ran();
    ASSERT_TRUE(tickArrives(ticks));
    EXPECT_EQ(ticks.size(), 1u);
    EXPECT_GE(source.accept(kGeneration), std::min<long long>(corvalen::TickSource::kMostOwedMs, steps * 3 / 4));
}

TEST_F(TickSourceTest, NoTickComesAfterTheSourceIsGone) {
    {
        corvalen::TickSource source(target.get(), kTick, kTimerId, 1, kGeneration);
        std::vector<MSG> ticks;
        ASSERT_TRUE(tickArrives(ticks));
        source.accept(kGeneration);
        source.ran();
    }
    takeTicks();
    ::Sleep(50);
    EXPECT_TRUE(takeTicks().empty());
}

}  // namespace
