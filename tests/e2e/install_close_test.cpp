// Ending the program while its update's install job runs (the update window
// closed). Before the job has passed its checks it is stopped: nothing is
// checked further, installed or started, and the downloaded file goes. After
// the checks the end waits for the job, within its bound, so that the new
// version takes its name and starts; a job still held when the bound is over
// is waited for no longer. The test build holds the job before the step named
// in CORVALEN_PAUSE_INSTALL_STEP (for CORVALEN_PAUSE_INSTALL_SECONDS), and the
// window is closed there.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "config/settings.h"
#include "config/trace.h"
#include "testkit/testkit.h"
#include "testkit/update_road_kit.h"
#include "update/install_job.h"

namespace {

using namespace testkit;

class InstallClose : public SignedUpdateTest {
protected:
    static void SetUpTestSuite() { startServers(corvalen::settings::updateSignerName); }
    static void TearDownTestSuite() { stopServers(); }
};

TEST_F(InstallClose, EndingWhileTheJobChecksStopsItAndAfterTheChecksWaitsForTheNewVersionWithinItsBound) {
    using corvalen::kInstallWait;
    // Held past the bound: the exit's wait ends at the bound, long before the job would.
    constexpr std::chrono::seconds kPastTheBound = std::chrono::duration_cast<std::chrono::seconds>(kInstallWait) + 35s;
    const struct {
        const char* what;
        const char* step;  // where the job is held when the window closes
        std::chrono::seconds held;
        bool installed;
    } rows[] = {{"held in its check", "check", 5s, false},
                {"held after its checks", "install", 5s, true},
                {"held after its checks past the exit's bound", "install", kPastTheBound, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ProgramFolder folder;
        serve(fast("signed.exe"), "corvalen_new.exe");
        UpdateRun run = start(folder, {L"CORVALEN_PAUSE_INSTALL_STEP=" + widenUtf8(row.step),
                                       L"CORVALEN_PAUSE_INSTALL_SECONDS=" + std::to_wstring(row.held.count())});
        ASSERT_TRUE(run.waitForWindow());
        ASSERT_TRUE(waitUntil([&] { return run.traced(std::string(corvalen::kInstallPausesTrace) + row.step); },
                              kUpdatePatience))
            << readFile(run.trace);
        run.close();
        // When the exit clean-up began and when the process ended, as seen from here.
        std::optional<Clock::time_point> cleanupAt;
        std::optional<DWORD> code;
        ASSERT_TRUE(waitUntil(
            [&] {
                if (!cleanupAt && run.traced(corvalen::kExitCleanupTrace)) cleanupAt = Clock::now();
                return (code = run.program.waitForExit(0ms)).has_value();
            },
            kPastTheBound + 10s, 5ms))
            << readFile(run.trace);
        const auto endedAt = Clock::now();
        EXPECT_EQ(*code, 0u);
        const std::string trace = readFile(run.trace);
        const std::size_t cleanup = trace.find(corvalen::kExitCleanupTrace);
        ASSERT_NE(cleanup, std::string::npos) << trace;
        ASSERT_TRUE(cleanupAt) << trace;
        const auto waited = endedAt - *cleanupAt;
        const std::size_t started = trace.find(std::string(corvalen::kRunProgramTrace) + "1");
        if (row.held > kInstallWait) {
            // Past its checks, so waited for, but only as long as the bound:
            // the job, still held, never got to the moves.
            EXPECT_NE(trace.find(corvalen::kCheckUpdateFileTrace), std::string::npos) << trace;
            EXPECT_GE(waited, kInstallWait - 1s);
            EXPECT_LT(waited, kInstallWait + 10s);
            EXPECT_EQ(started, std::string::npos) << trace;
            EXPECT_FALSE(folder.has(L"corvalen_new.exe"));
            EXPECT_FALSE(folder.has(L"corvalen_new.exe.started"));
        } else if (row.installed) {
            // The end waited: the new version started after the clean-up began.
            EXPECT_NE(started, std::string::npos) << trace;
            EXPECT_GT(started, cleanup) << trace;
            EXPECT_TRUE(waitUntil([&] { return folder.has(L"corvalen_new.exe.started"); }, 10s));
            EXPECT_EQ(folder.sha(L"corvalen_new.exe"), payloadSha("signed.exe"));
        } else {
            // The end did not wait for the job: it never got to its check.
            EXPECT_EQ(trace.find(corvalen::kCheckUpdateFileTrace), std::string::npos) << trace;
            EXPECT_EQ(started, std::string::npos) << trace;
            EXPECT_TRUE(waitUntil([&] { return folder.entries() == std::set<std::wstring>{L"corvalen_test.exe"}; }, 10s))
                << "the downloaded file stays";
            EXPECT_FALSE(folder.has(L"corvalen_new.exe.started"));
        }
    }
}

}  // namespace
