// Batch mic grabbing and heart sending against the stand-in voice client, as
// a user runs them from the main window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "automation/main_form.h"
#include "testkit/main_window_driver.h"
#include "testkit/qtalk_fixture.h"
#include "testkit/testkit.h"

using namespace testkit;

namespace {

// Both points are packed as mouse messages carry them in lParam, x in the low word and y in the
// high word: 0x0135 is 309 and 0x0062 is 98. The tests can therefore compare them with a recorded
// lParam directly.
constexpr LPARAM kGrabPoint = 0x00620135;   // (309, 98)
constexpr LPARAM kHeartPoint = 0x00A701EA;  // (490, 167)

// The order of the members matters: main is found through program.id(), so program must be
// declared, and thus started, first. A test asserts main before it uses the window.
struct App {
    Program program = startTestBuild({}, freshFolder("grab"));
    MainWindowDriver main = MainWindowDriver::find(program.id());

    // Types the seconds and presses start; true once the start button is disabled.
    bool startHearts(const wchar_t* seconds) const {
        main.setText(corvalen::names::heartSeconds, seconds);
        main.click(corvalen::names::heartStart);
        // Waiting for the button to go grey shows that the press was handled, so what a test reads
        // next belongs to a running count.
        return waitUntil([&] { return !main.enabled(corvalen::names::heartStart); }, 5s);
    }
};

// Whether the window got at least `cycles` full left clicks at the point, posted
// (not as input): move, down, up.
bool clickedAt(const QTalkFixture& f, HWND w, LPARAM point, size_t cycles = 1) {
    auto got = f.messages(w);
    size_t found = 0;
    for (size_t i = 0; i + 2 < got.size(); ++i)
        if (got[i].message == WM_MOUSEMOVE && got[i].lParam == point && got[i + 1].message == WM_LBUTTONDOWN &&
            got[i + 1].lParam == point && got[i + 2].message == WM_LBUTTONUP && got[i + 2].lParam == point &&
            !got[i + 1].injected && !got[i + 2].injected)
            ++found;
    return found >= cycles;
}

// Posted presses at the point.
size_t clicksAt(const QTalkFixture& f, HWND w, LPARAM point) {
    size_t n = 0;
    for (const auto& m : f.messages(w))
        if (m.message == WM_LBUTTONDOWN && m.lParam == point && !m.injected) ++n;
    return n;
}

// The mean gap of the last `count` posted presses at the point, by their
// message times (when they were posted), in milliseconds; 0 with fewer.
double meanGapMs(const QTalkFixture& f, HWND w, LPARAM point, size_t count) {
    std::vector<DWORD> times;
    for (const auto& m : f.messages(w))
        if (m.message == WM_LBUTTONDOWN && m.lParam == point && !m.injected) times.push_back(m.time);
    if (count < 2 || times.size() < count) return 0;
    return static_cast<double>(times.back() - times[times.size() - count]) / static_cast<double>(count - 1);
}

// Presses at the point go on about every `periodMs`, over a span of `count`
// of them: waited for, since a stall of the machine can put any one span out.
::testing::AssertionResult pressesEvery(const QTalkFixture& f, HWND w, LPARAM point, int periodMs, size_t count) {
    double gap = 0;
    if (waitUntil([&] { return (gap = meanGapMs(f, w, point, count)) > periodMs * 0.6 && gap < periodMs * 1.6; },
                  std::chrono::milliseconds(periodMs) * static_cast<int>(count) + 20s))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the last " << count << " presses came " << gap
                                         << " ms apart on average, not about " << periodMs << " ms";
}

// Posted presses at the point made after `tick` (GetTickCount): a click in
// flight when a stop was handled is no click after it.
size_t pressesAfter(const QTalkFixture& f, HWND w, LPARAM point, DWORD tick) {
    size_t n = 0;
    for (const auto& m : f.messages(w))
        if (m.message == WM_LBUTTONDOWN && m.lParam == point && !m.injected && static_cast<LONG>(m.time - tick) > 0) ++n;
    return n;
}

}  // namespace

TEST(Grab, ClicksEveryVisibleVoiceClientWindowTopFirstAndNothingElse) {
    // Rows: 0 and 1 visible rooms (0 on top), 2 hidden, 3 minimised,
    // 4 without "-", 5 another class, 6 a room with a child window.
    QTalkFixture qt = QTalkFixture::start({{"语音房间-一"},
                                           {"语音房间-二"},
                                           {"语音房间-三", "TXGuiFoundation", false},
                                           {"语音房间-四", "TXGuiFoundation", true, true},
                                           {"语音房间五"},
                                           {"语音房间-六", "TXGuiFoundationX"},
                                           {"语音房间-七", "TXGuiFoundation", true, false, true}});
    ASSERT_TRUE(qt.started());
    QTalkFixture lower = QTalkFixture::start({{"语音房间-小写"}}, QTalkExecutable::LowerCase);
    QTalkFixture other = QTalkFixture::start({{"语音房间-别名"}}, QTalkExecutable::OtherName);
    ASSERT_TRUE(lower.started() && other.started());

    App app;
    ASSERT_TRUE(app.main);
    app.main.click(corvalen::names::grabStart);
    ASSERT_TRUE(waitUntil([&] { return !app.main.enabled(corvalen::names::grabStart); }, 5s));
    pumpFor(250ms);
    EXPECT_TRUE(qt.allMessages().empty()) << "nothing is clicked at the press";

    ASSERT_TRUE(waitUntil([&] { return clickedAt(qt, qt.window(0), kGrabPoint, 2); }, 5s));
    for (size_t i : {0, 1, 3, 6}) EXPECT_TRUE(clickedAt(qt, qt.window(i), kGrabPoint)) << "window " << i;
    for (size_t i : {2, 4, 5}) EXPECT_TRUE(qt.messages(qt.window(i)).empty()) << "window " << i;
    EXPECT_TRUE(qt.messages(qt.child(6)).empty());
    EXPECT_TRUE(lower.allMessages().empty());
    EXPECT_TRUE(other.allMessages().empty());

    // Each cycle reaches the room higher in the Z order first.
    auto all = qt.allMessages();
    auto firstTo = [&](HWND w) {
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].first == w) return i;
        return all.size();
    };
    EXPECT_LT(firstTo(qt.window(0)), firstTo(qt.window(1)));

    // A window that appears while grabbing is clicked from the next cycle on.
    ASSERT_TRUE(qt.show(2, SW_SHOWNOACTIVATE));
    EXPECT_TRUE(waitUntil([&] { return clickedAt(qt, qt.window(2), kGrabPoint); }, 10s));

    // About every 500 ms.
    qt.forgetMessages();
    EXPECT_TRUE(pressesEvery(qt, qt.window(0), kGrabPoint, 500, 5));

    // Closed to the tray, it goes on grabbing.
    ASSERT_TRUE(app.main.closeToTray(app.program.id()));
    qt.forgetMessages();
    EXPECT_TRUE(waitUntil([&] { return clickedAt(qt, qt.window(0), kGrabPoint, 2); }, 10s));

    app.main.click(corvalen::names::grabStop);
    ASSERT_TRUE(waitUntil([&] { return app.main.enabled(corvalen::names::grabStart); }, 5s));
    const DWORD stopped = ::GetTickCount();
    pumpFor(1200ms);
    for (size_t i = 0; i < qt.windowCount(); ++i)
        EXPECT_EQ(pressesAfter(qt, qt.window(i), kGrabPoint, stopped), 0u) << "a click after stop, window " << i;
}

TEST(Hearts, CountsDownFromTheTypedSecondsAndClicksAtZero) {
    QTalkFixture qt = QTalkFixture::start({{"语音房间-一"}});
    ASSERT_TRUE(qt.started());
    App app;
    ASSERT_TRUE(app.main);
    ASSERT_TRUE(app.startHearts(L"3"));
    EXPECT_EQ(app.main.textGbk(corvalen::names::heartRemaining), "尚未开启刷花") << "the label waits for the first tick";

    // The label shows 2, 1, 0; the click goes out at the tick that shows 0;
    // then the count starts again from 3 (showing 2).
    std::vector<std::string> shown;
    bool clickedAtZero = false;
    waitUntil(
        [&] {
            std::string now = app.main.textGbk(corvalen::names::heartRemaining);
            if (shown.empty() || shown.back() != now) {
                shown.push_back(now);
                if (now == "距离下一次刷心剩余:0秒") clickedAtZero = qt.waitForMessages(qt.window(0), 3, 10s);
            }
            return shown.size() >= 5;
        },
        30s, 20ms);
    std::vector<std::string> expected = {"尚未开启刷花", "距离下一次刷心剩余:2秒", "距离下一次刷心剩余:1秒",
                                         "距离下一次刷心剩余:0秒", "距离下一次刷心剩余:2秒"};
    EXPECT_EQ(shown, expected);
    EXPECT_TRUE(clickedAtZero);
    EXPECT_TRUE(clickedAt(qt, qt.window(0), kHeartPoint));
    EXPECT_EQ(clicksAt(qt, qt.window(0), kHeartPoint), 1u);

    app.main.click(corvalen::names::heartStop);
    EXPECT_TRUE(waitUntil([&] { return app.main.textGbk(corvalen::names::heartRemaining) == "尚未开启自动送心功能"; }, 5s));
    EXPECT_TRUE(app.main.enabled(corvalen::names::heartStart));
    const DWORD stopped = ::GetTickCount();
    pumpFor(1500ms);
    EXPECT_EQ(pressesAfter(qt, qt.window(0), kHeartPoint, stopped), 0u);
}

TEST(Hearts, OneSecondClicksEverySecondAndAChangeCountsFromTheNextCycle) {
    QTalkFixture qt = QTalkFixture::start({{"语音房间-一"}});
    ASSERT_TRUE(qt.started());
    App app;
    ASSERT_TRUE(app.main);
    ASSERT_TRUE(app.startHearts(L"3"));
    app.main.setText(corvalen::names::heartSeconds, L"1");  // the running count still goes from 3
    pumpFor(1500ms);
    EXPECT_EQ(clicksAt(qt, qt.window(0), kHeartPoint), 0u);
    ASSERT_TRUE(waitUntil([&] { return clicksAt(qt, qt.window(0), kHeartPoint) == 1; }, 10s));
    // From now on every tick shows 0 and clicks: about once a second.
    EXPECT_TRUE(pressesEvery(qt, qt.window(0), kHeartPoint, 1000, 3));
    EXPECT_TRUE(waitUntil([&] { return app.main.textGbk(corvalen::names::heartRemaining) == "距离下一次刷心剩余:0秒"; }, 5s));
}

TEST(Hearts, AnEmptyOrFullWidthCountNeverClicksAndGoesNegative) {
    struct Case {
        const wchar_t* typed;
        std::vector<std::string> labels;
    } cases[] = {
        {L"", {"距离下一次刷心剩余:-1秒", "距离下一次刷心剩余:-2秒"}},
        {L"\xFF0D\xFF11", {"距离下一次刷心剩余:-2秒", "距离下一次刷心剩余:-3秒"}},  // full-width "－１"
    };
    QTalkFixture qt = QTalkFixture::start({{"语音房间-一"}});
    ASSERT_TRUE(qt.started());
    for (const auto& c : cases) {
        App app;
        ASSERT_TRUE(app.main);
        app.main.setText(corvalen::names::heartSeconds, c.typed);
        app.main.click(corvalen::names::heartStart);
        for (const auto& label : c.labels)
            EXPECT_TRUE(waitUntil([&] { return app.main.textGbk(corvalen::names::heartRemaining) == label; }, 10s)) << label;
        EXPECT_TRUE(qt.allMessages().empty());
    }
}

TEST(Hearts, TheSecondsBoxTakesTypedDigitsAndMinusOnly) {
    App app;
    ASSERT_TRUE(app.main);
    HWND box = app.main.control(corvalen::names::heartSeconds);
    // The letters and the space are dropped and the minus is kept even in the middle, which leaves
    // 1-23. Posted messages are handled later, hence the waits for the text.
    for (wchar_t c : std::wstring(L"1a-2 x3"))
        ::PostMessageW(box, WM_CHAR, c, 0);
    EXPECT_TRUE(waitUntil([&] { return app.main.text(corvalen::names::heartSeconds) == L"1-23"; }, 3s)) << testkit::utf8(app.main.text(corvalen::names::heartSeconds));
    ::PostMessageW(box, WM_CHAR, VK_BACK, 0);  // control keys still work
    EXPECT_TRUE(waitUntil([&] { return app.main.text(corvalen::names::heartSeconds) == L"1-2"; }, 3s));
}

TEST(GrabAndHearts, RunTogetherEachOnItsOwnTimer) {
    QTalkFixture qt = QTalkFixture::start({{"语音房间-一"}});
    ASSERT_TRUE(qt.started());
    App app;
    ASSERT_TRUE(app.main);
    app.main.setText(corvalen::names::heartSeconds, L"1");
    app.main.click(corvalen::names::grabStart);
    app.main.click(corvalen::names::heartStart);
    EXPECT_TRUE(waitUntil(
        [&] { return clicksAt(qt, qt.window(0), kHeartPoint) >= 2 && clicksAt(qt, qt.window(0), kGrabPoint) >= 4; },
        20s));
    app.main.click(corvalen::names::heartStop);
    ASSERT_TRUE(waitUntil([&] { return app.main.enabled(corvalen::names::heartStart); }, 5s));
    const DWORD stopped = ::GetTickCount();
    pumpFor(1500ms);
    EXPECT_EQ(pressesAfter(qt, qt.window(0), kHeartPoint, stopped), 0u);
    EXPECT_TRUE(waitUntil([&] { return pressesAfter(qt, qt.window(0), kGrabPoint, stopped) >= 2; }, 10s))
        << "grabbing goes on alone";
}

TEST(GrabAndHearts, GoOnAfterTheCloseQuestionIsAnsweredNo) {
    QTalkFixture qt = QTalkFixture::start({{"语音房间-一"}});
    ASSERT_TRUE(qt.started());
    App app;
    ASSERT_TRUE(app.main);
    app.main.click(corvalen::names::grabStart);
    ASSERT_TRUE(app.startHearts(L"1"));
    ASSERT_TRUE(waitUntil([&] { return clicksAt(qt, qt.window(0), kGrabPoint) >= 1; }, 5s));

    ASSERT_TRUE(app.main.closeToTray(app.program.id()));
    qt.forgetMessages();
    EXPECT_TRUE(waitUntil(
        [&] { return clicksAt(qt, qt.window(0), kHeartPoint) >= 2 && clicksAt(qt, qt.window(0), kGrabPoint) >= 3; },
        20s));
    EXPECT_TRUE(app.program.running());
    EXPECT_FALSE(::IsWindowVisible(app.main.window()));
}
