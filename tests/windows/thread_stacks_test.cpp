// The test kit's look at a stuck program: the stack of each of its threads,
// taken without ending it.
#include <gtest/gtest.h>

#include "testkit/main_window_driver.h"
#include "testkit/testkit.h"

namespace {

using namespace testkit;

TEST(ThreadStacks, EachThreadOfARunningProgramIsShownAndTheProgramRunsOn) {
    TESTKIT_NEEDS_WINE();
    Program program = startTestBuild();
    ASSERT_TRUE(static_cast<bool>(MainWindowDriver::find(program.id())));

    // Its UI thread runs in the program's own code (its entry and message
    // loop) under whatever it does; but winedbg stops at a call back from
    // the system (a control painting, on a busy machine still at the start),
    // so the stacks are taken again until they reach down to it.
    std::string stacks;
    EXPECT_TRUE(waitUntil(
        [&] {
            stacks = threadStacks(program.id());
            return stacks.find("in corvalen_test") != std::string::npos;
        },
        60s, 500ms))
        << stacks;
    EXPECT_NE(stacks.find("Backtrace:"), std::string::npos) << stacks;
    // Let go, not ended: its window still answers.
    EXPECT_TRUE(program.running());
    EXPECT_TRUE(static_cast<bool>(MainWindowDriver::find(program.id(), 5s)));
}

TEST(ThreadStacks, AProgramThatHasEndedIsReportedWithItsExitCode) {
    TESTKIT_NEEDS_WINE();
    Program program = startTestBuild();
    ASSERT_TRUE(static_cast<bool>(MainWindowDriver::find(program.id())));
    program.terminate();  // ends it with 99, the handle still held

    testing::internal::CaptureStderr();
    dumpThreadStacks(program.id());
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("has already ended, exit code 0x63"), std::string::npos) << said;
    EXPECT_EQ(said.find("winedbg"), std::string::npos) << said;
}

}  // namespace
