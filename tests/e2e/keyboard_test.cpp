// The main window as a keyboard and screen-reader user meets it: real key
// presses (SendInput) walk the focus through every panel, press the buttons,
// tick the box and move the slider; the focus comes back after the help box;
// the clicker's target is picked without a drag; and every control the
// keyboard reaches has a name that a screen reader reads through MSAA.
#include <windows.h>
#include <oleacc.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "automation/main_form.h"
#include "testkit/click_target.h"
#include "testkit/main_window_driver.h"
#include "testkit/testkit.h"
#include "testkit/user_input.h"
#include "toolkit/tray_icon.h"

using namespace testkit;
namespace names = corvalen::names;

namespace {

// Spelt out: calls through the IID of mingw-w64's import library fail.
constexpr GUID kIAccessible = {0x618736E0, 0x3C3D, 0x11CF, {0x81, 0x0C, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

constexpr const char* kStorage[] = {names::pickedHandleBox, names::pickedTitleBox, names::pickedXBox,
                                    names::pickedYBox, names::targetList};

std::wstring decimal(HWND window) {
    return std::to_wstring(static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(window)));
}

// A screen reader's view of one control: its client object's name, role and state.
struct ReaderView {
    bool found = false;
    std::wstring name;
    LONG role = 0;
    LONG state = 0;
};

ReaderView readerView(HWND control) {
    ReaderView view;
    IAccessible* object = nullptr;
    if (FAILED(::AccessibleObjectFromWindow(control, static_cast<DWORD>(OBJID_CLIENT), kIAccessible,
                                            reinterpret_cast<void**>(&object))) ||
        !object)
        return view;
    view.found = true;
    VARIANT self{};
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR name = nullptr;
    if (SUCCEEDED(object->get_accName(self, &name)) && name) view.name.assign(name, ::SysStringLen(name));
    ::SysFreeString(name);
    VARIANT role{};
    if (SUCCEEDED(object->get_accRole(self, &role)) && role.vt == VT_I4) view.role = role.lVal;
    VARIANT state{};
    if (SUCCEEDED(object->get_accState(self, &state)) && state.vt == VT_I4) view.state = state.lVal;
    object->Release();
    return view;
}

// The pixels of a screen rectangle, row by row.
std::vector<COLORREF> pixelsOf(const RECT& r) {
    const int width = r.right - r.left, height = r.bottom - r.top;
    std::vector<COLORREF> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
    HDC screen = ::GetDC(nullptr);
    HDC memory = ::CreateCompatibleDC(screen);
    HBITMAP bitmap = ::CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = ::SelectObject(memory, bitmap);
    ::BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
    ::SelectObject(memory, old);
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB};
    ::GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(), &info, DIB_RGB_COLORS);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
    return pixels;
}

class Keyboard : public ::testing::Test {
protected:
    void SetUp() override {
        program = startTestBuild({}, freshFolder("keyboard"));
        app = MainWindowDriver::find(program.id());
        ASSERT_TRUE(app) << "the program shows instead: " << utf8(titlesOf(program.id()));
        ASSERT_TRUE(bringToFront());
    }

    // Asked again until it holds for 300 ms of the test's own messages, with
    // a control of the program focused: a window of the test that was just
    // made takes the activation when its thread next reads them, which may
    // come after the program was put in front.
    [[nodiscard]] bool bringToFront() const {
        Clock::time_point heldSince{};
        return waitUntil(
            [&] {
                if (::GetForegroundWindow() != app.window() || !focusOfTheProgram()) {
                    ::SetForegroundWindow(app.window());
                    heldSince = {};
                    return false;
                }
                if (heldSince == Clock::time_point{}) heldSince = Clock::now();
                return Clock::now() - heldSince >= 300ms;
            },
            10s, 50ms);
    }

    HWND focusOfTheProgram() const {
        GUITHREADINFO info{sizeof info};
        DWORD uiThread = ::GetWindowThreadProcessId(app.window(), nullptr);
        return ::GetGUIThreadInfo(uiThread, &info) ? info.hwndFocus : nullptr;
    }

    // The form name of the control with the focus ("" for none of ours).
    std::string focused() const {
        HWND focus = focusOfTheProgram();
        if (!focus) return "";
        static const corvalen::FormTable form = corvalen::mainWindowForm();
        for (const auto& row : form.controls)
            if (app.control(row.name) == focus) return row.name;
        return focus == app.window() ? "the window" : "another window";
    }

    bool focusIs(std::string_view name) const {
        return waitUntil([&] { return focused() == name; }, 5s);
    }

    // Presses Tab (or Shift+Tab) `count` times, each once the one before has
    // moved the focus; the controls it went to, in order.
    std::vector<std::string> tabs(int count, bool backwards = false) const {
        std::vector<std::string> visited;
        for (int i = 0; i < count; ++i) {
            const std::string before = focused();
            if (backwards) input::keyDown(VK_SHIFT);
            input::pressKey(VK_TAB);
            if (backwards) input::keyUp(VK_SHIFT);
            waitUntil([&] { return focused() != before; }, 5s);
            visited.push_back(focused());
        }
        return visited;
    }

    // Tabs from wherever the focus is until it reaches `name`; false when a
    // whole round of the window passes without it.
    [[nodiscard]] bool tabTo(std::string_view name) const {
        for (int i = 0; i < 16 && focused() != name; ++i) tabs(1);
        return focused() == name;
    }

    // Enter on the control with the focus, the panel buttons' way of being pressed.
    void enterOn(std::string_view name) const {
        ASSERT_TRUE(tabTo(name)) << "focus on " << focused();
        input::pressKey(VK_RETURN);
    }

    bool panelShown(std::string_view panel) const {
        return waitUntil(
            [&] {
                for (const char* p : {names::grabPanel, names::heartPanel, names::clickerPanel})
                    if (app.shown(p) != (p == panel)) return false;
                return true;
            },
            5s);
    }

    Program program;
    MainWindowDriver app;
};

// The four buttons along the top, then the panel in view top to bottom and
// left to right (on the hearts panel the seconds before their start), then
// the link, and round again; Shift+Tab goes the same way back.
TEST_F(Keyboard, TabWalksEveryVisibleControlInReadingOrderThroughEachPanel) {
    ASSERT_TRUE(focusIs(names::heartButton)) << "the focus at the show: " << focused();
    const std::vector<std::string> top = {names::heartButton, names::grabButton, names::clickerButton, names::helpButton};
    auto round = [&](std::vector<std::string> panel) {
        std::vector<std::string> all = top;
        all.insert(all.end(), panel.begin(), panel.end());
        all.push_back(names::link);
        return all;
    };
    auto forwardFromFirst = [&](const std::vector<std::string>& all) {
        std::vector<std::string> want(all.begin() + 1, all.end());
        want.push_back(all.front());
        return want;
    };
    auto backwardFromFirst = [&](const std::vector<std::string>& all) {
        return std::vector<std::string>(all.rbegin(), all.rend());
    };

    const auto grab = round({names::grabStart, names::grabStop});
    EXPECT_EQ(tabs(static_cast<int>(grab.size())), forwardFromFirst(grab));
    EXPECT_EQ(tabs(static_cast<int>(grab.size()), true), backwardFromFirst(grab));

    ASSERT_TRUE(focusIs(names::heartButton));
    input::pressKey(VK_RETURN);
    ASSERT_TRUE(panelShown(names::heartPanel));
    const auto heart = round({names::heartSeconds, names::heartStart, names::heartStop});
    EXPECT_EQ(tabs(static_cast<int>(heart.size())), forwardFromFirst(heart));
    EXPECT_EQ(tabs(static_cast<int>(heart.size()), true), backwardFromFirst(heart));

    ASSERT_NO_FATAL_FAILURE(enterOn(names::clickerButton));
    ASSERT_TRUE(panelShown(names::clickerPanel));
    ASSERT_TRUE(tabTo(names::heartButton));
    // The crosshair can be used only in background mode: until then it is no stop.
    const auto foreground = round({names::speedSlider, names::modeBox});
    EXPECT_EQ(tabs(static_cast<int>(foreground.size())), forwardFromFirst(foreground));
    ASSERT_TRUE(tabTo(names::modeBox));
    input::pressKey(VK_SPACE);
    ASSERT_TRUE(waitUntil([&] { return app.enabled(names::crosshairBox); }, 5s));
    ASSERT_TRUE(tabTo(names::heartButton));
    const auto background = round({names::crosshairBox, names::speedSlider, names::modeBox});
    EXPECT_EQ(tabs(static_cast<int>(background.size())), forwardFromFirst(background));
    EXPECT_EQ(tabs(static_cast<int>(background.size()), true), backwardFromFirst(background));

    // The storage boxes lie outside the panel: never seen, never a stop.
    for (const char* box : kStorage) {
        EXPECT_FALSE(::IsWindowVisible(app.control(box))) << box;
        EXPECT_FALSE(::GetWindowLongW(app.control(box), GWL_STYLE) & WS_TABSTOP) << box;
    }
}

// As in a dialog, and with the keyboard cues as Windows sets them out of
// the box (hidden until the keyboard is used; Wine's own default shows them
// always), the focus rectangle is not drawn for a mouse user: the focused
// first button looks as it did, until Tab is pressed.
TEST_F(Keyboard, TheFocusRectangleShowsOnceTheKeyboardIsUsed) {
    ASSERT_TRUE(::SystemParametersInfoW(SPI_SETKEYBOARDCUES, 0, nullptr, SPIF_UPDATEINIFILE | SPIF_SENDCHANGE));
    program.terminate();
    program = startTestBuild({}, freshFolder("keyboard-cues"));
    app = MainWindowDriver::find(program.id());
    ASSERT_TRUE(app);
    ASSERT_TRUE(bringToFront());
    ASSERT_TRUE(focusIs(names::heartButton));
    const RECT button = app.screenRect(names::heartButton);
    // Once it has stopped changing: the first paints may still be coming.
    std::vector<COLORREF> focusedAtTheShow = pixelsOf(button);
    ASSERT_TRUE(waitUntil(
        [&] {
            pumpFor(200ms);
            std::vector<COLORREF> now = pixelsOf(button);
            return std::exchange(focusedAtTheShow, std::move(now)) == focusedAtTheShow;
        },
        5s));
    tabs(1);
    ASSERT_EQ(focused(), names::grabButton);
    std::vector<COLORREF> unfocused;
    // Once repainted without the focus; the same as at the show.
    EXPECT_TRUE(waitUntil([&] { return (unfocused = pixelsOf(button)) == focusedAtTheShow; }, 5s));
    tabs(1, true);
    ASSERT_EQ(focused(), names::heartButton);
    EXPECT_TRUE(waitUntil([&] { return pixelsOf(button) != unfocused; }, 5s)) << "no focus rectangle after Tab";
}

TEST_F(Keyboard, EnterAndSpaceDoWhatAClickDoes) {
    struct Press {
        const char* button;
        const char* panel;  // the panel it shows; null for a button of a panel
    } panelButtons[] = {
        {names::heartButton, names::heartPanel},
        {names::clickerButton, names::clickerPanel},
        {names::grabButton, names::grabPanel},
    };
    for (const auto& press : panelButtons) {
        ASSERT_NO_FATAL_FAILURE(enterOn(press.button));
        EXPECT_TRUE(panelShown(press.panel)) << press.button;
    }

    // The grab panel's buttons start and stop the grabbing, which holds the start button off meanwhile.
    ASSERT_NO_FATAL_FAILURE(enterOn(names::grabStart));
    EXPECT_TRUE(waitUntil([&] { return !app.enabled(names::grabStart); }, 5s));
    ASSERT_NO_FATAL_FAILURE(enterOn(names::grabStop));
    EXPECT_TRUE(waitUntil([&] { return app.enabled(names::grabStart); }, 5s));
    // And Space does the same.
    ASSERT_TRUE(tabTo(names::grabStart));
    input::pressKey(VK_SPACE);
    EXPECT_TRUE(waitUntil([&] { return !app.enabled(names::grabStart); }, 5s));
    ASSERT_TRUE(tabTo(names::grabStop));
    input::pressKey(VK_SPACE);
    EXPECT_TRUE(waitUntil([&] { return app.enabled(names::grabStart); }, 5s));

    // The seconds typed, Enter on the start counts them down; on the stop ends it.
    ASSERT_NO_FATAL_FAILURE(enterOn(names::heartButton));
    ASSERT_TRUE(panelShown(names::heartPanel));
    ASSERT_TRUE(tabTo(names::heartSeconds));
    for (WORD key : {WORD('6'), WORD('0')}) input::pressKey(key);
    ASSERT_TRUE(waitUntil([&] { return app.text(names::heartSeconds) == L"60"; }, 5s)) << utf8(app.text(names::heartSeconds));
    ASSERT_NO_FATAL_FAILURE(enterOn(names::heartStart));
    EXPECT_TRUE(waitUntil([&] { return !app.enabled(names::heartStart); }, 5s));
    EXPECT_TRUE(waitUntil([&] { return app.text(names::heartRemaining).rfind(fromGbk("距离下一次刷心剩余:"), 0) == 0; }, 5s))
        << utf8(app.text(names::heartRemaining));
    ASSERT_NO_FATAL_FAILURE(enterOn(names::heartStop));
    EXPECT_TRUE(waitUntil([&] { return app.enabled(names::heartStart) && app.text(names::heartRemaining) == fromGbk("尚未开启自动送心功能"); }, 5s));

    // Space ticks the mode box (and its caption follows); the arrows move the slider.
    ASSERT_NO_FATAL_FAILURE(enterOn(names::clickerButton));
    ASSERT_TRUE(panelShown(names::clickerPanel));
    ASSERT_TRUE(tabTo(names::modeBox));
    input::pressKey(VK_SPACE);
    EXPECT_TRUE(waitUntil([&] { return app.checked(names::modeBox) && app.text(names::modeBox) == fromGbk("关闭后台"); }, 5s));
    input::pressKey(VK_SPACE);
    EXPECT_TRUE(waitUntil([&] { return !app.checked(names::modeBox) && app.text(names::modeBox) == fromGbk("开启后台"); }, 5s));
    ASSERT_TRUE(tabTo(names::speedSlider));
    for (WORD key : {WORD(VK_RIGHT), WORD(VK_RIGHT), WORD(VK_RIGHT), WORD(VK_LEFT)}) input::pressKey(key);
    EXPECT_TRUE(waitUntil([&] { return app.sliderPosition(names::speedSlider) == 3; }, 5s)) << app.sliderPosition(names::speedSlider);
    EXPECT_TRUE(waitUntil([&] { return app.text(names::speedLabel) == fromGbk("当前速度：3毫秒/次"); }, 5s));

    // The help box opens on Enter, and once it is answered the focus is back where it was.
    ASSERT_NO_FATAL_FAILURE(enterOn(names::helpButton));
    HWND box = findMessageBox(program.id(), fromGbk("使用帮助:官方网站:127.0.0.1:") + std::to_wstring(refusingPort()), 10s);
    ASSERT_NE(box, nullptr) << utf8(titlesOf(program.id()));
    pressDialogButton(box, IDOK);
    ASSERT_TRUE(waitUntil([&] { return !::IsWindow(box); }, 5s));
    EXPECT_TRUE(focusIs(names::helpButton)) << focused();
    EXPECT_TRUE(waitUntil([&] { return ::GetForegroundWindow() == app.window(); }, 5s))
        << "in front: " << utf8(textOf(::GetForegroundWindow()));
    // And the next key goes to the window again: on to the clicker panel's first stop.
    tabs(1);
    EXPECT_EQ(focused(), names::speedSlider);
}

TEST_F(Keyboard, TheFocusComesBackWhenTheWindowReturnsFromTheTray) {
    ASSERT_NO_FATAL_FAILURE(enterOn(names::heartButton));
    ASSERT_TRUE(tabTo(names::heartStart));
    ASSERT_TRUE(app.closeToTray(program.id()));
    ::PostMessageW(app.window(), corvalen::kTrayCallbackMessage, 1, WM_LBUTTONDBLCLK);
    ASSERT_TRUE(waitUntil([&] { return ::IsWindowVisible(app.window()) != FALSE; }, 5s));
    EXPECT_TRUE(focusIs(names::heartStart)) << focused();
}

// Enter on the crosshair box, the pointer put onto another window: three
// seconds counted down in the panel, then that window and point picked and
// shown, and the background clicks (F10) land there.
TEST_F(Keyboard, EnterOnTheCrosshairPicksWhatLiesUnderThePointerAfterACountdown) {
    ClickTarget target(L"ClickTarget K", RECT{40, 60, 440, 360});
    ASSERT_TRUE(bringToFront());
    ASSERT_NO_FATAL_FAILURE(enterOn(names::clickerButton));
    ASSERT_TRUE(panelShown(names::clickerPanel));
    ASSERT_TRUE(tabTo(names::modeBox));
    input::pressKey(VK_SPACE);
    ASSERT_TRUE(waitUntil([&] { return app.enabled(names::crosshairBox); }, 5s));
    ASSERT_TRUE(tabTo(names::crosshairBox));

    const POINT aim = ClickTarget::screenPoint(target.window(), {30, 40});
    input::moveMouseTo(aim);
    input::pressKey(VK_RETURN);
    EXPECT_TRUE(waitUntil([&] { return app.text(names::pickedLine) == fromGbk("3秒后选取鼠标所在处的窗口"); }, 2s))
        << utf8(app.text(names::pickedLine));
    // Kept moving to and fro by a pixel on the target, as a hand on the
    // mouse keeps it, until the pick: under Wine a process that has had no
    // mouse message for 100 ms reads the display's own pointer, which
    // SendInput from another process leaves where it was.
    std::vector<std::wstring> lines;
    int step = 0;
    const bool picked = waitUntil(
        [&] {
            input::moveMouseTo({aim.x + step++ % 2, aim.y});
            const std::wstring line = app.text(names::pickedLine);
            if (lines.empty() || lines.back() != line) lines.push_back(line);
            return line.rfind(fromGbk("已选取"), 0) == 0;
        },
        10s);
    ASSERT_TRUE(picked) << utf8(app.text(names::pickedLine));
    // Counted down to the pick (a busy machine may let a line pass unseen).
    lines.pop_back();
    std::vector<std::wstring> countdown = {fromGbk("3秒后选取鼠标所在处的窗口"), fromGbk("2秒后选取鼠标所在处的窗口"),
                                           fromGbk("1秒后选取鼠标所在处的窗口")};
    ASSERT_FALSE(lines.empty());
    auto next = countdown.begin();
    for (const std::wstring& line : lines) {
        next = std::find(next, countdown.end(), line);
        ASSERT_NE(next, countdown.end()) << utf8(line);
    }
    EXPECT_NE(lines.back(), countdown.front()) << "no count after 3";
    const std::wstring x = app.text(names::pickedXBox);
    EXPECT_TRUE(x == L"30" || x == L"31") << utf8(x);
    EXPECT_EQ(app.text(names::pickedYBox), L"40");
    EXPECT_EQ(app.text(names::pickedHandleBox), decimal(target.window()));
    EXPECT_EQ(app.text(names::pickedLine), fromGbk("已选取(") + x + fromGbk(",40):") + L"ClickTarget K");
    EXPECT_TRUE(target.clicks().empty());  // the pick itself clicks nothing
    // The line is there to be read on the screen too, also once the speed label beside it is redrawn.
    auto drawn = [&] {
        const std::vector<COLORREF> pixels = pixelsOf(app.screenRect(names::pickedLine));
        return std::count_if(pixels.begin(), pixels.end(), [](COLORREF c) { return (c & 0xFFFFFF) == 0; }) > 20;
    };
    EXPECT_TRUE(waitUntil(drawn, 5s));
    app.moveSlider(names::speedSlider, 20);
    ASSERT_TRUE(waitUntil([&] { return app.text(names::speedLabel) == fromGbk("当前速度：20毫秒/次"); }, 5s));
    pumpFor(300ms);
    EXPECT_TRUE(waitUntil(drawn, 5s));

    input::pressKey(VK_F10);
    EXPECT_TRUE(waitUntil([&] { return target.clicks().size() >= 3; }, 10s));
    input::pressKey(VK_F11);
    ASSERT_FALSE(target.clicks().empty());
    for (const auto& click : target.clicks()) {
        EXPECT_EQ(click.window, target.window());
        EXPECT_EQ(std::to_wstring(click.at.x), x);
        EXPECT_EQ(click.at.y, 40);
        EXPECT_FALSE(click.injected);
    }
}

// Every control the keyboard reaches says what it is; the link reads as a
// link; the panel buttons tell which panel is shown.
TEST_F(Keyboard, EveryReachableControlHasANameForScreenReaders) {
    ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    app.setChecked(names::modeBox, true);
    ASSERT_TRUE(waitUntil([&] { return app.enabled(names::crosshairBox); }, 5s));
    const std::wstring link = app.text(names::link);
    ASSERT_FALSE(link.empty());
    const struct {
        const char* control;
        std::wstring name;
    } rows[] = {
        {names::heartButton, fromGbk("自动刷心")},
        {names::grabButton, fromGbk("批量抢麦")},
        {names::clickerButton, fromGbk("连点抢麦")},
        {names::helpButton, fromGbk("使用帮助")},
        {names::grabStart, fromGbk("开始自动抢麦")},
        {names::grabStop, fromGbk("停止自动抢麦")},
        {names::heartSeconds, fromGbk("刷心间隔秒数")},
        {names::heartStart, fromGbk("开始挂机刷心")},
        {names::heartStop, fromGbk("停止挂机刷心")},
        {names::crosshairBox, fromGbk("选取点击位置的十字准星")},
        {names::speedSlider, fromGbk("当前速度：1毫秒/次")},
        {names::modeBox, fromGbk("关闭后台")},
        {names::link, link},
    };
    for (const auto& row : rows) {
        const ReaderView view = readerView(app.control(row.control));
        EXPECT_TRUE(view.found) << row.control;
        EXPECT_EQ(view.name, row.name) << row.control << ": " << utf8(view.name);
    }
    EXPECT_EQ(readerView(app.control(names::link)).role, ROLE_SYSTEM_LINK);

    // The slider's name follows its value.
    app.moveSlider(names::speedSlider, 250);
    EXPECT_TRUE(waitUntil([&] { return readerView(app.control(names::speedSlider)).name == fromGbk("当前速度：250毫秒/次"); }, 5s));

    // The button of the panel in view is the selected one.
    auto selected = [&](const char* button) { return (readerView(app.control(button)).state & STATE_SYSTEM_SELECTED) != 0; };
    EXPECT_TRUE(selected(names::grabButton));
    EXPECT_FALSE(selected(names::heartButton));
    EXPECT_FALSE(selected(names::clickerButton));
    app.click(names::clickerButton);
    ASSERT_TRUE(panelShown(names::clickerPanel));
    EXPECT_TRUE(waitUntil([&] { return selected(names::clickerButton) && !selected(names::grabButton); }, 5s));
    EXPECT_FALSE(selected(names::heartButton));
    ::CoUninitialize();
}

}  // namespace
