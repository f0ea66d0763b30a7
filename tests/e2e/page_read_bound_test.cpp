// The outer bound of a read of the update page (kUpdatePageReadLimit): the
// backstop for a read that overruns its own limits. The page is served at
// once, and the test build holds the read's result back past the bound
// (CORVALEN_HOLD_PAGE_READ), as a read stuck inside WinINet would: the
// program must go on without it at the bound, at start and in the update
// window. Times are taken from the trace's own stamps, the program's clock,
// and held against the bound plus what a busy machine adds.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "config/settings.h"
#include "config/trace.h"
#include "testkit/update_road_kit.h"
#include "update/update_messages.h"
#include "update/update_policy.h"

namespace {

using namespace testkit;

// Longer than the bound by far: only the bound can end the wait in time.
constexpr auto kHeld = 40s;
// What a busy machine adds between the bound's end and its lines.
constexpr auto kMargin = 5s;

// That the line holding `text` came after the bound began, within the bound
// and the margin, and not before the bound.
::testing::AssertionResult atTheBound(const std::string& trace, std::string_view read, std::string_view text) {
    const auto begun = tracedAt(trace, std::string(corvalen::kPageReadBoundTrace) + std::string(read));
    const auto came = tracedAt(trace, text);
    if (!begun || !came) return ::testing::AssertionFailure() << "no line [" << text << "] after the read began";
    const long long after = *came - *begun;
    const long long bound = corvalen::kUpdatePageReadLimit.count();
    if (after < bound || after > bound + std::chrono::milliseconds(kMargin).count())
        return ::testing::AssertionFailure() << "[" << text << "] " << after << " ms after the read began, the bound "
                                             << bound << " ms";
    return ::testing::AssertionSuccess() << after << " ms";
}

class PageReadBound : public SignedUpdateTest {
protected:
    static void SetUpTestSuite() { startServers(corvalen::settings::updateSignerName); }
    static void TearDownTestSuite() { stopServers(); }

    static UpdateRun startHolding(const ProgramFolder& folder, std::string_view read) {
        return start(folder, {L"CORVALEN_HOLD_PAGE_READ=" + widenUtf8(std::string(read)),
                              L"CORVALEN_HOLD_PAGE_READ_SECONDS=" + std::to_wstring(kHeld.count())});
    }
};

TEST_F(PageReadBound, AtStartTheMainWindowGoesOnAtTheBoundWithoutAQuestion) {
    ProgramFolder folder;
    ASSERT_TRUE(pageServer_->setPage(kUpdatePagePath, askedUpdatePage(fast("signed.exe"), "corvalen_new.exe")));
    UpdateRun run = startHolding(folder, "start");
    ASSERT_TRUE(waitUntil([&] { return run.traced(corvalen::kStartupCheckOverTrace); },
                          corvalen::kUpdatePageReadLimit + kUpdatePatience))
        << readFile(run.trace);
    const std::string trace = readFile(run.trace);
    ASSERT_TRUE(run.traced(corvalen::kPageReadHeldTrace)) << "the read was not held back\n" << trace;
    EXPECT_TRUE(atTheBound(trace, "start", corvalen::kPageReadNotInTimeTrace)) << trace;
    EXPECT_TRUE(atTheBound(trace, "start", corvalen::kStartupCheckOverTrace)) << trace;
    // The section came too late to be asked about: the window is the user's.
    EXPECT_EQ(findMessageBox(run.program.id(), fromGbk(corvalen::kUpdateAskTitle), 0ms), nullptr);
    EXPECT_NE(run.mainWindow(), nullptr) << utf8(titlesOf(run.program.id()));
}

TEST_F(PageReadBound, InTheUpdateWindowTheStartUpReadServesAtTheBound) {
    ProgramFolder folder;
    serve(fast("signed.exe"), "corvalen_new.exe");
    UpdateRun run = startHolding(folder, "window");
    ASSERT_TRUE(run.waitForWindow()) << readFile(run.trace);
    ASSERT_TRUE(waitUntil([&] { return run.traced(corvalen::kReadDownloadSettingsTrace); },
                          corvalen::kUpdatePageReadLimit + kUpdatePatience))
        << readFile(run.trace);
    const std::string trace = readFile(run.trace);
    ASSERT_TRUE(run.traced(corvalen::kPageReadHeldTrace)) << "the read was not held back\n" << trace;
    EXPECT_TRUE(atTheBound(trace, "window", corvalen::kPageReadNotInTimeTrace)) << trace;
    EXPECT_TRUE(atTheBound(trace, "window", corvalen::kFromStartupReadTrace)) << trace;
    // And the update goes on with those settings, to the new program's start.
    EXPECT_EQ(run.program.waitForExit(kUpdatePatience), std::optional<DWORD>(0)) << readFile(run.trace);
    EXPECT_TRUE(waitUntil([&] { return folder.has(L"corvalen_new.exe.started"); }, 10s)) << readFile(run.trace);
}

}  // namespace
