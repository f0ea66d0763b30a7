// The guard that keeps the clicks this process injects off its own windows:
// a window of the test's thread, the cursor over it, clicks injected as the
// foreground clicker injects them and one made as the user's hand makes it.
#include <windows.h>

#include <gtest/gtest.h>

#include "testkit/click_target.h"
#include "testkit/testkit.h"
#include "testkit/user_input.h"
#include "winsvc/mouse_injector.h"
#include "winsvc/own_click_guard.h"

using namespace testkit;
using namespace corvalen;

namespace {
// Longer than a double click's time, so that two clicks stay two.
void settle() { pumpFor(std::chrono::milliseconds(::GetDoubleClickTime() + 200)); }
}  // namespace

TEST(OwnClickGuard, OurInjectedClicksDoNothingOnOurWindowsWhileTheUsersStillDo) {
    ClickTarget ours(L"ours", {100, 100, 500, 400});
    const POINT at = ClickTarget::screenPoint(ours.window(), {50, 60});
    input::moveMouseTo(at);
    ::SetForegroundWindow(ours.window());
    {
        OwnClickGuard guard;
        ASSERT_TRUE(guard);
        injectMouseClick(MouseButton::Left, ClickAction::Click);
        injectMouseClick(MouseButton::Left, ClickAction::DoubleClick);
        settle();
        EXPECT_EQ(ours.clicks().size(), 0u) << "a click of ours landed on our window";

        input::clickAt(at);  // no mark: the user's
        EXPECT_TRUE(waitUntil([&] { return ours.clicks().size() == 1; }, 5s));
        settle();
    }
    ours.forget();
    // Without the guard, the same clicks land.
    injectMouseClick(MouseButton::Left, ClickAction::Click);
    EXPECT_TRUE(waitUntil([&] { return ours.clicks().size() == 1; }, 5s));
}
