// Ending the program while its update's install job runs (the update window
// closed). Before the job has passed its checks it is stopped: nothing is
// checked further, installed or started, and the downloaded file goes. After
// the checks the end waits for the job, within its bound, so that the new
// version takes its name and starts. The test build holds the job before the
// step named in CORVALEN_PAUSE_INSTALL_STEP, and the window is closed there.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "config/settings.h"
#include "config/trace.h"
#include "testkit/testkit.h"
#include "testkit/update_road_kit.h"

namespace {

using namespace testkit;

class InstallClose : public SignedUpdateTest {
protected:
    static void SetUpTestSuite() { startServers(corvalen::settings::updateSignerName); }
    static void TearDownTestSuite() { stopServers(); }
};

TEST_F(InstallClose, EndingWhileTheJobChecksStopsItAndAfterTheChecksWaitsForTheNewVersion) {
    const struct {
        const char* step;  // where the job is held when the window closes
        bool installed;
    } rows[] = {{"check", false}, {"install", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.step);
        ProgramFolder folder;
        serve(fast("signed.exe"), "corvalen_new.exe");
        UpdateRun run = start(folder, {L"CORVALEN_PAUSE_INSTALL_STEP=" + widenUtf8(row.step)});
        ASSERT_TRUE(run.waitForWindow());
        ASSERT_TRUE(waitUntil([&] { return run.traced(std::string(corvalen::kInstallPausesTrace) + row.step); },
                              kUpdatePatience))
            << readFile(run.trace);
        run.close();
        const std::optional<DWORD> code = run.program.waitForExit(40s);
        ASSERT_TRUE(code.has_value()) << readFile(run.trace);
        EXPECT_EQ(*code, 0u);
        const std::string trace = readFile(run.trace);
        const std::size_t cleanup = trace.find(corvalen::kExitCleanupTrace);
        ASSERT_NE(cleanup, std::string::npos) << trace;
        const std::size_t started = trace.find(std::string(corvalen::kRunProgramTrace) + "1");
        if (row.installed) {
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
