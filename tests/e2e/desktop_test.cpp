// The program on an ordinary desktop, where the lab's quiet does not hold: a
// shell that starts again or refuses the icon, another program holding a
// hotkey, and the foreground clicker running while a box of ours opens under
// the cursor. In each the user keeps the program, and nothing acts for them.
#include <windows.h>
#include <shellapi.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "automation/main_form.h"
#include "config/trace.h"
#include "testkit/click_target.h"
#include "testkit/main_window_driver.h"
#include "testkit/stand_in_shell.h"
#include "testkit/testkit.h"
#include "testkit/user_input.h"
#include "toolkit/tray_icon.h"

using namespace testkit;

namespace {

const std::wstring kCloseTitle = fromGbk("选择否将最小化托盘！");

// The test build with its trace, its main window found once it is set up.
struct Started {
    std::string trace = freshFolder("desktop") + "/trace.txt";
    Program program;
    MainWindowDriver app;

    Started() {
        program = startTestBuild({}, freshFolder("desktop-cwd"), {L"CORVALEN_TRACE=" + widePath(trace)});
        app = MainWindowDriver::find(program.id());
        // The tray icon is added with the set-up's last step.
        if (app && !waitUntil([&] { return traced(corvalen::kSetUpTrace) == 1; }, 20s)) app = MainWindowDriver();
    }
    HWND window() const { return app.window(); }
    int traced(std::string_view line) const {
        const std::string text = readFile(trace);
        int n = 0;
        for (size_t p = 0; (p = text.find(line, p)) != std::string::npos; ++p) ++n;
        return n;
    }
    // The close question, answered.
    bool answerClose(int button) const {
        ::PostMessageW(window(), WM_CLOSE, 0, 0);
        HWND question = findMessageBox(program.id(), kCloseTitle, 10s);
        if (!question) return false;
        pressDialogButton(question, button);
        return waitUntil([&] { return !::IsWindow(question) || !::IsWindowVisible(question); }, 5s);
    }
    void trayDoubleClick() const { ::PostMessageW(window(), corvalen::kTrayCallbackMessage, 1, WM_LBUTTONDBLCLK); }
    // On screen, or at least on the task bar, where the user can reach it.
    bool reachable() const { return ::IsWindowVisible(window()) != FALSE; }
};

int addsSeen(const StandInShell& shell, HWND window) {
    int n = 0;
    for (const auto& r : shell.requests())
        if (r.request == NIM_ADD && r.window == window) ++n;
    return n;
}

}  // namespace

// The shell starts again (after a crash, or the user restarted it) while the
// window is hidden in the tray: the new shell knows no icon until the program
// adds its own again, or the program could only be reached from the task manager.
TEST(DesktopTray, TheIconIsAddedAgainWhenTheShellStartsAgain) {
    auto shell = std::make_unique<StandInShell>();
    ASSERT_TRUE(shell->first());
    Started run;
    ASSERT_TRUE(run.app) << readFile(run.trace);
    ASSERT_TRUE(waitUntil([&] { return shell->saw(NIM_ADD, run.window()); }, 5s));
    ASSERT_TRUE(run.answerClose(IDNO));
    ASSERT_TRUE(waitUntil([&] { return !run.reachable(); }, 5s)) << "the icon is there: the window goes to the tray";

    for (int restart = 1; restart <= 2; ++restart) {
        SCOPED_TRACE(restart);
        shell.reset();
        shell = std::make_unique<StandInShell>();
        ASSERT_TRUE(shell->first());
        shell->announceStart();
        EXPECT_TRUE(waitUntil([&] { return shell->saw(NIM_ADD, run.window()); }, 3s)) << readFile(run.trace);
        EXPECT_EQ(run.traced(corvalen::kShellStartedTrace), restart);
    }
    EXPECT_FALSE(run.reachable()) << "still where the user put it";
    EXPECT_TRUE(run.program.running());
    // A new shell knows no old icon: nothing is asked to remove one.
    EXPECT_FALSE(shell->saw(NIM_DELETE, run.window()));

    // A shell that has just started may be too busy to take the icon: it is
    // tried again a little later.
    shell.reset();
    shell = std::make_unique<StandInShell>();
    ASSERT_TRUE(shell->first());
    shell->refuse(NIM_ADD);
    shell->announceStart();
    ASSERT_TRUE(waitUntil([&] { return addsSeen(*shell, run.window()) >= 1; }, 3s)) << readFile(run.trace);
    shell->refuse(StandInShell::kNothing);
    EXPECT_TRUE(waitUntil([&] { return addsSeen(*shell, run.window()) >= 2; }, 15s)) << readFile(run.trace);

    // And the icon it added brings the window back.
    run.trayDoubleClick();
    EXPECT_TRUE(waitUntil([&] { return run.reachable(); }, 5s));
}

// A shell that says no to the icon: "否" must not hide the window into
// nothing. It waits on the task bar; once a shell takes the icon (the
// program tries again when the shell announces itself), the window goes to
// the tray, and "否" hides it there again.
TEST(DesktopTray, WithTheIconRefusedNoLeavesTheWindowReachableUntilTheShellTakesIt) {
    StandInShell shell;
    shell.refuse(NIM_ADD);
    ASSERT_TRUE(shell.first());
    Started run;
    ASSERT_TRUE(run.app) << readFile(run.trace);
    ASSERT_TRUE(waitUntil([&] { return shell.saw(NIM_ADD, run.window()); }, 5s));
    EXPECT_EQ(run.traced(corvalen::kTrayAddedTrace), 0) << readFile(run.trace);
    EXPECT_GE(run.traced(corvalen::kTrayNotAddedTrace), 1) << readFile(run.trace);

    ASSERT_TRUE(run.answerClose(IDNO));
    ASSERT_TRUE(waitUntil([&] { return ::IsIconic(run.window()) != FALSE; }, 5s)) << readFile(run.trace);
    EXPECT_TRUE(run.reachable());
    EXPECT_TRUE(run.program.running());

    shell.refuse(StandInShell::kNothing);
    const int addsBefore = addsSeen(shell, run.window());
    shell.announceStart();
    ASSERT_TRUE(waitUntil([&] { return addsSeen(shell, run.window()) > addsBefore; }, 3s)) << readFile(run.trace);
    EXPECT_TRUE(waitUntil([&] { return !run.reachable(); }, 5s)) << "the user chose the tray: it is there now";
    EXPECT_EQ(run.traced(corvalen::kTrayAddedTrace), 1) << readFile(run.trace);

    run.trayDoubleClick();
    ASSERT_TRUE(waitUntil([&] { return run.reachable() && !::IsIconic(run.window()); }, 5s));
    ASSERT_TRUE(run.answerClose(IDNO));
    EXPECT_TRUE(waitUntil([&] { return !run.reachable(); }, 5s));
    EXPECT_TRUE(run.program.running());
}

// Another program holds F10 or F11. F10 must not start clicks that F11
// cannot stop, and the panel must not promise keys it does not have.
TEST(DesktopHotkeys, AKeyHeldElsewhereIsNamedOnThePanelAndF10StartsNothing) {
    const struct {
        const char* key;
        UINT virtualKey;
    } rows[] = {{"F11", VK_F11}, {"F10", VK_F10}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        // Held by this thread, as another program would hold it.
        ASSERT_TRUE(::RegisterHotKey(nullptr, 1, 0, row.virtualKey));
        {
            ClickTarget target(L"ClickTarget", {840, 60, 1240, 360});
            Started run;
            ASSERT_TRUE(run.app) << readFile(run.trace);
            const std::wstring line = fromGbk(std::string(row.key) + "已被其他程序占用");
            EXPECT_TRUE(waitUntil([&] { return run.app.text(corvalen::names::hotkeyHint) == line; }, 5s))
                << utf8(run.app.text(corvalen::names::hotkeyHint));
            EXPECT_EQ(run.traced(std::string(corvalen::kHotkeyNotRegisteredTrace) + row.key), 1) << readFile(run.trace);
            EXPECT_EQ(run.traced(std::string(corvalen::kHotkeyRegisteredTrace) + "F10"), 0) << readFile(run.trace);

            // Foreground mode at 1 ms, the cursor on a window of the test's.
            input::moveMouseTo(ClickTarget::screenPoint(target.window(), {70, 80}));
            ::SetForegroundWindow(target.window());
            input::pressKey(VK_F10);
            pumpFor(1500ms);
            EXPECT_EQ(target.clicks().size(), 0u) << "F10 started clicks";
            EXPECT_TRUE(run.program.running());
        }
        ::UnregisterHotKey(nullptr, 1);
        MSG left;
        while (::PeekMessageW(&left, nullptr, WM_HOTKEY, WM_HOTKEY, PM_REMOVE)) {
        }
    }
}

// A second copy finds both keys with the first: it says so the same way,
// and the first copy's panel goes on promising them.
TEST(DesktopHotkeys, ASecondCopySaysThatTheFirstHoldsItsKeys) {
    Started first;
    ASSERT_TRUE(first.app);
    Started second;
    ASSERT_TRUE(second.app);
    EXPECT_TRUE(waitUntil(
        [&] { return second.app.text(corvalen::names::hotkeyHint) == fromGbk("F11已被其他程序占用"); }, 5s))
        << utf8(second.app.text(corvalen::names::hotkeyHint));
    EXPECT_EQ(first.app.text(corvalen::names::hotkeyHint), fromGbk("F10开始        F11关闭"));
    EXPECT_EQ(first.traced(std::string(corvalen::kHotkeyRegisteredTrace) + "F10"), 1) << readFile(first.trace);
    EXPECT_EQ(first.traced(std::string(corvalen::kHotkeyRegisteredTrace) + "F11"), 1) << readFile(first.trace);
}

// The message boxes of the process on screen.
std::size_t boxesOf(DWORD pid) {
    std::size_t n = 0;
    for (HWND h : topWindowsOf(pid, true)) {
        wchar_t cls[16] = {};
        ::GetClassNameW(h, cls, 16);
        if (std::wstring_view(cls) == L"#32770") ++n;
    }
    return n;
}

// The foreground clicker at 1 ms with the cursor on the main window's help
// button: a click of ours there would open the help box, and the next ones
// would answer it. Nothing of ours is clicked; the clicks go on once the
// cursor is over another program's window.
TEST(DesktopClicker, ClicksOverAWindowOfOursAreLeftToTheUser) {
    Started run;
    ASSERT_TRUE(run.app) << readFile(run.trace);
    ClickTarget target(L"ClickTarget", {840, 60, 1240, 360});
    input::moveMouseTo(run.app.screenCentre(corvalen::names::helpButton));
    ::SetForegroundWindow(run.window());
    input::pressKey(VK_F10);
    // Hundreds of ticks.
    pumpFor(1500ms);
    EXPECT_EQ(boxesOf(run.program.id()), 0u) << "a click of ours opened the help box";

    input::moveMouseTo(ClickTarget::screenPoint(target.window(), {70, 80}));
    EXPECT_TRUE(waitUntil([&] { return target.clicks().size() >= 20; }, 10s)) << readFile(run.trace);
    input::pressKey(VK_F11);
    EXPECT_TRUE(run.program.running());
}

// The foreground clicker runs at 1 ms with the cursor exactly where the close
// question's "是" appears. A click of ours there would end the program
// without the user; the box stays open until the test answers it, and the
// clicks go on at the cursor once it is gone. (Under Wine a click injected
// onto the button of a box that is not the active window does not press it,
// the test's own as little as the clicker's: here the test above shows the
// guard itself, and this one what the user meets while the box stands.)
TEST(DesktopClicker, ABoxOfOursOpeningUnderTheCursorIsAnsweredOnlyByTheUser) {
    Started run;
    ASSERT_TRUE(run.app) << readFile(run.trace);
    // Where the question's "是" comes: it opens in the middle of the screen each time.
    ::PostMessageW(run.window(), WM_CLOSE, 0, 0);
    HWND question = findMessageBox(run.program.id(), kCloseTitle, 10s);
    ASSERT_NE(question, nullptr);
    RECT yes{};
    ASSERT_TRUE(::GetWindowRect(::GetDlgItem(question, IDYES), &yes));
    const POINT spot = centreOf(yes);
    pressDialogButton(question, IDNO);
    ASSERT_TRUE(waitUntil([&] { return !::IsWindow(question); }, 5s));
    // The answer handled to its end: the window in the tray. Until then the
    // program may still take the activation back for its window.
    ASSERT_TRUE(waitUntil([&] { return !::IsWindowVisible(run.window()); }, 10s));

    // A window of the test's own under the spot takes the clicks meanwhile.
    ClickTarget target(L"ClickTarget", {spot.x - 200, spot.y - 150, spot.x + 200, spot.y + 150});
    input::moveMouseTo(spot);
    ::SetForegroundWindow(target.window());
    ASSERT_TRUE(waitUntil([&] { return ::GetForegroundWindow() == target.window(); }, 5s));
    input::pressKey(VK_F10);
    ASSERT_TRUE(waitUntil([&] { return target.clicks().size() >= 20; }, 10s)) << readFile(run.trace);

    ::PostMessageW(run.window(), WM_CLOSE, 0, 0);
    question = findMessageBox(run.program.id(), kCloseTitle, 10s);
    ASSERT_NE(question, nullptr);
    // In front of the test's window, as the box the user reads is (a box of
    // a process that is not in front may open behind).
    ::SetWindowPos(question, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    ASSERT_TRUE(waitUntil([&] { return ::GetAncestor(::WindowFromPoint(spot), GA_ROOT) == question; }, 5s));
    // Hundreds of ticks come while it stands there.
    pumpFor(2s);
    EXPECT_TRUE(::IsWindow(question) && ::IsWindowVisible(question)) << "the question was answered by a click";
    EXPECT_TRUE(run.program.running()) << readFile(run.trace);
    const std::size_t whileOpen = target.clicks().size();

    pressDialogButton(question, IDNO);
    ASSERT_TRUE(waitUntil([&] { return !::IsWindow(question); }, 5s));
    EXPECT_TRUE(waitUntil([&] { return target.clicks().size() >= whileOpen + 20; }, 10s))
        << "the clicks did not come back";
    input::pressKey(VK_F11);
    EXPECT_TRUE(run.program.running());
}
