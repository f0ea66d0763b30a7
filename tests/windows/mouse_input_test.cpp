// Posted and injected clicks as the stand-in voice client's windows receive
// them: message, wParam and lParam exactly, in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "testkit/qtalk_fixture.h"
#include "winsvc/mouse_injector.h"
#include "winsvc/window_queries.h"

using namespace corvalen;
using testkit::QTalkFixture;
using testkit::ReceivedMessage;
using namespace std::chrono_literals;

namespace {

// Sends clicks in two ways and compares what the fixture's window recorded with the message,
// wParam and lParam expected. PostedClicks hands a window to postMouseClick, then posts a sentinel
// to that window and reads the record up to it, so a surplus message is caught as well as an
// absent one. InjectedClicks calls injectMouseClick, which takes no window: the input goes to
// whatever lies under the cursor, so that suite first sets the cursor and waits until its own
// window is there. The tests of a suite share one fixture, hence the record is cleared before a
// test sends anything.
struct Expected {
    UINT message;
    std::uint32_t wParam, lParam;
};

std::string describe(const std::vector<ReceivedMessage>& got) {
    std::string out;
    // Eight digits for the message and sixteen for each value would come to 49 characters, so no
    // line is cut short.
    char line[80];
    for (const ReceivedMessage& m : got) {
        std::snprintf(line, sizeof line, "  %04X w %llX l %llX\n", m.message, static_cast<unsigned long long>(m.wParam),
                      static_cast<unsigned long long>(m.lParam));
        out += line;
    }
    return out;
}

// Each expected 32-bit value widened without sign, as the poster widens it.
bool same(const std::vector<ReceivedMessage>& got, const std::vector<Expected>& want) {
    // Comparing the sizes first makes a surplus message fail the case and lets the loop index both
    // lists.
    if (got.size() != want.size()) return false;
    for (std::size_t i = 0; i < got.size(); ++i)
        if (got[i].message != want[i].message || got[i].wParam != static_cast<WPARAM>(want[i].wParam) ||
            got[i].lParam != static_cast<LPARAM>(want[i].lParam))
            return false;
    return true;
}

// The sum wraps modulo 2^32, so a negative x borrows from the y half: packed(-5, 10) is 0x000A0000
// - 5 = 0x0009FFFB, where masking each half to 16 bits would give 0x000AFFFB. The NegativeX case
// expects the borrowed form.
std::uint32_t packed(int x, int y) { return static_cast<std::uint32_t>(y) * 65536u + static_cast<std::uint32_t>(x); }

// Posted after a case: once it arrives, everything the case posted has arrived
// before it (posts from one thread to one window keep their order).
constexpr UINT kSentinel = WM_MOUSEHWHEEL;
// Checked together with the message number, so that a real horizontal wheel event is not taken for
// the end of the case.
constexpr WPARAM kSentinelWParam = 0x5E47;

class PostedClicks : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // Posted clicks need no cursor over the window; keep it away, so no
        // real mouse move mixes in.
        ASSERT_TRUE(testkit::placeCursor(50, 60));
        qt = new QTalkFixture(QTalkFixture::start({{.title = "QT语音 - 房间", .x = 300, .y = 200}}));
        ASSERT_TRUE(qt->started());
    }
    static void TearDownTestSuite() {
        delete qt;
        qt = nullptr;
    }

    // What the window got from `post`, up to the sentinel.
    static std::vector<ReceivedMessage> received(const std::function<void()>& post) {
        HWND w = qt->window(0);
        // Without this, messages of an earlier case would count as this one's.
        qt->forgetMessages();
        post();
        ::PostMessageW(w, kSentinel, kSentinelWParam, 0);
        std::vector<ReceivedMessage> got;
        bool ended = testkit::waitUntil(
            [&] {
                got = qt->messages(w);
                // Only the last entry is looked at: the sentinel is posted after everything else,
                // so finding it there means the list is complete.
                return !got.empty() && got.back().message == kSentinel && got.back().wParam == kSentinelWParam;
            },
            5s);
        EXPECT_TRUE(ended);
        // After a timeout the last entry, if there is one, is not the sentinel; it stays in the
        // list for the failure text.
        if (ended) got.pop_back();
        return got;
    }

    static QTalkFixture* qt;
};
QTalkFixture* PostedClicks::qt = nullptr;

// Button and action are plain integers, so the table can also hold codes without a name, such as
// button 6 and action 9.
struct PostCase {
    const char* name;
    std::optional<int> x, y;
    std::int32_t button, action;
    std::vector<Expected> messages;
};

constexpr std::uint32_t k10x20 = 0x0014000A;
// The point (10, 20) moved by a fixed (585, 383): 0x0253 is 595 and 0x0193 is 403. The wheel and
// context menu messages carry this moved point, while moves and button messages carry the plain
// one. WheelDownAtOrigin shows the shift alone, 0x017F0249 for (0, 0).
constexpr std::uint32_t kShifted10x20 = 0x01930253;

// Each posted move has wParam 0x0002, whatever the button. A double click is down, up and the
// double-click message, with no second up. The wheel posts no move; its turn is in the high word
// of wParam, 0x0078 for +120 up and 0xFF88 for -120 down. An unknown button leaves just the move,
// but an unknown action of the right button still brings the context menu.
const PostCase kPostCases[] = {
    {"OmittedButtonAndAction", 10, 20, MouseButton::Default, ClickAction::Default,
     {{WM_MOUSEMOVE, 0x0002, k10x20}, {WM_LBUTTONDOWN, 0x0001, k10x20}, {WM_LBUTTONUP, 0, k10x20}}},
    {"HeartPoint", 490, 167, MouseButton::Default, ClickAction::Default,
     {{WM_MOUSEMOVE, 0x0002, 0x00A701EA}, {WM_LBUTTONDOWN, 0x0001, 0x00A701EA}, {WM_LBUTTONUP, 0, 0x00A701EA}}},
    {"GrabPoint", 309, 98, MouseButton::Left, ClickAction::Click,
     {{WM_MOUSEMOVE, 0x0002, 0x00620135}, {WM_LBUTTONDOWN, 0x0001, 0x00620135}, {WM_LBUTTONUP, 0, 0x00620135}}},
    {"LeftDoubleClick", 10, 20, MouseButton::Left, ClickAction::DoubleClick,
     {{WM_MOUSEMOVE, 0x0002, k10x20},
      {WM_LBUTTONDOWN, 0x0001, k10x20},
      {WM_LBUTTONUP, 0, k10x20},
      {WM_LBUTTONDBLCLK, 0, k10x20}}},
    {"LeftPress", 10, 20, MouseButton::Left, ClickAction::Press,
     {{WM_MOUSEMOVE, 0x0002, k10x20}, {WM_LBUTTONDOWN, 0x0001, k10x20}}},
    {"LeftRelease", 10, 20, MouseButton::Left, ClickAction::Release,
     {{WM_MOUSEMOVE, 0x0002, k10x20}, {WM_LBUTTONUP, 0, k10x20}}},
    {"WheelUp", 10, 20, MouseButton::WheelUp, ClickAction::Click, {{WM_MOUSEWHEEL, 0x00780010, kShifted10x20}}},
    {"WheelDownAtOrigin", 0, 0, MouseButton::WheelDown, ClickAction::Default,
     {{WM_MOUSEWHEEL, 0xFF880010, 0x017F0249}}},
    {"RightClick", 10, 20, MouseButton::Right, ClickAction::Click,
     {{WM_MOUSEMOVE, 0x0002, k10x20},
      {WM_RBUTTONDOWN, 0x0002, k10x20},
      {WM_RBUTTONUP, 0x0002, k10x20},
      {WM_CONTEXTMENU, 0x000206AE, kShifted10x20}}},
    {"RightDoubleClick", 10, 20, MouseButton::Right, ClickAction::DoubleClick,
     {{WM_MOUSEMOVE, 0x0002, k10x20},
      {WM_RBUTTONDOWN, 0x0002, k10x20},
      {WM_RBUTTONUP, 0x0002, k10x20},
      {WM_RBUTTONDBLCLK, 0, k10x20},
      {WM_CONTEXTMENU, 0x000206AE, kShifted10x20}}},
    {"RightUnknownAction", 10, 20, MouseButton::Right, 9,
     {{WM_MOUSEMOVE, 0x0002, k10x20}, {WM_CONTEXTMENU, 0x000206AE, kShifted10x20}}},
    {"MiddleClick", 10, 20, MouseButton::Middle, ClickAction::Click,
     {{WM_MOUSEMOVE, 0x0002, k10x20}, {WM_MBUTTONDOWN, 0x0010, k10x20}, {WM_MBUTTONUP, 0, k10x20}}},
    {"MiddleDoubleClick", 10, 20, MouseButton::Middle, ClickAction::DoubleClick,
     {{WM_MOUSEMOVE, 0x0002, k10x20},
      {WM_MBUTTONDOWN, 0x0010, k10x20},
      {WM_MBUTTONUP, 0, k10x20},
      {WM_MBUTTONDBLCLK, 0, k10x20}}},
    {"NegativeX", -5, 10, MouseButton::Left, ClickAction::Click,
     {{WM_MOUSEMOVE, 0x0002, 0x0009FFFB}, {WM_LBUTTONDOWN, 0x0001, 0x0009FFFB}, {WM_LBUTTONUP, 0, 0x0009FFFB}}},
    {"UnknownButton", 10, 20, 6, ClickAction::Click, {{WM_MOUSEMOVE, 0x0002, k10x20}}},
    {"ZeroXIsUsedAsZero", 0, 7, MouseButton::Left, ClickAction::Press,
     {{WM_MOUSEMOVE, 0x0002, 0x00070000}, {WM_LBUTTONDOWN, 0x0001, 0x00070000}}},
};

TEST_F(PostedClicks, ArriveInOrderWithExactValues) {
    for (const PostCase& c : kPostCases) {
        SCOPED_TRACE(c.name);
        HWND w = qt->window(0);
        std::vector<ReceivedMessage> got = received([&] { postMouseClick(w, c.x, c.y, c.button, c.action); });
        EXPECT_TRUE(same(got, c.messages)) << "received:\n" << describe(got);
        EXPECT_TRUE(std::none_of(got.begin(), got.end(), [](const ReceivedMessage& m) { return m.injected; }));
    }
}

TEST_F(PostedClicks, OmittedCoordinatesComeFromTheCursorInTheClientArea) {
    HWND w = qt->window(0);
    const Point origin = clientOrigin(w);
    ASSERT_TRUE(testkit::placeCursor(50, 60));  // left of and above the window: negative client coordinates
    // Cursor position relative to the client area. If that area began at (308, 231), these would
    // be -258 and -171, and packed() would give 0xFF54FEFE.
    const int cx = 50 - origin.x, cy = 60 - origin.y;
    // Makes sure that the cases below really cover the borrow in packed().
    ASSERT_LT(cx, 0);
    struct Case {
        // Each coordinate falls back to the cursor by itself: in YOmitted x stays 0, since a zero
        // counts as given and only nullopt as omitted.
        const char* name;
        std::optional<int> x, y;
        std::uint32_t lParam;
    } cases[] = {
        {"BothOmitted", std::nullopt, std::nullopt, packed(cx, cy)},
        {"YOmitted", 0, std::nullopt, packed(0, cy)},
        {"XOmitted", std::nullopt, 7, packed(cx, 7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ReceivedMessage> got = received([&] { postMouseClick(w, c.x, c.y); });
        EXPECT_TRUE(same(got, {{WM_MOUSEMOVE, 0x0002, c.lParam},
                               {WM_LBUTTONDOWN, 0x0001, c.lParam},
                               {WM_LBUTTONUP, 0, c.lParam}}))
            << "received:\n"
            << describe(got);
    }
}

TEST_F(PostedClicks, ANullWindowMeansTheDesktop) {
    EXPECT_EQ(clickTarget(nullptr), ::GetDesktopWindow());
    EXPECT_EQ(clickTarget(qt->window(0)), qt->window(0));
    std::vector<ReceivedMessage> got = received([] {
        postMouseClick(nullptr, 10, 20);
        postMouseClick(nullptr);
        postMouseClick(nullptr, std::nullopt, std::nullopt, MouseButton::Right, ClickAction::Click);
    });
    EXPECT_TRUE(got.empty()) << describe(got);
    // received() takes the sentinel off its own copy of the list, so the fixture's record still
    // holds it.
    EXPECT_TRUE(qt->allMessages().size() == 1);  // the sentinel alone, to the one window
}

// A handle that was a window once: the click goes nowhere, not to the desktop
// as a null handle's does, nor to the window under the cursor.
TEST_F(PostedClicks, ToAHandleThatIsNoWindowDoNothing) {
    HWND gone = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(gone, nullptr);
    ::DestroyWindow(gone);
    ASSERT_FALSE(::IsWindow(gone));
    EXPECT_EQ(clickTarget(gone), gone);

    HWND w = qt->window(0);
    const Point origin = clientOrigin(w);
    ASSERT_TRUE(testkit::placeCursor(origin.x + 40, origin.y + 30));
    ASSERT_TRUE(testkit::waitUntil([&] { return windowUnderCursor() == w; }, 5s));
    std::vector<ReceivedMessage> got = received([&] {
        postMouseClick(gone, 10, 20);
        postMouseClick(gone);
        postMouseClick(gone, std::nullopt, std::nullopt, MouseButton::Right, ClickAction::Click);
    });
    // The cursor's own moves carry no button state; a posted click's move does.
    std::erase_if(got, [](const ReceivedMessage& m) { return m.message == WM_MOUSEMOVE && m.wParam == 0; });
    EXPECT_TRUE(got.empty()) << describe(got);
    ASSERT_TRUE(testkit::placeCursor(50, 60));
}

// Real button events at the cursor, over a frameless window whose client
// area starts at (300, 300).
class InjectedClicks : public testing::Test {
protected:
    static void SetUpTestSuite() {
        qt = new QTalkFixture(
            QTalkFixture::start({{.title = "QT语音 - 前台", .popup = true, .x = 300, .y = 300, .width = 400, .height = 300}}));
        ASSERT_TRUE(qt->started());
        // Screen point (500, 450) is client point (200, 150) of the window at (300, 300), well
        // inside its 400 by 300 area.
        ASSERT_TRUE(testkit::placeCursor(500, 450));
        // A started window need not be on top at once; a click injected before that would land in
        // another window.
        ASSERT_TRUE(testkit::waitUntil([] { return windowUnderCursor() == qt->window(0); }, 5s));
    }
    static void TearDownTestSuite() {
        delete qt;
        qt = nullptr;
    }
    // Leaves out the moves, which Windows may produce at any time when the cursor or the windows
    // under it change, so their number can't be foreseen.
    static std::vector<ReceivedMessage> buttonMessages() {
        std::vector<ReceivedMessage> out;
        for (const ReceivedMessage& m : qt->messages(qt->window(0)))
            if (m.message != WM_MOUSEMOVE) out.push_back(m);
        return out;
    }
    // On a timeout the shorter list is returned, and the caller's comparison reports it. Messages
    // beyond the count that are already there are kept, so they fail the comparison too.
    static std::vector<ReceivedMessage> waitForButtonMessages(std::size_t count) {
        std::vector<ReceivedMessage> got;
        testkit::waitUntil([&] { return (got = buttonMessages()).size() >= count; }, 5s);
        return got;
    }
    static QTalkFixture* qt;
};
QTalkFixture* InjectedClicks::qt = nullptr;

// y 150 is 0x96 in the high word, x 200 is in the low word.
constexpr std::uint32_t kAt200x150 = 0x00960000 + 200;

TEST_F(InjectedClicks, ArriveAsRealButtonMessagesAtTheCursor) {
    struct Case {
        const char* name;
        std::int32_t button, action;
        std::vector<Expected> messages;
    } cases[] = {
        {"LeftClick", MouseButton::Left, ClickAction::Click,
         {{WM_LBUTTONDOWN, MK_LBUTTON, kAt200x150}, {WM_LBUTTONUP, 0, kAt200x150}}},
        {"OmittedButtonAndAction", MouseButton::Default, ClickAction::Default,
         {{WM_LBUTTONDOWN, MK_LBUTTON, kAt200x150}, {WM_LBUTTONUP, 0, kAt200x150}}},
        {"RightClick", MouseButton::Right, ClickAction::Click,
         {{WM_RBUTTONDOWN, MK_RBUTTON, kAt200x150}, {WM_RBUTTONUP, 0, kAt200x150}}},
        {"MiddleClick", MouseButton::Middle, ClickAction::Click,
         {{WM_MBUTTONDOWN, MK_MBUTTON, kAt200x150}, {WM_MBUTTONUP, 0, kAt200x150}}},
        {"PressThenRelease", MouseButton::Left, ClickAction::Press, {{WM_LBUTTONDOWN, MK_LBUTTON, kAt200x150}}},
        {"Release", MouseButton::Left, ClickAction::Release, {{WM_LBUTTONUP, 0, kAt200x150}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qt->forgetMessages();
        injectMouseClick(c.button, c.action);
        std::vector<ReceivedMessage> got = waitForButtonMessages(c.messages.size());
        EXPECT_TRUE(same(got, c.messages)) << "received:\n" << describe(got);
        EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](const ReceivedMessage& m) { return m.injected; }))
            << "a button message came posted";
    }
}

TEST_F(InjectedClicks, DoubleClickIsTwoClicksADoubleClickTimeApart) {
    qt->forgetMessages();
    // A user setting, so it is read rather than assumed; at 500 ms the checks below ask for at
    // least 480.
    const DWORD pause = ::GetDoubleClickTime();
    const auto start = testkit::Clock::now();
    injectMouseClick(MouseButton::Left, ClickAction::DoubleClick);
    const auto took = testkit::Clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(pause) - 20ms);

    std::vector<ReceivedMessage> got = waitForButtonMessages(4);
    // The second press is expected as a plain WM_LBUTTONDOWN, not WM_LBUTTONDBLCLK. This must hold
    // before got[1] and got[2] are read below.
    ASSERT_TRUE(same(got, {{WM_LBUTTONDOWN, MK_LBUTTON, kAt200x150},
                           {WM_LBUTTONUP, 0, kAt200x150},
                           {WM_LBUTTONDOWN, MK_LBUTTON, kAt200x150},
                           {WM_LBUTTONUP, 0, kAt200x150}}))
        << "received:\n"
        << describe(got);
    // From the first release to the second press by the messages' own times, which shows that the
    // pause lies between the clicks and not before or after them.
    EXPECT_GE(got[2].time - got[1].time, pause - 20);
}

// Differs from postMouseClick, which posts wheel messages and, for an unknown button, still a
// move.
TEST_F(InjectedClicks, WheelAndUnknownCodesProduceNothing) {
    qt->forgetMessages();
    injectMouseClick(MouseButton::WheelUp, ClickAction::Click);
    injectMouseClick(MouseButton::WheelDown);
    injectMouseClick(6, ClickAction::Click);
    injectMouseClick(MouseButton::Left, 9);
    // A middle click after them: once it has arrived, anything before it has too.
    injectMouseClick(MouseButton::Middle, ClickAction::Click);
    std::vector<ReceivedMessage> got;
    // Waits for the release and not for a count, so that a stray message before the middle click
    // ends up in the list and fails the comparison.
    testkit::waitUntil([&] { return !(got = buttonMessages()).empty() && got.back().message == WM_MBUTTONUP; }, 5s);
    EXPECT_TRUE(same(got, {{WM_MBUTTONDOWN, MK_MBUTTON, kAt200x150}, {WM_MBUTTONUP, 0, kAt200x150}}))
        << "received:\n"
        << describe(got);
}

}  // namespace
