// The point-and-repeat clicker as a user meets it: the mode box, the
// crosshair dragged onto a window of ours with the mouse, F10 and F11 pressed
// while another window has the focus, and the clicks that window receives.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "automation/main_form.h"
#include "testkit/click_target.h"
#include "testkit/main_window_driver.h"
#include "testkit/testkit.h"
#include "testkit/user_input.h"

using namespace testkit;

namespace {

constexpr const auto& kCrosshair = corvalen::names::crosshairBox;
constexpr const auto& kModeBox = corvalen::names::modeBox;
constexpr const auto& kSlider = corvalen::names::speedSlider;
constexpr const auto& kSpeed = corvalen::names::speedLabel;

// Left and right of the main window, which sits in the middle of the screen.
constexpr RECT kLeftPlace{40, 60, 440, 360};
constexpr RECT kRightPlace{840, 60, 1240, 360};

std::wstring speedText(int ms) { return fromGbk("当前速度：") + std::to_wstring(ms) + fromGbk("毫秒/次"); }

std::wstring decimal(HWND window) {
    return std::to_wstring(static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(window)));
}

// The pointer the system shows now. Under Wine another process's cursor
// cannot be looked into, so tests compare which pointer is shown when.
HCURSOR pointerShown() {
    CURSORINFO info{sizeof info};
    return ::GetCursorInfo(&info) ? info.hCursor : nullptr;
}

// Whether the crosshair picture is drawn in the box: its lines are black,
// the empty box is plain button face.
bool pictureShown(const RECT& box) {
    HDC screen = ::GetDC(nullptr);
    int dark = 0;
    for (LONG y = box.top; y < box.bottom; ++y)
        for (LONG x = box.left; x < box.right; ++x) {
            COLORREF c = ::GetPixel(screen, x, y);
            if (c != CLR_INVALID && GetRValue(c) < 64 && GetGValue(c) < 64 && GetBValue(c) < 64) ++dark;
        }
    ::ReleaseDC(nullptr, screen);
    return dark > 20;
}

bool aboutPeriod(std::chrono::duration<double, std::milli> measured, int periodMs) {
    return measured.count() > periodMs * 0.6 && measured.count() < periodMs * 1.6;
}

// The mean gap of the last `count` clicks on `window`: the span from the
// first to the last of them, by their message times, over the gaps between.
// The clicker keeps to a grid of periods and makes up the steps a busy
// machine held back, so a late click is followed by early ones and the span
// keeps the rate where single gaps scatter.
std::chrono::duration<double, std::milli> meanGap(const ClickTarget& target, HWND window, std::size_t count) {
    std::vector<Clock::time_point> times;
    for (const auto& c : target.clicks())
        if (c.window == window) times.push_back(c.when);
    if (times.size() < count || count < 2) return {};
    return (times.back() - times[times.size() - count]) / static_cast<double>(count - 1);
}

// Clicking goes on at about `periodMs`, over a span of `count` clicks: waited
// for, since a stall of the machine can put any one span out.
::testing::AssertionResult clicksAtPeriod(const ClickTarget& target, HWND window, int periodMs, std::size_t count = 10) {
    std::chrono::duration<double, std::milli> gap{};
    if (waitUntil([&] { return aboutPeriod(gap = meanGap(target, window, count), periodMs); },
                  std::chrono::milliseconds(periodMs) * static_cast<int>(count) + 20s))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the last " << count << " clicks came " << gap.count()
                                         << " ms apart on average, not about " << periodMs << " ms";
}

class Clicker : public ::testing::Test {
protected:
    void SetUp() override {
        program = startTestBuild({}, freshFolder("clicker"));
        app = MainWindowDriver::find(program.id());
        ASSERT_TRUE(app) << "the program shows instead: " << utf8(titlesOf(program.id()));
        app.click(corvalen::names::clickerButton);
        ASSERT_TRUE(waitUntil([&] { return !app.shown(corvalen::names::grabPanel) && app.shown(kCrosshair); }, 10s));
    }

    HWND captureOfTheProgram() const {
        GUITHREADINFO info{sizeof info};
        DWORD uiThread = ::GetWindowThreadProcessId(app.window(), nullptr);
        return ::GetGUIThreadInfo(uiThread, &info) ? info.hwndCapture : nullptr;
    }

    // The pointer shown over a control, once it differs from `previous`.
    // The system shows the pointer of the window in front.
    HCURSOR pointerOver(std::string_view control, HCURSOR previous = nullptr) {
        ::SetForegroundWindow(app.window());
        input::moveMouseTo(app.screenCentre(control));
        HCURSOR shown = nullptr;
        waitUntil([&] { return (shown = pointerShown()) != previous; }, 2s);
        return shown;
    }

    // Ticks the mode box and waits until the crosshair can be dragged.
    void backgroundMode(bool on) {
        app.setChecked(kModeBox, on);
        ASSERT_TRUE(waitUntil([&] { return app.enabled(kCrosshair) == on; }, 5s));
    }

    // Drags the crosshair with the mouse and lets go at `screen`, in `steps` moves.
    // With `shown`, it lets go only once the panel shows what the pointer is
    // over: under Wine a late pointer event of an earlier move can put the
    // cursor back, and the move is made again.
    void dragCrosshairTo(POINT screen, int steps = 10, const std::function<bool()>& shown = {}) {
        input::moveMouseTo(app.screenCentre(kCrosshair));
        input::leftDown();
        ASSERT_TRUE(waitUntil([&] { return captureOfTheProgram() == app.control(kCrosshair); }, 5s));
        POINT from = input::cursor();
        for (int i = 1; i <= steps; ++i)
            input::moveMouseTo({from.x + (screen.x - from.x) * i / steps, from.y + (screen.y - from.y) * i / steps});
        if (shown)
            waitUntil(
                [&] {
                    if (shown()) return true;
                    input::moveMouseTo(screen);
                    return false;
                },
                10s, 100ms);
        input::leftUp();
        ASSERT_TRUE(waitUntil([&] { return captureOfTheProgram() == nullptr; }, 5s));
    }

    // Drags the crosshair onto client point (x, y) of `window` and waits for the panel to show that pick.
    void pick(HWND window, int x, int y, int steps = 10) {
        const POINT aim = ClickTarget::screenPoint(window, {x, y});
        // The window on screen, under the point the crosshair is let go at.
        ASSERT_TRUE(waitUntil([&] { return ::WindowFromPoint(aim) == window; }, 10s));
        ASSERT_NO_FATAL_FAILURE(dragCrosshairTo(aim, steps, [&] { return pickIs(window, x, y); }));
        ASSERT_TRUE(waitUntil([&] { return pickIs(window, x, y); }, 5s)) << utf8(app.text(corvalen::names::pickedTitleBox));
    }

    bool pickIs(HWND window, int x, int y) const {
        return app.text(corvalen::names::pickedHandleBox) == decimal(window) &&
               app.text(corvalen::names::pickedXBox) == std::to_wstring(x) &&
               app.text(corvalen::names::pickedYBox) == std::to_wstring(y);
    }

    // F10 or F11 pressed while a window of the test has the focus; false,
    // and nothing pressed, when the window does not get the focus.
    [[nodiscard]] static bool press(WORD key, HWND focus) {
        ::SetForegroundWindow(focus);
        if (!waitUntil([&] { return ::GetForegroundWindow() == focus; }, 5s)) return false;
        input::pressKey(key);
        return true;
    }

    // Every click came posted, or every click came as injected input.
    static bool allPosted(const ClickTarget& target) { return target.postedClicks() == target.clicks().size(); }
    static bool allInjected(const ClickTarget& target) { return target.injectedClicks() == target.clicks().size(); }

    // Clicking has stopped: no press for a while, and none after that either.
    static bool quietAfter(const ClickTarget& target) {
        auto lastClick = [&] {
            return target.clicks().empty() ? Clock::time_point{} : target.clicks().back().when;
        };
        if (!waitUntil([&] { return Clock::now() - lastClick() > 400ms; }, 5s)) return false;
        const std::size_t count = target.clicks().size();
        pumpFor(400ms);
        return target.clicks().size() == count;
    }

    Program program;
    MainWindowDriver app;
};

TEST_F(Clicker, StartsInForegroundModeAndTheBoxSwitchesTheCrosshairAndCaption) {
    EXPECT_EQ(app.text(kSpeed), speedText(1));
    EXPECT_FALSE(app.checked(kModeBox));
    EXPECT_EQ(app.text(kModeBox), fromGbk("开启后台"));
    EXPECT_FALSE(app.enabled(kCrosshair));
    EXPECT_TRUE(pictureShown(app.screenRect(kCrosshair)));

    app.setChecked(kModeBox, true);
    EXPECT_TRUE(waitUntil([&] { return app.enabled(kCrosshair) && app.text(kModeBox) == fromGbk("关闭后台"); }, 2s));
    // The box's own pointer, the hand, instead of the arrow of the panel's labels.
    const HCURSOR arrow = pointerOver(corvalen::names::hotkeyHint);
    EXPECT_NE(pointerOver(kCrosshair, arrow), arrow);

    app.setChecked(kModeBox, false);
    EXPECT_TRUE(waitUntil([&] { return !app.enabled(kCrosshair) && app.text(kModeBox) == fromGbk("开启后台"); }, 2s));
}

TEST_F(Clicker, DraggingTheCrosshairPicksTheWindowAndThePointUnderTheCursor) {
    ClickTarget target(L"ClickTarget A", kLeftPlace);
    backgroundMode(true);
    const RECT box = app.screenRect(kCrosshair);
    const HCURSOR arrow = pointerOver(corvalen::names::hotkeyHint);
    const HCURSOR hand = pointerOver(kCrosshair, arrow);

    input::leftDown();
    ASSERT_TRUE(waitUntil([&] { return captureOfTheProgram() == app.control(kCrosshair); }, 5s));
    // While dragging the crosshair is the pointer and the box is empty.
    EXPECT_TRUE(waitUntil([&] { return !pictureShown(box); }, 2s));
    const POINT aim = ClickTarget::screenPoint(target.window(), {30, 40});
    const POINT from = input::cursor();
    for (int i = 1; i <= 10; ++i)
        input::moveMouseTo({from.x + (aim.x - from.x) * i / 10, from.y + (aim.y - from.y) * i / 10});
    HCURSOR crosshair = nullptr;
    EXPECT_TRUE(waitUntil([&] { return (crosshair = pointerShown()) != hand && crosshair != arrow; }, 2s));
    EXPECT_TRUE(waitUntil([&] { return pickIs(target.window(), 30, 40); }, 5s));
    input::leftUp();
    ASSERT_TRUE(waitUntil([&] { return captureOfTheProgram() == nullptr; }, 5s));

    EXPECT_TRUE(waitUntil([&] { return pictureShown(box); }, 2s));
    EXPECT_EQ(app.text(corvalen::names::pickedTitleBox), L"ClickTarget A");
    EXPECT_TRUE(target.clicks().empty());  // the pick itself clicks nothing
    EXPECT_EQ(pointerOver(kCrosshair, crosshair), hand);
}

// Press and release both waiting when the press is handled (as they mostly
// are, posted back to back): the release is handled inside the press's
// handling, and the drag is over before it began. A capture taken then would
// hold the mouse for ever. The end is waited for, not sent for: a sent
// message is handled before posted ones and proves nothing about them, and
// on a busy machine the press may be handled before the release is posted.
TEST_F(Clicker, AQuickPressAndReleaseOnTheCrosshairLeavesTheMouseFree) {
    backgroundMode(true);
    HWND crosshair = app.control(kCrosshair);
    ::PostMessageW(crosshair, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    ::PostMessageW(crosshair, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    EXPECT_TRUE(waitUntil([&] { return captureOfTheProgram() == nullptr && pictureShown(app.screenRect(kCrosshair)); },
                          5s));

    // The next click goes where it is made, not to the crosshair.
    ::SetForegroundWindow(app.window());
    input::clickAt(app.screenCentre(corvalen::names::grabButton));
    EXPECT_TRUE(waitUntil([&] { return app.shown(corvalen::names::grabPanel) && !app.shown(kCrosshair); }, 5s));
}

TEST_F(Clicker, F10ClicksThePickedPointInTheBackgroundAtTheSliderPeriodUntilF11) {
    ClickTarget target(L"ClickTarget A", kLeftPlace);
    backgroundMode(true);
    ASSERT_NO_FATAL_FAILURE(pick(target.window(), 30, 40));
    app.moveSlider(kSlider, 50);
    EXPECT_EQ(app.text(kSpeed), speedText(50));

    // Another window over the target, under the cursor and in front: posted
    // clicks still reach the target, and only the target.
    ClickTarget cover(L"Cover", kLeftPlace);
    input::moveMouseTo(ClickTarget::screenPoint(cover.window(), {30, 40}));
    ASSERT_TRUE(press(VK_F11, cover.window()));  // nothing runs yet: nothing happens
    pumpFor(300ms);
    EXPECT_TRUE(target.clicks().empty());

    ASSERT_TRUE(press(VK_F10, cover.window()));
    ASSERT_TRUE(waitUntil([&] { return target.clicksOn(target.window()) >= 15; }, 10s));
    for (const auto& c : target.clicks()) {
        EXPECT_EQ(c.window, target.window());
        EXPECT_EQ(c.at.x, 30);
        EXPECT_EQ(c.at.y, 40);
    }
    EXPECT_TRUE(allPosted(target)) << target.injectedClicks() << " of the clicks came as input";
    EXPECT_GE(target.releases() + 1, target.clicks().size());
    EXPECT_TRUE(clicksAtPeriod(target, target.window(), 50));
    EXPECT_TRUE(cover.clicks().empty());

    ASSERT_TRUE(press(VK_F11, cover.window()));
    EXPECT_TRUE(quietAfter(target));
    ASSERT_TRUE(press(VK_F11, cover.window()));
    EXPECT_TRUE(quietAfter(target));
}

TEST_F(Clicker, F10AgainRestartsAtTheNewSpeedAndWithTheOtherModeSwitchesTimers) {
    ClickTarget picked(L"ClickTarget A", kLeftPlace);
    ClickTarget underCursor(L"ClickTarget B", kRightPlace);
    backgroundMode(true);
    ASSERT_NO_FATAL_FAILURE(pick(picked.window(), 30, 40));
    input::moveMouseTo(ClickTarget::screenPoint(underCursor.window(), {70, 80}));

    app.moveSlider(kSlider, 100);
    ASSERT_TRUE(press(VK_F10, underCursor.window()));
    ASSERT_TRUE(waitUntil([&] { return picked.clicks().size() >= 8; }, 10s));
    EXPECT_TRUE(clicksAtPeriod(picked, picked.window(), 100, 8));

    // The label follows the slider at once; the clicks only at the next F10.
    app.moveSlider(kSlider, 25);
    EXPECT_EQ(app.text(kSpeed), speedText(25));
    picked.forget();
    ASSERT_TRUE(waitUntil([&] { return picked.clicks().size() >= 5; }, 10s));
    EXPECT_TRUE(clicksAtPeriod(picked, picked.window(), 100, 5));
    ASSERT_TRUE(press(VK_F10, underCursor.window()));
    // The span is of the last clicks: those of the old speed before the
    // key was handled fall out of it.
    picked.forget();
    EXPECT_TRUE(clicksAtPeriod(picked, picked.window(), 25, 12));
    EXPECT_TRUE(allPosted(picked)) << picked.injectedClicks() << " of the clicks came as input";

    // Unticked, F10 turns to real clicks at the cursor and stops the posted ones.
    app.setChecked(kModeBox, false);
    underCursor.forget();
    ASSERT_TRUE(press(VK_F10, underCursor.window()));
    ASSERT_TRUE(waitUntil([&] { return underCursor.clicks().size() >= 10; }, 10s));
    EXPECT_TRUE(quietAfter(picked));
    for (const auto& c : underCursor.clicks()) {
        EXPECT_EQ(c.at.x, 70);
        EXPECT_EQ(c.at.y, 80);
    }
    EXPECT_TRUE(allInjected(underCursor)) << underCursor.postedClicks() << " of the clicks came posted";
    ASSERT_TRUE(press(VK_F11, underCursor.window()));
    EXPECT_TRUE(quietAfter(underCursor));
}

TEST_F(Clicker, InForegroundModeRealClicksLandWhereverTheCursorIs) {
    ClickTarget target(L"ClickTarget B", kRightPlace);
    HWND child = target.addChild({150, 30, 250, 130});
    app.moveSlider(kSlider, 40);
    input::moveMouseTo(ClickTarget::screenPoint(target.window(), {70, 80}));
    ASSERT_TRUE(press(VK_F10, target.window()));
    ASSERT_TRUE(waitUntil([&] { return target.clicksOn(target.window()) >= 5; }, 10s));
    EXPECT_EQ(target.clicks().front().at.x, 70);
    EXPECT_EQ(target.clicks().front().at.y, 80);

    input::moveMouseTo(ClickTarget::screenPoint(child, {12, 34}));
    ASSERT_TRUE(waitUntil([&] { return target.clicksOn(child) >= 5; }, 10s));
    for (const auto& c : target.clicks()) {
        if (c.window != child) continue;
        EXPECT_EQ(c.at.x, 12);
        EXPECT_EQ(c.at.y, 34);
    }
    EXPECT_TRUE(allInjected(target)) << target.postedClicks() << " of the clicks came posted";
    ASSERT_TRUE(press(VK_F11, target.window()));
    EXPECT_TRUE(quietAfter(target));
}

TEST_F(Clicker, OverAChildControlThePickIsTheControlAndThePointIsItsOwn) {
    ClickTarget target(L"ClickTarget A", kLeftPlace);
    HWND child = target.addChild({100, 20, 220, 100});
    backgroundMode(true);
    ASSERT_NO_FATAL_FAILURE(pick(child, 15, 25));

    app.moveSlider(kSlider, 30);
    ASSERT_TRUE(press(VK_F10, target.window()));
    ASSERT_TRUE(waitUntil([&] { return target.clicksOn(child) >= 5; }, 10s));
    EXPECT_EQ(target.clicksOn(target.window()), 0u);
    EXPECT_EQ(target.clicks().front().at.x, 15);
    EXPECT_EQ(target.clicks().front().at.y, 25);
    EXPECT_TRUE(allPosted(target)) << target.injectedClicks() << " of the clicks came as input";
    ASSERT_TRUE(press(VK_F11, target.window()));
    EXPECT_TRUE(quietAfter(target));
}

TEST_F(Clicker, ASecondCopyLeavesF10AndF11DrivingTheFirst) {
    ClickTarget first(L"ClickTarget A", kLeftPlace);
    ClickTarget second(L"ClickTarget B", kRightPlace);
    backgroundMode(true);
    ASSERT_NO_FATAL_FAILURE(pick(first.window(), 30, 40));
    app.moveSlider(kSlider, 30);

    // The second copy opens over the first; its own pick is the other window.
    Program copy = startTestBuild({}, freshFolder("clicker-copy"));
    app = MainWindowDriver::find(copy.id());
    ASSERT_TRUE(app);
    app.click(corvalen::names::clickerButton);
    ASSERT_TRUE(waitUntil([&] { return app.shown(kCrosshair) && !app.shown(corvalen::names::grabPanel); }, 10s));
    backgroundMode(true);
    ASSERT_NO_FATAL_FAILURE(pick(second.window(), 30, 40));
    app.moveSlider(kSlider, 30);
    EXPECT_FALSE(findMessageBox(copy.id(), fromGbk("友情提醒"), 0ms));

    ASSERT_TRUE(press(VK_F10, second.window()));
    ASSERT_TRUE(waitUntil([&] { return first.clicks().size() >= 5; }, 10s));
    EXPECT_TRUE(allPosted(first));
    ASSERT_TRUE(press(VK_F11, second.window()));
    EXPECT_TRUE(quietAfter(first));
    EXPECT_TRUE(second.clicks().empty());
}

TEST_F(Clicker, ADragMadeWhileClickingRunsMovesTheClicks) {
    ClickTarget first(L"ClickTarget A", kLeftPlace);
    ClickTarget second(L"ClickTarget B", kRightPlace);
    backgroundMode(true);
    ASSERT_NO_FATAL_FAILURE(pick(first.window(), 30, 40));
    app.moveSlider(kSlider, 30);
    ASSERT_TRUE(press(VK_F10, second.window()));
    ASSERT_TRUE(waitUntil([&] { return first.clicks().size() >= 5; }, 10s));

    // No F10 after the drag: the next ticks read the new pick. In one move:
    // a pick on the program's own window would have the ticks click the
    // crosshair itself, and their release would end the drag there.
    ASSERT_NO_FATAL_FAILURE(pick(second.window(), 50, 60, 1));
    EXPECT_TRUE(quietAfter(first));
    second.forget();
    ASSERT_TRUE(waitUntil([&] { return second.clicks().size() >= 5; }, 10s));
    for (const auto& c : second.clicks()) {
        EXPECT_EQ(c.window, second.window());
        EXPECT_EQ(c.at.x, 50);
        EXPECT_EQ(c.at.y, 60);
    }
    EXPECT_TRUE(allPosted(second));
    ASSERT_TRUE(press(VK_F11, second.window()));
    EXPECT_TRUE(quietAfter(second));
}

// Nothing picked, the clicks go to the desktop's window at (0, 0): no window
// of the desktop gets them, and clicking runs all the same, so a pick made
// afterwards is clicked without another F10.
TEST_F(Clicker, InTheBackgroundWithNothingPickedNoWindowIsClickedUntilAPickIsMade) {
    ClickTarget target(L"ClickTarget B", kRightPlace);
    backgroundMode(true);
    EXPECT_EQ(app.text(corvalen::names::pickedHandleBox), L"");
    app.moveSlider(kSlider, 20);
    input::moveMouseTo(ClickTarget::screenPoint(target.window(), {70, 80}));
    ASSERT_TRUE(press(VK_F10, target.window()));
    pumpFor(1s);
    EXPECT_TRUE(target.clicks().empty());
    EXPECT_TRUE(program.running());

    // In one move, for the reason above.
    ASSERT_NO_FATAL_FAILURE(pick(target.window(), 70, 80, 1));
    ASSERT_TRUE(waitUntil([&] { return target.clicks().size() >= 5; }, 10s));
    EXPECT_TRUE(allPosted(target));
    ASSERT_TRUE(press(VK_F11, target.window()));
    EXPECT_TRUE(quietAfter(target));
}

// The slider's ends, reached with its keys (a posted key is what a focused
// slider gets from the keyboard): keys past an end leave it there.
TEST_F(Clicker, TheSliderEndsAtOneAndAThousandMillisecondsAndAThousandIsTheClickPeriod) {
    const struct {
        WORD key;
        int ms;
    } cases[] = {{VK_END, 1000}, {VK_NEXT, 1000}, {VK_RIGHT, 1000}, {VK_HOME, 1}, {VK_PRIOR, 1}, {VK_LEFT, 1}, {VK_END, 1000}};
    HWND slider = app.control(kSlider);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        ::PostMessageW(slider, WM_KEYDOWN, c.key, 0);
        ::PostMessageW(slider, WM_KEYUP, c.key, 0);
        EXPECT_TRUE(waitUntil([&] { return app.sliderPosition(kSlider) == c.ms && app.text(kSpeed) == speedText(c.ms); }, 5s))
            << app.sliderPosition(kSlider);
    }

    ClickTarget target(L"ClickTarget A", kLeftPlace);
    backgroundMode(true);
    ASSERT_NO_FATAL_FAILURE(pick(target.window(), 30, 40));
    ASSERT_TRUE(press(VK_F10, target.window()));
    ASSERT_TRUE(waitUntil([&] { return target.clicks().size() >= 4; }, 10s));
    EXPECT_TRUE(clicksAtPeriod(target, target.window(), 1000, 4));
    ASSERT_TRUE(press(VK_F11, target.window()));
}

TEST_F(Clicker, F10AndF11GoOnAfterTheCloseQuestionIsAnsweredNo) {
    ClickTarget target(L"ClickTarget A", kLeftPlace);
    backgroundMode(true);
    ASSERT_NO_FATAL_FAILURE(pick(target.window(), 30, 40));
    app.moveSlider(kSlider, 30);

    // Clicking that runs while the question is answered keeps running.
    ASSERT_TRUE(press(VK_F10, target.window()));
    ASSERT_TRUE(waitUntil([&] { return target.clicks().size() >= 5; }, 10s));
    ASSERT_TRUE(app.closeToTray(program.id()));
    target.forget();
    EXPECT_TRUE(waitUntil([&] { return target.clicks().size() >= 5; }, 10s)) << "clicking stopped with the window";
    ASSERT_TRUE(press(VK_F11, target.window()));
    EXPECT_TRUE(quietAfter(target));

    // With the window in the tray, the keys start and stop it again.
    target.forget();
    ASSERT_TRUE(press(VK_F10, target.window()));
    ASSERT_TRUE(waitUntil([&] { return target.clicks().size() >= 5; }, 10s));
    EXPECT_TRUE(allPosted(target));
    ASSERT_TRUE(press(VK_F11, target.window()));
    EXPECT_TRUE(quietAfter(target));
    EXPECT_FALSE(::IsWindowVisible(app.window()));
}

}  // namespace
