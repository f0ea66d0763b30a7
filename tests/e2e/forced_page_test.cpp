// Only the maker can force an update: the test build obeys a page's
// 是否强制更新=是 only when a key it pins signed the page's values. Any other
// forced page asks, as a page that asks does, and its update, if the user
// takes it, gives the program back when it fails.
#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "config/settings.h"
#include "config/trace.h"
#include "testkit/servers.h"
#include "testkit/signed_payloads.h"
#include "testkit/testkit.h"
#include "testkit/update_road_kit.h"
#include "update/install_job.h"
#include "update/update_messages.h"

namespace {

using namespace testkit;

const std::wstring kUpdateTitle = fromGbk("在线更新中请稍后");

class ForcedPage : public SignedUpdateTest {
protected:
    static void SetUpTestSuite() { startServers(corvalen::settings::updateSignerName); }
    static void TearDownTestSuite() { stopServers(); }

    static std::string replaced(std::string text, std::string_view from, std::string_view to) {
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
        return text;
    }
    static bool updateWindowOpen(const UpdateRun& run) {
        for (HWND h : topWindowsOf(run.program.id(), false))
            if (textOf(h) == kUpdateTitle) return true;
        return false;
    }
};

TEST_F(ForcedPage, SignedByAPinnedKeyItInstallsWithoutAsking) {
    ProgramFolder folder;
    ASSERT_TRUE(pageServer_->setPage(
        kUpdatePagePath, signedForcedPage(fast("signed.exe"), "corvalen_new.exe", CORVALEN_TEST_NEWER_VERSION)));
    UpdateRun run = start(folder);
    ASSERT_TRUE(run.waitForWindow()) << readFile(run.trace);
    EXPECT_EQ(run.program.waitForExit(kUpdatePatience), std::optional<DWORD>(0)) << readFile(run.trace);
    EXPECT_TRUE(waitUntil([&] { return folder.has(L"corvalen_new.exe.started"); }, 10s)) << readFile(run.trace);
    EXPECT_EQ(folder.sha(L"corvalen_new.exe"), payloadSha("signed.exe"));
    EXPECT_TRUE(run.traced(corvalen::kSignedForcedTrace)) << readFile(run.trace);
    EXPECT_FALSE(run.traced(corvalen::kUnsignedForcedTrace)) << readFile(run.trace);
}

// Each value changed after signing, another key's signature, or none: the
// question comes instead, and "否" leaves the program as it was.
TEST_F(ForcedPage, NotSignedOverTheseValuesByAPinnedKeyItAsks) {
    const std::string newer = CORVALEN_TEST_NEWER_VERSION;
    const std::string good = signedForcedPage(fast("signed.exe"), "corvalen_new.exe", newer);
    const std::string asked = signedPage(payloads_, askedUpdatePage(fast("signed.exe"), "corvalen_new.exe", newer));
    ASSERT_FALSE(asked.empty());
    struct Row {
        const char* what;
        std::string page;
    };
    const Row rows[] = {
        {"unsigned", forcedUpdatePage(fast("signed.exe"), "corvalen_new.exe", newer)},
        {"the address changed after signing", replaced(good, "/signed.exe", "/next.exe")},
        {"the version changed after signing", replaced(good, "程序版本=" + newer, "程序版本=" + newer + ".1")},
        {"forced after an asking page was signed",
         replaced(replaced(asked, "是否强制更新=否", "是否强制更新=是"), "是否提示更新=是", "是否提示更新=否")},
        {"signed by the signer's name on a key not pinned",
         signedPage(payloads_, forcedUpdatePage(fast("signed.exe"), "corvalen_new.exe", newer), "unpinned")},
        {"signed by a certificate nobody vouches for",
         signedPage(payloads_, forcedUpdatePage(fast("signed.exe"), "corvalen_new.exe", newer), "stranger")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_NE(row.page.find("////结束"), std::string::npos);
        ProgramFolder folder;
        const auto before = folder.contents();
        ASSERT_TRUE(pageServer_->setPage(kUpdatePagePath, row.page));
        UpdateRun run = start(folder);
        ASSERT_TRUE(run.answerQuestion(IDNO)) << readFile(run.trace);
        HWND main = run.mainWindow();
        ASSERT_NE(main, nullptr) << readFile(run.trace);
        EXPECT_TRUE(run.traced(corvalen::kUnsignedForcedTrace)) << readFile(run.trace);
        EXPECT_FALSE(updateWindowOpen(run));
        EXPECT_TRUE(run.program.running());
        EXPECT_EQ(folder.contents(), before);
        run.program.terminate();
    }
}

// What anyone on the way could serve to end the program at every start: a
// forced page and a file the maker never signed. The user is asked, takes
// the update, is told it failed, and has the program back; the next start
// is the same, never an exit.
TEST_F(ForcedPage, UnsignedWithAnUnsignedFileItLocksNobodyOut) {
    ProgramFolder folder;
    const auto before = folder.contents();
    ASSERT_TRUE(pageServer_->setPage(kUpdatePagePath, forcedUpdatePage(fast("unsigned.exe"), "corvalen_new.exe")));
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        UpdateRun run = this->start(folder);
        ASSERT_TRUE(run.answerQuestion(IDYES)) << readFile(run.trace);
        std::optional<std::wstring> message = run.failureMessage();
        ASSERT_TRUE(message) << readFile(run.trace);
        EXPECT_EQ(*message, fromGbk(corvalen::endingText(corvalen::UpdateEnding::SignatureNotTrusted)));
        HWND main = run.mainWindow();
        ASSERT_NE(main, nullptr) << readFile(run.trace);
        EXPECT_TRUE(run.program.running());
        EXPECT_FALSE(run.program.waitForExit(2s).has_value());
        EXPECT_EQ(folder.contents(), before);
        run.program.terminate();
    }
}

}  // namespace
