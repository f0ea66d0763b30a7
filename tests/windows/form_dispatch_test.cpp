// A form's event handler that throws: the form goes on, the next event
// still arrives, and a close question that failed keeps the window open.
#include <gtest/gtest.h>

#include <stdexcept>

#include "toolkit/form.h"
#include "toolkit/ui_thread.h"

using namespace corvalen;

namespace {

struct FailingHandlers : FormEvents {
    int clicks = 0;
    void onClicked(Form&, std::string_view) override {
        ++clicks;
        throw std::runtime_error("the handler failed");
    }
    bool onCanClose(Form&) override { throw std::runtime_error("the handler failed"); }
};

}  // namespace

TEST(FormDispatch, AFailedHandlerLeavesTheFormGoing) {
    Toolkit toolkit;
    ASSERT_TRUE(toolkit.initialise());
    FailingHandlers handlers;
    Form form{toolkit, FormTable{"dispatch", 200, 100, false, 0, {{"button", ControlKind::Button, "", 0, 0, 80, 24, "press"}}},
              handlers};
    ASSERT_TRUE(form.load());
    HWND button = form.control("button");
    const WPARAM clicked = MAKEWPARAM(::GetDlgCtrlID(button), BN_CLICKED);

    ::SendMessageW(form.handle(), WM_COMMAND, clicked, reinterpret_cast<LPARAM>(button));
    ::SendMessageW(form.handle(), WM_COMMAND, clicked, reinterpret_cast<LPARAM>(button));
    EXPECT_EQ(handlers.clicks, 2);

    ::SendMessageW(form.handle(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(form.alive());
}
