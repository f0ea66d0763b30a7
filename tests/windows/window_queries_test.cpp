// The window and process queries against the stand-in voice client, a
// separate process with windows of the voice client's class.
#include <gtest/gtest.h>

#include <set>

#include "testkit/qtalk_fixture.h"
#include "winsvc/window_queries.h"

#include <tlhelp32.h>  // after windows.h, which the line above brings

using namespace corvalen;
using testkit::QTalkExecutable;
using testkit::QTalkFixture;
using testkit::QTalkWindowOptions;
using namespace std::chrono_literals;

namespace corvalen {
void PrintTo(const Point& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }
void PrintTo(const WindowBounds& b, std::ostream* os) {
    *os << "(" << b.left << ", " << b.top << ", " << b.width << " x " << b.height << ")";
}
}  // namespace corvalen

namespace {

HWND noWindow() { return reinterpret_cast<HWND>(static_cast<LONG_PTR>(0x7FFF1234)); }

void placeCursor(int x, int y) { ASSERT_TRUE(testkit::placeCursor(x, y)) << x << "," << y; }

bool listed(const std::vector<WindowRecord>& records, HWND window) {
    for (const WindowRecord& r : records)
        if (r.handle == window) return true;
    return false;
}

TEST(WindowBounds, GivesLeftTopAndSize) {
    QTalkFixture qt = QTalkFixture::start({{.title = "Bounds", .x = 100, .y = 50, .width = 300, .height = 200}});
    ASSERT_TRUE(qt.started());
    EXPECT_EQ(windowBounds(qt.window(0)), (WindowBounds{100, 50, 300, 200}));
    EXPECT_EQ(windowBounds(noWindow()), (WindowBounds{0, 0, 0, 0}));
}

TEST(CursorInClient, IsTheCursorRelativeToTheClientOrigin) {
    // A frameless window: its client area starts where the window does.
    QTalkFixture qt = QTalkFixture::start({{.title = "Origin", .popup = true, .x = 10, .y = 20}});
    ASSERT_TRUE(qt.started());
    HWND w = qt.window(0);
    EXPECT_EQ(clientOrigin(w), (Point{10, 20}));

    struct Case {
        int cursorX, cursorY;
        Point expected;
    } cases[] = {{15, 18, {5, -2}}, {400, 300, {390, 280}}, {3, 4, {-7, -16}}, {10, 20, {0, 0}}};
    for (const Case& c : cases) {
        placeCursor(c.cursorX, c.cursorY);
        EXPECT_EQ(cursorInClient(w), c.expected) << c.cursorX << "," << c.cursorY;
    }
}

TEST(CursorInClient, OfNoWindowIsTheScreenPosition) {
    placeCursor(321, 234);
    EXPECT_EQ(cursorPosition(), (Point{321, 234}));
    EXPECT_EQ(cursorInClient(nullptr), (Point{321, 234}));
    EXPECT_EQ(clientOrigin(noWindow()), (Point{0, 0}));
}

TEST(WindowUnderCursor, IsTheWindowAtTheCursor) {
    QTalkFixture qt = QTalkFixture::start({{.title = "Under", .popup = true, .x = 200, .y = 200}});
    ASSERT_TRUE(qt.started());
    placeCursor(400, 350);
    EXPECT_EQ(windowUnderCursor(), qt.window(0));
}

TEST(WindowTexts, TitleAndClassAreCutToTheirBuffers) {
    const std::string longTitle(300, 'a');
    std::string chineseTitle;
    for (int i = 0; i < 200; ++i) chineseTitle += "房";
    const std::string longClass(60, 'C');
    struct Case {
        std::string title, className, expectedTitle, expectedClass;
    } cases[] = {
        {"QT语音 - 房间 (12345)", "TXGuiFoundation", "QT语音 - 房间 (12345)", "TXGuiFoundation"},
        {longTitle, longClass, std::string(255, 'a'), std::string(49, 'C')},
        {"", std::string(49, 'D'), "", std::string(49, 'D')},
        {std::string(255, 'b'), "Other", std::string(255, 'b'), "Other"},
    };
    std::vector<QTalkWindowOptions> windows;
    for (const Case& c : cases) windows.push_back({.title = c.title, .className = c.className});
    windows.push_back({.title = chineseTitle});
    QTalkFixture qt = QTalkFixture::start(windows);
    ASSERT_TRUE(qt.started());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(windowTitle(qt.window(i)), cases[i].expectedTitle) << i;
        EXPECT_EQ(windowClassName(qt.window(i)), cases[i].expectedClass) << i;
    }
    // Two-byte characters: at most 255 bytes, the start of the title.
    std::string cut = windowTitle(qt.window(std::size(cases)));
    EXPECT_LE(cut.size(), 255u);
    EXPECT_GE(cut.size(), 254u);
    EXPECT_EQ(chineseTitle.substr(0, cut.size()), cut);

    EXPECT_EQ(windowTitle(noWindow()), "");
    EXPECT_EQ(windowClassName(noWindow()), "");
}

TEST(WindowIds, AreTheOwningProcessAndThread) {
    QTalkFixture qt = QTalkFixture::start({{.title = "One"}, {.title = "Two", .visible = false}});
    ASSERT_TRUE(qt.started());
    EXPECT_EQ(windowProcessId(qt.window(0)), qt.processId());
    EXPECT_EQ(windowProcessId(qt.window(1)), qt.processId());
    EXPECT_NE(windowThreadId(qt.window(0)), 0u);
    EXPECT_EQ(windowThreadId(qt.window(0)), windowThreadId(qt.window(1)));
    EXPECT_NE(windowThreadId(qt.window(0)), ::GetCurrentThreadId());
    EXPECT_EQ(windowProcessId(noWindow()), 0u);
    EXPECT_EQ(windowThreadId(noWindow()), 0u);
    EXPECT_EQ(ownProcessId(), ::GetCurrentProcessId());
}

TEST(EnumVisibleWindows, ListsTheVisibleTopLevelWindowsOnly) {
    QTalkFixture qt = QTalkFixture::start({{.title = "Shown - 1", .withChild = true},
                                           {.title = "Hidden - 2", .visible = false},
                                           {.title = "Minimised - 3", .minimised = true}});
    ASSERT_TRUE(qt.started());
    std::vector<WindowRecord> records{{.handle = noWindow(), .title = "left over"}};
    const std::size_t count = enumVisibleWindows(records);
    EXPECT_EQ(count, records.size());
    EXPECT_FALSE(listed(records, noWindow()));
    EXPECT_FALSE(listed(records, qt.window(1)));
    EXPECT_FALSE(listed(records, qt.child(0)));
    EXPECT_TRUE(listed(records, qt.window(2)));
    for (const WindowRecord& r : records) EXPECT_TRUE(::IsWindowVisible(r.handle)) << r.title;
    for (const WindowRecord& r : records) {
        if (r.handle != qt.window(0)) continue;
        EXPECT_EQ(r.processId, qt.processId());
        EXPECT_EQ(r.threadId, windowThreadId(qt.window(0)));
        EXPECT_EQ(r.title, "Shown - 1");
        EXPECT_EQ(r.className, "TXGuiFoundation");
    }
    EXPECT_TRUE(listed(records, qt.window(0)));

    // Hiding later takes a window off the list.
    ASSERT_TRUE(qt.show(0, SW_HIDE));
    enumVisibleWindows(records);
    EXPECT_FALSE(listed(records, qt.window(0)));
}

TEST(FindProcessWindow, IsTheFirstVisibleWindowTheSystemEnumerates) {
    QTalkFixture qt = QTalkFixture::start(
        {{.title = "Hidden", .visible = false}, {.title = "First - 1"}, {.title = "Second - 2"}});
    ASSERT_TRUE(qt.started());
    const std::vector<HWND> order = testkit::topWindowsOf(qt.processId(), true);
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order.front(), qt.window(1));  // the stand-in keeps the list's Z order
    EXPECT_EQ(findProcessWindow(qt.processId()), order.front());
    EXPECT_EQ(findProcessWindow(ownProcessId()), nullptr);  // this test shows no window
}

TEST(FindProcessWindow, OfAProcessWithOnlyHiddenWindowsIsNull) {
    QTalkFixture qt = QTalkFixture::start({{.title = "A", .visible = false}, {.title = "B", .visible = false}});
    ASSERT_TRUE(qt.started());
    EXPECT_EQ(findProcessWindow(qt.processId()), nullptr);
    ASSERT_TRUE(qt.show(1, SW_SHOWNOACTIVATE));
    EXPECT_EQ(findProcessWindow(qt.processId()), qt.window(1));
}

TEST(SnapshotProcesses, ReplacesTheListWithTheRunningProcesses) {
    QTalkFixture qt = QTalkFixture::start({{.title = "Snap"}});
    ASSERT_TRUE(qt.started());
    std::vector<ProcessRecord> processes{{"left over.exe", 0xFFFFFFF0}};
    for (DWORD flags : {kFullSnapshot, kFullSnapshot, DWORD{TH32CS_SNAPPROCESS}}) {
        const std::size_t count = snapshotProcesses(processes, flags);
        EXPECT_EQ(count, processes.size());
        std::set<DWORD> ids;
        bool sawOwn = false, sawStandIn = false;
        for (const ProcessRecord& p : processes) {
            EXPECT_TRUE(ids.insert(p.processId).second) << "listed twice: " << p.exeName;
            EXPECT_NE(p.exeName, "left over.exe");
            if (p.processId == ownProcessId()) sawOwn = p.exeName == "win.window_queries_test.exe";
            if (p.processId == qt.processId()) sawStandIn = p.exeName == "QTalk.exe";
        }
        EXPECT_TRUE(sawOwn);
        EXPECT_TRUE(sawStandIn);
    }
}

struct NameCase {
    QTalkExecutable exe;
    const char* expected;
};

class ProcessNameOfWindow : public testing::TestWithParam<NameCase> {};

TEST_P(ProcessNameOfWindow, IsTheExactExecutableNameOfAVisibleTopLevelWindow) {
    QTalkFixture qt = QTalkFixture::start(
        {{.title = "QT语音 - 1", .withChild = true}, {.title = "QT语音 - 2", .visible = false}}, GetParam().exe);
    ASSERT_TRUE(qt.started());
    EXPECT_EQ(processNameOfWindow(qt.window(0)), GetParam().expected);
    EXPECT_EQ(processNameOfWindow(qt.window(1)), "");
    EXPECT_EQ(processNameOfWindow(qt.child(0)), "");
    // The scan's lookup, with its one snapshot of the processes alone, answers alike.
    ScanProcessLookup scan;
    for (HWND w : {qt.window(0), qt.window(1), qt.child(0), HWND{}})
        EXPECT_EQ(scan(w), processNameOfWindow(w));
}

INSTANTIATE_TEST_SUITE_P(Executables, ProcessNameOfWindow,
                         testing::Values(NameCase{QTalkExecutable::QTalk, "QTalk.exe"},
                                         NameCase{QTalkExecutable::LowerCase, "qtalk.exe"},
                                         NameCase{QTalkExecutable::OtherName, "QTalk2.exe"}));

TEST(ProcessNameOfWindowGone, IsEmptyOnceTheProcessHasEnded) {
    QTalkFixture qt = QTalkFixture::start({{.title = "Ending - 1"}});
    ASSERT_TRUE(qt.started());
    HWND w = qt.window(0);
    ASSERT_EQ(processNameOfWindow(w), "QTalk.exe");
    qt.stop();
    ASSERT_TRUE(testkit::waitUntil([&] { return !::IsWindow(w); }, 5s));
    EXPECT_EQ(processNameOfWindow(w), "");
    EXPECT_EQ(processNameOfWindow(noWindow()), "");
    EXPECT_EQ(processNameOfWindow(nullptr), "");
}

}  // namespace
