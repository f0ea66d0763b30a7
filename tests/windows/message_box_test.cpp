// The program's one message box: GBK text and title shown as written, the
// button pressed handed back; answered from a second thread.
#include "toolkit/message_box.h"

#include <gtest/gtest.h>

#include <thread>

#include "testkit/testkit.h"

namespace {

using namespace testkit;

TEST(MessageBox, AnswersTheButtonPressedUnderTheTitleGiven) {
    const struct {
        UINT style;
        const char* title;
        int button;
    } cases[] = {
        {MB_OK, "友情提醒", IDOK},
        {MB_OKCANCEL, "提示", IDCANCEL},
        {MB_YESNO, "友情提醒", IDNO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        std::wstring shownText;
        std::thread answerer([&] {
            if (HWND box = findMessageBox(::GetCurrentProcessId(), fromGbk(c.title), 10s)) {
                shownText = messageBoxText(box);
                pressDialogButton(box, c.button);
            }
        });
        EXPECT_EQ(corvalen::messageBox("内容", c.title, c.style), c.button);
        answerer.join();
        EXPECT_EQ(shownText, fromGbk("内容"));
    }
}

}  // namespace
