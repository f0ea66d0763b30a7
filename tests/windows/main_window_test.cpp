// The main window made in this very thread, so that what its handlers do
// can be seen before the thread runs another message: the clicker's mode box
// sets its caption and the crosshair's state within its own click, and a
// window at rest gets no timer message.
#include <windows.h>

#include <gtest/gtest.h>

#include "app/main_window.h"
#include "app/process_state.h"
#include "automation/main_form.h"
#include "testkit/testkit.h"
#include "toolkit/ui_thread.h"

namespace {

using namespace corvalen;
using namespace testkit;

// Timer messages this thread takes from its queue, for any window: a
// thread-local hook sees each one the loop gets.
int timerMessages = 0;
LRESULT CALLBACK countTimers(int code, WPARAM wp, LPARAM lp) {
    const auto* msg = reinterpret_cast<const MSG*>(lp);
    if (code == HC_ACTION && wp == PM_REMOVE && msg->message == WM_TIMER) ++timerMessages;
    return ::CallNextHookEx(nullptr, code, wp, lp);
}

class MainWindowHere : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(toolkit_.initialise());
        state_ = initGlobals();
        window_.emplace(toolkit_, *state_);
        ASSERT_TRUE(window_->load());
        // Set up once the last control of the form's table is made and the
        // message that made it is over.
        const int last = 1000 + static_cast<int>(mainWindowForm().controls.size()) - 1;
        ASSERT_TRUE(waitUntil(
            [&] {
                main_ = ::FindWindowW(nullptr, L"CorvalenV1.0");
                return main_ && findChildById(main_, last);
            },
            20s));
        pumpFor(200ms);
    }
    void TearDown() override {
        window_.reset();
        state_.reset();
    }
    HWND control(std::string_view name) const {
        const auto controls = mainWindowForm().controls;
        for (size_t i = 0; i < controls.size(); ++i)
            if (controls[i].name == name) return findChildById(main_, 1000 + static_cast<int>(i));
        return nullptr;
    }

    Toolkit toolkit_;
    std::unique_ptr<ProcessState> state_;
    std::optional<MainWindow> window_;
    HWND main_ = nullptr;
};

TEST_F(MainWindowHere, TheModeBoxsClickSetsItsCaptionAndTheCrosshairWithinTheClick) {
    HWND box = control(names::modeBox), crosshair = control(names::crosshairBox);
    ASSERT_TRUE(box && crosshair);
    EXPECT_EQ(textOf(box), fromGbk("开启后台"));
    EXPECT_FALSE(::IsWindowEnabled(crosshair));
    for (bool on : {true, false, true}) {
        // Sent within this thread: no other message runs until it returns.
        ::SendMessageW(box, BM_CLICK, 0, 0);
        EXPECT_EQ(::SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED, on);
        EXPECT_EQ(textOf(box), fromGbk(on ? "关闭后台" : "开启后台"));
        EXPECT_EQ(::IsWindowEnabled(crosshair) != FALSE, on);
    }
}

TEST_F(MainWindowHere, AtRestNoTimerWakesIt) {
    HHOOK hook = ::SetWindowsHookExW(WH_GETMESSAGE, &countTimers, nullptr, ::GetCurrentThreadId());
    ASSERT_NE(hook, nullptr);
    timerMessages = 0;
    pumpFor(1500ms);
    ::UnhookWindowsHookEx(hook);
    EXPECT_EQ(timerMessages, 0);
}

}  // namespace
