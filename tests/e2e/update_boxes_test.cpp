// The start-up check's question and the update window meet the user's own
// doings: the page arrives while the close question is open or while the
// window is hidden in the tray, and the user closes the window of an update
// they asked for. One box at a time, each answered by the user, and the
// program stays theirs.
#include <windows.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "automation/main_form.h"
#include "config/settings.h"
#include "config/trace.h"
#include "testkit/servers.h"
#include "testkit/testkit.h"
#include "testkit/update_road_kit.h"
#include "toolkit/tray_icon.h"
#include "update/update_messages.h"

using namespace testkit;

namespace {

const std::wstring kMainTitle = fromGbk(corvalen::mainWindowTitle);
const std::wstring kCloseTitle = fromGbk("选择否将最小化托盘！");
const std::wstring kAskTitle = fromGbk(corvalen::kUpdateAskTitle);
const std::wstring kUpdateTitle = fromGbk("在线更新中请稍后");
constexpr auto kPatience = 30s;

// The message boxes of the process on screen.
std::vector<HWND> boxesOf(DWORD pid) {
    std::vector<HWND> boxes;
    for (HWND h : topWindowsOf(pid, true)) {
        wchar_t cls[16] = {};
        ::GetClassNameW(h, cls, 16);
        if (std::wstring_view(cls) == L"#32770") boxes.push_back(h);
    }
    return boxes;
}

HWND titled(DWORD pid, std::wstring_view title) {
    for (HWND h : topWindowsOf(pid, true))
        if (textOf(h) == title) return h;
    return nullptr;
}

// The forced rows need a page the maker signed: a forced page without the
// signature only asks.
class UpdateBoxes : public SignedUpdateTest {
protected:
    static void SetUpTestSuite() { startServers(corvalen::settings::updateSignerName); }
    static void TearDownTestSuite() { stopServers(); }

    // The page, answered a while after it is asked for: the check asks once
    // the main window is set up, so a close posted as soon as the window
    // shows has its question open by the time the page comes.
    static void serve(const std::string& page) {
        ASSERT_TRUE(pageServer_->setPage(kUpdatePagePath, page, "delay=2"));
    }
    static std::string askPage() { return askedUpdatePage(pageServer_->address("/new.exe"), "corvalen_new.exe"); }
    static std::string forcedPage() { return signedForcedPage(pageServer_->address("/new.exe"), "corvalen_new.exe"); }

    // Started from a folder of its own; the main window found as soon as it shows.
    struct Run {
        ProgramFolder folder;
        UpdateRun run;
        HWND main = nullptr;
        explicit Run(int port) : run(folder, port, pinning()) { main = findWindow(run.program.id(), kMainTitle, kPatience); }
        DWORD pid() const { return run.program.id(); }
        HWND closeQuestion() const {
            ::PostMessageW(main, WM_CLOSE, 0, 0);
            return findMessageBox(pid(), kCloseTitle, 10s);
        }
        bool waitTraced(std::string_view line) const {
            return waitUntil([&] { return run.traced(line); }, kPatience);
        }
    };

};

// The page comes while the user reads the close question: nothing opens
// over it (the update question would sit on the same spot with the same
// buttons, and "是" meant for exiting would start an update). After "否" the
// window is in the tray and the question waits for it; after "是" the
// program ends and no update comes; a forced update goes on after "否".
TEST_F(UpdateBoxes, ThePageArrivingWhileTheCloseQuestionIsOpenWaitsForItsAnswer) {
    const struct {
        const char* what;
        bool forced;
        int answer;
    } rows[] = {{"asked, 否", false, IDNO}, {"asked, 是", false, IDYES}, {"forced, 否", true, IDNO}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        serve(row.forced ? forcedPage() : askPage());
        Run r(pageServer_->port());
        ASSERT_NE(r.main, nullptr);
        HWND question = r.closeQuestion();
        ASSERT_NE(question, nullptr);
        // The page has come and waits, or a second box is up.
        ASSERT_TRUE(waitUntil(
            [&] { return r.run.traced(corvalen::kUpdateWaitsForBoxTrace) || boxesOf(r.pid()).size() > 1; }, kPatience))
            << readFile(r.run.trace);
        EXPECT_EQ(boxesOf(r.pid()), std::vector<HWND>{question}) << utf8(titlesOf(r.pid()));
        EXPECT_EQ(titled(r.pid(), kUpdateTitle), nullptr);
        pressDialogButton(question, row.answer);

        if (row.answer == IDYES) {
            EXPECT_EQ(r.run.program.waitForExit(kPatience), std::optional<DWORD>(0));
            EXPECT_FALSE(r.run.traced(corvalen::kReadDownloadSettingsTrace)) << readFile(r.run.trace);
            continue;
        }
        if (row.forced) {
            EXPECT_TRUE(waitUntil([&] { return titled(r.pid(), kUpdateTitle) != nullptr; }, kPatience))
                << readFile(r.run.trace);
            continue;
        }
        // In the tray now: the question waits until the window comes back.
        ASSERT_TRUE(r.waitTraced(corvalen::kQuestionWaitsForWindowTrace)) << readFile(r.run.trace);
        EXPECT_FALSE(::IsWindowVisible(r.main));
        EXPECT_TRUE(boxesOf(r.pid()).empty()) << utf8(titlesOf(r.pid()));
        ::PostMessageW(r.main, corvalen::kTrayCallbackMessage, 1, WM_LBUTTONDBLCLK);
        HWND ask = findMessageBox(r.pid(), kAskTitle, kPatience);
        ASSERT_NE(ask, nullptr) << readFile(r.run.trace);
        EXPECT_TRUE(::IsWindowVisible(r.main)) << "asked over the shown window";
        EXPECT_EQ(boxesOf(r.pid()).size(), 1u);
        pressDialogButton(ask, IDNO);
        EXPECT_TRUE(r.waitTraced(corvalen::kStartupCheckOverTrace));
        EXPECT_TRUE(::IsWindowVisible(r.main));
        EXPECT_TRUE(r.run.program.running());
    }
}

// The user put the window in the tray before the page came: no question
// pops up over a hidden window; it comes when the icon brings the window back.
TEST_F(UpdateBoxes, ThePageArrivingWhileTheWindowIsInTheTrayAsksOnlyOnceItIsBack) {
    serve(askPage());
    Run r(pageServer_->port());
    ASSERT_NE(r.main, nullptr);
    HWND question = r.closeQuestion();
    ASSERT_NE(question, nullptr);
    pressDialogButton(question, IDNO);
    ASSERT_TRUE(waitUntil([&] { return !::IsWindowVisible(r.main); }, 5s));

    ASSERT_TRUE(r.waitTraced(corvalen::kQuestionWaitsForWindowTrace)) << readFile(r.run.trace);
    EXPECT_TRUE(boxesOf(r.pid()).empty()) << utf8(titlesOf(r.pid()));
    EXPECT_FALSE(r.run.traced(corvalen::kStartupCheckOverTrace));

    ::PostMessageW(r.main, corvalen::kTrayCallbackMessage, 1, WM_LBUTTONDBLCLK);
    HWND ask = findMessageBox(r.pid(), kAskTitle, kPatience);
    ASSERT_NE(ask, nullptr) << readFile(r.run.trace);
    EXPECT_TRUE(::IsWindowVisible(r.main));
    pressDialogButton(ask, IDNO);
    EXPECT_TRUE(r.waitTraced(corvalen::kStartupCheckOverTrace));
    EXPECT_TRUE(r.run.program.running());
}

// The user said yes, then changed their mind while the server holds the
// download: closing the update window cancels the update, removes what it
// had written, and gives the program back in a main window.
TEST_F(UpdateBoxes, ClosingAnAskedUpdatesWindowCancelsItAndGivesTheProgramBack) {
    ASSERT_TRUE(pageServer_->setPage(kUpdatePagePath, askPage()));
    ASSERT_TRUE(pageServer_->setPage("/new.exe", std::string(200000, 'x'), "stall_after=20000&stall_times=1000"));
    Run r(pageServer_->port());
    ASSERT_NE(r.main, nullptr);
    const auto before = r.folder.entries();
    ASSERT_TRUE(r.run.answerQuestion(IDYES));
    ASSERT_TRUE(r.run.waitForWindow());
    ASSERT_TRUE(r.run.waitForBytesUnderWay()) << readFile(r.run.trace);
    ASSERT_NE(r.folder.entries(), before) << "the download has its staging file";

    r.run.close();
    HWND back = findWindow(r.pid(), kMainTitle, kPatience);
    ASSERT_NE(back, nullptr) << readFile(r.run.trace);
    EXPECT_TRUE(waitUntil([&] { return titled(r.pid(), kUpdateTitle) == nullptr; }, kPatience));
    EXPECT_TRUE(r.run.traced(corvalen::kAskedUpdateClosedTrace)) << readFile(r.run.trace);
    EXPECT_TRUE(waitUntil([&] { return r.folder.entries() == before; }, 10s)) << "a staging file is left";
    EXPECT_TRUE(boxesOf(r.pid()).empty()) << utf8(titlesOf(r.pid()));
    pumpFor(1s);
    EXPECT_TRUE(r.run.program.running());
    EXPECT_TRUE(::IsWindowVisible(back));
}

}  // namespace
