// The precise timers' tick source: ticks carry their timer and generation,
// at most one waits in the queue however long the UI thread is busy, and
// none comes after the source is gone.
#include "toolkit/tick_source.h"

#include <gtest/gtest.h>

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
    ASSERT_TRUE(tickArrives(ticks));
}

TEST_F(TickSourceTest, WhileTheUiThreadIsBusyOneTickWaitsAndTheRestAreDropped) {
    const int periods[] = {1, 3, 10};
    for (int period : periods) {
        SCOPED_TRACE(period);
        corvalen::TickSource source(target.get(), kTick, kTimerId, period, kGeneration);
        for (int round = 0; round < 3; ++round) {
            ::Sleep(static_cast<DWORD>(period * 20));  // the UI thread busy with something else
            EXPECT_EQ(takeTicks().size(), 1u);
            EXPECT_TRUE(source.accept(kGeneration));
        }
        std::vector<MSG> ticks;
        EXPECT_TRUE(tickArrives(ticks));
    }
}

TEST_F(TickSourceTest, NoTickComesAfterTheSourceIsGone) {
    {
        corvalen::TickSource source(target.get(), kTick, kTimerId, 1, kGeneration);
        std::vector<MSG> ticks;
        ASSERT_TRUE(tickArrives(ticks));
        source.accept(kGeneration);
    }
    takeTicks();
    ::Sleep(50);
    EXPECT_TRUE(takeTicks().empty());
}

}  // namespace
