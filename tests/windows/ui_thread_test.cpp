// Work handed to the UI thread: posted from another thread, or after a delay.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "testkit/testkit.h"
#include "toolkit/ui_thread.h"

namespace {

using namespace corvalen;
using namespace testkit;

class UiThreadWork : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(toolkit_.initialise()); }
    Toolkit toolkit_;
};

TEST_F(UiThreadWork, WorkPostedFromAnotherThreadRunsOnThisOneInOrder) {
    std::vector<int> ran;
    std::vector<DWORD> threads;
    std::thread poster([&] {
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(toolkit_.post([&, i] {
                ran.push_back(i);
                threads.push_back(::GetCurrentThreadId());
            }));
    });
    poster.join();
    ASSERT_TRUE(waitUntil([&] { return ran.size() == 3; }, 5s));
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    for (DWORD t : threads) EXPECT_EQ(t, ::GetCurrentThreadId());
}

TEST_F(UiThreadWork, DelayedWorkRunsOnceAfterItsDelay) {
    int ran = 0;
    const auto posted = testkit::Clock::now();
    ASSERT_TRUE(toolkit_.postAfter(1000, [&] { ++ran; }));
    // Not at once: the messages already there run without it (unless a busy
    // machine held this thread past the delay meanwhile).
    processPendingEvents();
    EXPECT_TRUE(ran == 0 || testkit::Clock::now() - posted >= 1000ms) << ran;
    ASSERT_TRUE(waitUntil([&] { return ran > 0; }, 10s));
    // Its timer went with it: more than another period brings nothing.
    pumpFor(1500ms);
    EXPECT_EQ(ran, 1);
}

}  // namespace
