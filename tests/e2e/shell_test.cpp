// The application shell as a user meets it: the window, its panels, the help
// box, closing to the tray and coming back, the tray menu, and the ways the
// program ends.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "automation/main_form.h"
#include "config/trace.h"
#include "testkit/main_window_driver.h"
#include "testkit/servers.h"
#include "testkit/stand_in_shell.h"
#include "testkit/testkit.h"
#include "update/update_messages.h"
#include "testkit/update_road_kit.h"
#include "testkit/user_input.h"
#include "toolkit/tray_icon.h"
#include "toolkit/wide_text.h"

using namespace testkit;

namespace {

const std::wstring kTitle = fromGbk(corvalen::mainWindowTitle);

int controlId(std::string_view name) {
    static const corvalen::FormTable form = corvalen::mainWindowForm();
    for (size_t i = 0; i < form.controls.size(); ++i)
        if (form.controls[i].name == name) return 1000 + static_cast<int>(i);
    ADD_FAILURE() << "no control named " << name;
    return 0;
}

constexpr auto kStartPatience = 60s;

// One started copy of the program with its main window.
struct Running {
    std::string folder = freshFolder("shell");
    std::string trace = folder + "/trace.txt";
    Addresses addresses;
    Program program;
    HWND window = nullptr;

    explicit Running(const std::string& startIn = "", const Addresses& given = {}) : addresses(given) {
        program = startTestBuild(addresses, startIn.empty() ? folder : startIn, {L"CORVALEN_TRACE=" + widePath(trace)});
        window = findWindow(program.id(), kTitle, kStartPatience);
        // A window that never comes on screen, or is never set up after it
        // (its last controls, the clicker, the tray icon), counts as none:
        // every test begins by asserting that there is one. A start among
        // other Wine sessions on two busy cores takes tens of seconds.
        if (!waitUntil([&] { return window && ::IsWindowVisible(window); }, kStartPatience) ||
            !waitUntil([&] { return traced(corvalen::kSetUpTrace) == 1; }, kStartPatience))
            window = nullptr;
    }
    // The home page's host as captions show it.
    std::string home() const {
        return "127.0.0.1:" + std::to_string(addresses.home ? addresses.home : refusingPort());
    }
    HWND control(std::string_view name) const { return findChildById(window, controlId(name)); }
    bool shown(std::string_view name) const { return ::IsWindowVisible(control(name)) != FALSE; }
    void click(std::string_view name) const { ::PostMessageW(control(name), BM_CLICK, 0, 0); }
    void tray(UINT mouseMessage) const { ::PostMessageW(window, corvalen::kTrayCallbackMessage, 1, mouseMessage); }
    int traced(std::string_view line) const {
        std::string text = readFile(trace);
        int n = 0;
        for (size_t p = 0; (p = text.find(line, p)) != std::string::npos; ++p) ++n;
        return n;
    }
    int cleanups() const { return traced(corvalen::kExitCleanupTrace); }
    bool trayIconPresent() const {
        NOTIFYICONDATAW nid{};
        nid.cbSize = sizeof nid;
        nid.hWnd = window;
        nid.uID = 1;
        return ::Shell_NotifyIconW(NIM_MODIFY, &nid) != FALSE;  // only an existing icon can be modified
    }
};


}  // namespace

TEST(Shell, StartsCentredWithTheGrabPanelInViewAndItsCaptions) {
    Running app;
    ASSERT_NE(app.window, nullptr);

    RECT r{}, work{};
    ::GetWindowRect(app.window, &r);
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    EXPECT_EQ(r.right - r.left, 290);
    EXPECT_EQ(r.bottom - r.top, 229);
    EXPECT_NEAR(centreOf(r).x, centreOf(work).x, 1);
    EXPECT_NEAR(centreOf(r).y, centreOf(work).y, 1);
    LONG style = ::GetWindowLongW(app.window, GWL_STYLE);
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_FALSE(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME));

    // All three panels exist stacked; the grab panel is the one the user sees.
    HWND grab = app.control(corvalen::names::grabPanel);
    RECT pr{};
    ::GetWindowRect(grab, &pr);
    POINT centre{(pr.left + pr.right) / 2, pr.top + 12};
    HWND atCentre = ::WindowFromPoint(centre);
    EXPECT_TRUE(atCentre == grab || ::IsChild(grab, atCentre));

    // The same Chinese captions whatever the system code page is.
    struct Caption {
        const char* control;
        std::string text;
    } captions[] = {
        {corvalen::names::heartButton, "自动刷心"},
        {corvalen::names::grabButton, "批量抢麦"},
        {corvalen::names::clickerButton, "连点抢麦"},
        {corvalen::names::helpButton, "使用帮助"},
        {corvalen::names::grabPanel, "自动抢麦:qt辅助交流qq群:10000"},
        {corvalen::names::heartPanel, "自动送心:qt辅助交流qq群:10000"},
        {corvalen::names::clickerPanel, "后台抢麦:qt辅助交流qq群:10000"},
        {corvalen::names::grabStart, "开始自动抢麦"},
        {corvalen::names::grabHint, "点击开始自动抢麦,请在抢完后,立即点击停止抢麦"},
        {corvalen::names::heartRemaining, "尚未开启刷花"},
        {corvalen::names::link, "首页:" + app.home() + "   收听作者微博"},
    };
    for (const auto& c : captions) EXPECT_EQ(textOf(app.control(c.control)), fromGbk(c.text)) << c.control;
}

TEST(Shell, PanelButtonsInAnyOrderLeaveExactlyTheNamedPanel) {
    Running app;
    ASSERT_NE(app.window, nullptr);
    using namespace corvalen::names;
    const char* buttons[] = {clickerButton, heartButton, grabButton, heartButton, clickerButton, clickerButton, grabButton};
    auto panelOf = [](std::string_view button) -> std::string_view {
        if (button == corvalen::names::heartButton) return corvalen::names::heartPanel;
        if (button == corvalen::names::grabButton) return corvalen::names::grabPanel;
        return corvalen::names::clickerPanel;
    };
    for (const char* button : buttons) {
        app.click(button);
        std::string_view want = panelOf(button);
        EXPECT_TRUE(waitUntil(
            [&] {
                for (const char* p : {corvalen::names::grabPanel, corvalen::names::heartPanel, corvalen::names::clickerPanel})
                    if (app.shown(p) != (p == want)) return false;
                return true;
            },
            5s))
            << "after " << button;
    }
}

// A panel button pressed the moment it exists, before the panels under the
// grab panel are made (they come after the show): once they are, the panel it
// named is the one shown.
TEST(Shell, APanelButtonPressedBeforeThePanelsAreMadeLeavesItsPanel) {
    const std::string folder = freshFolder("shell-early");
    const std::string trace = folder + "/trace.txt";
    Program program = startTestBuild({}, folder, {L"CORVALEN_TRACE=" + widePath(trace)});
    const int heartButton = controlId(corvalen::names::heartButton);
    HWND button = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (HWND h : topWindowsOf(program.id(), false))
                if ((button = findChildById(h, heartButton)) != nullptr) return true;
            return false;
        },
        20s, 1ms));
    ::PostMessageW(button, BM_CLICK, 0, 0);
    ASSERT_TRUE(waitUntil([&] { return readFile(trace).find(corvalen::kSetUpTrace) != std::string::npos; }, 20s))
        << readFile(trace);
    HWND window = ::GetAncestor(button, GA_ROOT);
    using namespace corvalen::names;
    const auto shown = [&](const char* panel) { return ::IsWindowVisible(findChildById(window, controlId(panel))) != FALSE; };
    EXPECT_TRUE(waitUntil([&] { return shown(heartPanel) && !shown(grabPanel) && !shown(clickerPanel); }, 5s))
        << "heart " << shown(heartPanel) << ", grab " << shown(grabPanel) << ", clicker " << shown(clickerPanel);
    program.terminate();
}

TEST(Shell, HelpBoxHasItsTitleAndLines) {
    Running app;
    ASSERT_NE(app.window, nullptr);
    app.click(corvalen::names::helpButton);
    HWND box = findMessageBox(app.program.id(), fromGbk("使用帮助:官方网站:" + app.home()), 10s);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(messageBoxText(box),
              fromGbk("使用帮助\r\n选择:单击选择,自动刷心,批量抢麦,连点抢麦\r\n\r\n这三个菜单,将会弹出对应功能列表.\r\n\r\n"
                      "如果出现功能不正常,请将QT客户端双击打开\r\n\r\n或者关闭杀毒软件,官网:" + app.home()));
    EXPECT_FALSE(::IsWindowEnabled(app.window)) << "the box is modal to the program's windows";
    pressDialogButton(box, IDOK);
    EXPECT_TRUE(waitUntil([&] { return !::IsWindow(box) && ::IsWindowEnabled(app.window); }, 5s));
}

TEST(Shell, CloseAnsweredNoHidesToTheTrayAndTheTrayBringsItBack) {
    Running app;
    ASSERT_NE(app.window, nullptr);
    app.click(corvalen::names::heartButton);
    RECT before{};
    ::GetWindowRect(app.window, &before);

    ::PostMessageW(app.window, WM_CLOSE, 0, 0);
    HWND question = findMessageBox(app.program.id(), fromGbk("选择否将最小化托盘！"), 10s);
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(messageBoxText(question), fromGbk("您是否要退出本程序"));
    pressDialogButton(question, IDNO);
    ASSERT_TRUE(waitUntil([&] { return !::IsWindowVisible(app.window); }, 5s));
    EXPECT_TRUE(app.program.running());
    EXPECT_TRUE(app.trayIconPresent());

    app.tray(WM_LBUTTONUP);  // a single click does nothing
    pumpFor(500ms);
    EXPECT_FALSE(::IsWindowVisible(app.window));

    app.tray(WM_LBUTTONDBLCLK);
    ASSERT_TRUE(waitUntil([&] { return ::IsWindowVisible(app.window) != FALSE; }, 5s));
    RECT after{};
    ::GetWindowRect(app.window, &after);
    EXPECT_TRUE(::EqualRect(&before, &after));
    EXPECT_TRUE(app.shown(corvalen::names::heartPanel));
    EXPECT_FALSE(app.shown(corvalen::names::grabPanel));

    app.tray(WM_LBUTTONDBLCLK);  // already shown: nothing changes
    pumpFor(300ms);
    ::GetWindowRect(app.window, &after);
    EXPECT_TRUE(::IsWindowVisible(app.window) && ::EqualRect(&before, &after));
}

// The tray menu belongs to the program's process (its items cannot be read
// from here under Wine), so it is used as a person would: with the keyboard.
// Looked for among all menu windows: Wine keeps hidden ones of that class
// around, and the first one FindWindow meets may be such a one.
HWND visibleMenu() {
    HWND found = nullptr;
    ::EnumWindows(
        [](HWND w, LPARAM out) -> BOOL {
            wchar_t cls[16] = {};
            ::GetClassNameW(w, cls, 16);
            if (std::wstring_view(cls) != L"#32768" || !::IsWindowVisible(w)) return TRUE;
            *reinterpret_cast<HWND*>(out) = w;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}
HWND shownMenu() {
    HWND menu = nullptr;
    waitUntil([&] { return (menu = visibleMenu()) != nullptr; }, 5s);
    return menu;
}
// One right click on the icon, as the shell reports it to an icon of version 3.
HWND openTrayMenu(const Running& app) {
    app.tray(WM_RBUTTONUP);
    app.tray(WM_CONTEXTMENU);
    return shownMenu();
}
void closeMenu(HWND menu) {
    ::PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
    waitUntil([&] { return !::IsWindowVisible(menu); }, 5s);
}
void chooseItem(HWND menu, int position) {
    for (int i = 0; i < position; ++i) ::PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
    ::PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
}

TEST(Shell, RightClickOpensTheMenuLeftOfTheCursorAndItsFirstItemShowsTheWindow) {
    Running app;
    ASSERT_NE(app.window, nullptr);
    ::ShowWindow(app.window, SW_HIDE);
    // Hidden from outside, the window gives up activation a moment later; a
    // menu opened before that would be closed by it.
    ASSERT_TRUE(waitUntil([&] { return !::IsWindowVisible(app.window) && ::GetForegroundWindow() != app.window; }, 5s));
    POINT cursor{};
    ::GetCursorPos(&cursor);
    // Wine with no window manager now and then closes the menu of a hidden
    // window as soon as it opens (about one run in ten here, the request
    // traced each time; seemingly activation taken back from the window that
    // just took it), before or after it was seen, and the keys then reach no
    // menu; a person then clicks once more.
    const auto shown = [&] { return ::IsWindowVisible(app.window) != FALSE; };
    bool placed = false;
    for (int attempt = 0; attempt < 3 && !shown(); ++attempt) {
        if (attempt > 0) std::printf("the tray menu is opened again: the last one closed without the window shown\n");
        HWND menu = openTrayMenu(app);
        if (!menu) continue;
        if (!placed) {
            placed = true;
            RECT r{};
            ::GetWindowRect(menu, &r);
            EXPECT_LE(r.right, cursor.x - 4);
            EXPECT_LE(r.top, cursor.y - 4);
        }
        chooseItem(menu, 1);  // "显示程序"
        // The choice is handled once the menu has closed.
        waitUntil([&] { return shown() || !::IsWindowVisible(menu); }, 30s);
        waitUntil(shown, 10s);
    }
    EXPECT_TRUE(placed) << "no menu came\n" << readFile(app.trace);
    EXPECT_TRUE(shown()) << readFile(app.trace);
    EXPECT_TRUE(app.program.running());
}

TEST(Shell, OneRightClickAsksForTheMenuOnceAndTheKeyboardsRequestOpensItToo) {
    Running app;
    ASSERT_NE(app.window, nullptr);
    HWND menu = openTrayMenu(app);
    ASSERT_NE(menu, nullptr);
    closeMenu(menu);
    ASSERT_FALSE(::IsWindowVisible(menu));
    app.tray(WM_CONTEXTMENU);  // Shift+F10 or the menu key on the icon
    menu = shownMenu();
    ASSERT_NE(menu, nullptr);
    closeMenu(menu);
    // Both menus are closed, so every request sent before them has been handled.
    EXPECT_EQ(app.traced(corvalen::kTrayMenuRequestedTrace), 2);
    EXPECT_TRUE(app.program.running());
}

TEST(Shell, TheSecondMenuItemEndsWithCodeZeroWithoutQuestion) {
    StandInShell shell;  // sees the icon taken away; Wine's own takes it with the window
    ASSERT_TRUE(shell.first());
    Running app;
    ASSERT_NE(app.window, nullptr);
    HWND menu = openTrayMenu(app);
    ASSERT_NE(menu, nullptr);
    chooseItem(menu, 2);  // "退出程序"
    auto code = app.program.waitForExit(10s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0u);
    EXPECT_EQ(app.cleanups(), 1);
    EXPECT_TRUE(shell.saw(NIM_ADD, app.window));
    EXPECT_TRUE(shell.saw(NIM_DELETE, app.window)) << "the icon is left to the shell";
}

TEST(Shell, CloseAnsweredYesEndsWithCodeZeroAndOneCleanup) {
    StandInShell shell;
    ASSERT_TRUE(shell.first());
    Running app;
    ASSERT_NE(app.window, nullptr);
    ::PostMessageW(app.window, WM_CLOSE, 0, 0);
    HWND question = findMessageBox(app.program.id(), fromGbk("选择否将最小化托盘！"), 10s);
    ASSERT_NE(question, nullptr);
    pressDialogButton(question, IDYES);
    auto code = app.program.waitForExit(10s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0u);
    EXPECT_EQ(app.cleanups(), 1);
    EXPECT_TRUE(shell.saw(NIM_ADD, app.window));
    EXPECT_TRUE(shell.saw(NIM_DELETE, app.window)) << "the icon is left to the shell";
}

// The shell says no to one of the icon's requests: the program writes down
// which, and goes on (its window still asks before it ends, and it ends with
// code zero). A refusal nobody hears of leaves a user without the way back
// from the tray and no trace of why.
TEST(Shell, EachTrayRequestTheShellRefusesIsTracedByNameAndTheProgramGoesOn) {
    const struct {
        DWORD request;
        const char* name;
    } rows[] = {{NIM_ADD, "NIM_ADD"}, {NIM_SETVERSION, "NIM_SETVERSION"}, {NIM_DELETE, "NIM_DELETE"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string line = std::string(corvalen::kTrayRefusedTrace) + row.name + ", error ";
        StandInShell shell;
        shell.refuse(row.request);
        ASSERT_TRUE(shell.first());
        Running app;
        ASSERT_NE(app.window, nullptr);
        // Asked once the window is up; a busy machine may show the window first.
        ASSERT_TRUE(waitUntil([&] { return shell.saw(NIM_ADD, app.window); }, 5s));
        if (row.request != NIM_DELETE) {
            EXPECT_TRUE(waitUntil([&] { return app.traced(line) == 1; }, 5s)) << readFile(app.trace);
        }
        ::PostMessageW(app.window, WM_CLOSE, 0, 0);
        HWND question = findMessageBox(app.program.id(), fromGbk("选择否将最小化托盘！"), 10s);
        ASSERT_NE(question, nullptr);
        pressDialogButton(question, IDYES);
        EXPECT_EQ(app.program.waitForExit(10s), std::optional<DWORD>(0));
        EXPECT_EQ(app.traced(corvalen::kTrayRefusedTrace), 1) << readFile(app.trace);
        EXPECT_EQ(app.traced(line), 1) << readFile(app.trace);
    }
}

TEST(Shell, WorksInTheExeFolderWhereverItWasStartedFrom) {
    std::string elsewhere = freshFolder("elsewhere");
    Running app(elsewhere);
    ASSERT_NE(app.window, nullptr);
    std::wstring expected = widePath(binDir() + "/bin");
    std::string trace = readFile(app.trace);
    EXPECT_NE(trace.find(std::string(corvalen::kStartedInTrace) + corvalen::narrow(expected)), std::string::npos) << trace;
}

TEST(Shell, ASecondCopyHasItsOwnWindowAndTrayIcon) {
    Running first;
    Running second;
    ASSERT_NE(first.window, nullptr);
    ASSERT_NE(second.window, nullptr);
    EXPECT_NE(first.window, second.window);
    // The icon is added once the window is up; a busy machine may show the window first.
    EXPECT_TRUE(waitUntil([&] { return first.trayIconPresent(); }, 5s));
    EXPECT_TRUE(waitUntil([&] { return second.trayIconPresent(); }, 5s));
}

TEST(Shell, TheHiddenBrowserBoxesFetchTheHomePageThreeTimesAtStart) {
    ScriptServer server;
    ASSERT_TRUE(server.running());
    server.setPage("/", "<html>home</html>");
    auto homeGets = [&] {
        int n = 0;
        for (const auto& r : server.requests())
            if (r.rfind("GET / ", 0) == 0) ++n;
        return n;
    };
    Running app("", {.home = server.port()});
    ASSERT_NE(app.window, nullptr);
    EXPECT_TRUE(waitUntil([&] { return homeGets() >= 3; }, 15s));
    pumpFor(500ms);
    EXPECT_EQ(homeGets(), 3);
}


// ---- Links, opened with the shell's "open" action --------------------------
// Wine hands an http address to winebrowser, which starts the first program
// of its Browsers list. Here that is curl, so the page's loopback server sees
// the request the link made, told from the program's own by curl's name.
namespace {

class CurlAsTheBrowser {
public:
    CurlAsTheBrowser() {
        ::RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
        wchar_t old[512] = {};
        DWORD size = sizeof old;
        had_ = ::RegQueryValueExW(key_, L"Browsers", nullptr, nullptr, reinterpret_cast<BYTE*>(old), &size) == ERROR_SUCCESS;
        if (had_) old_ = old;
        set(L"curl");
    }
    CurlAsTheBrowser(const CurlAsTheBrowser&) = delete;
    CurlAsTheBrowser& operator=(const CurlAsTheBrowser&) = delete;
    ~CurlAsTheBrowser() {
        if (had_) set(old_);
        else ::RegDeleteValueW(key_, L"Browsers");
        ::RegCloseKey(key_);
    }

private:
    static constexpr wchar_t kKey[] = L"Software\\Wine\\WineBrowser";
    void set(const std::wstring& value) {
        ::RegSetValueExW(key_, L"Browsers", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
    HKEY key_ = nullptr;
    bool had_ = false;
    std::wstring old_;
};

// The request lines the browser sent ("GET /weibo HTTP/1.1").
std::vector<std::string> browserRequests(const ScriptServer& server) {
    std::vector<std::string> lines;
    for (const std::string& r : server.requests())
        if (r.find("User-Agent: curl") != std::string::npos) lines.push_back(r.substr(0, r.find('\t')));
    return lines;
}

// A visible control of the window whose text begins with `prefix`.
HWND childStartingWith(HWND top, const std::wstring& prefix) {
    struct Search {
        std::wstring prefix;
        HWND found = nullptr;
    } search{prefix};
    ::EnumChildWindows(
        top,
        [](HWND w, LPARAM p) -> BOOL {
            auto* s = reinterpret_cast<Search*>(p);
            if (!::IsWindowVisible(w) || textOf(w).rfind(s->prefix, 0) != 0) return TRUE;
            s->found = w;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

}  // namespace

TEST(ShellLinks, EachLinkOpensItsPageThroughTheShell) {
    TESTKIT_NEEDS_WINE();
    ScriptServer server;  // the update page, the home page and the microblog at one address
    ASSERT_TRUE(server.running());
    server.setPage("/", "<html>home</html>");
    server.setPage("/weibo", "<html>weibo</html>");
    CurlAsTheBrowser browser;
    enum class Way { Click, Enter, PressDraggedOffFirst };
    const struct {
        const char* name;
        bool updateWindow;     // the update window opens in place of the main window, once asked
        const char* window;    // its title (GBK)
        const char* linkText;  // how the link's caption begins (GBK)
        const char* request;
        Way way;
    } rows[] = {
        {"the main window's microblog link", false, corvalen::mainWindowTitle, "首页:", "GET /weibo HTTP/1.1", Way::Click},
        {"the same by keyboard", false, corvalen::mainWindowTitle, "首页:", "GET /weibo HTTP/1.1", Way::Enter},
        // A press dragged off the link and let go elsewhere opens nothing;
        // the click after it opens the page once.
        {"the same, pressed and dragged off first", false, corvalen::mainWindowTitle, "首页:", "GET /weibo HTTP/1.1",
         Way::PressDraggedOffFirst},
        {"the update window's home link", true, "在线更新中请稍后", "如果无法下载请到", "GET / HTTP/1.1", Way::Click},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::size_t before = browserRequests(server).size();
        server.setPage(kUpdatePagePath, row.updateWindow
                                            ? askedUpdatePage(servedAt(refusingPort(), "corvalen_new.exe"), "corvalen_new.exe")
                                            : "<html>nothing offered</html>");
        Program program = startTestBuild({.update = server.port(), .home = server.port(), .microblog = server.port()},
                                         freshFolder("links"));
        if (row.updateWindow) {
            HWND question = findMessageBox(program.id(), fromGbk(corvalen::kUpdateAskTitle), 30s);
            ASSERT_NE(question, nullptr) << utf8(titlesOf(program.id()));
            pressDialogButton(question, IDYES);
        }
        HWND top = findWindow(program.id(), fromGbk(row.window), 30s);
        ASSERT_NE(top, nullptr) << utf8(titlesOf(program.id()));
        HWND link = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (link = childStartingWith(top, fromGbk(row.linkText))) != nullptr; }, 10s));
        RECT r{};
        ::GetWindowRect(link, &r);
        ASSERT_TRUE(waitUntil(
            [&] {
                if (::GetForegroundWindow() != top) ::SetForegroundWindow(top);
                return ::GetForegroundWindow() == top;
            },
            5s, 50ms));
        if (row.way == Way::Enter) {
            // The link is the last stop: Shift+Tab from the first reaches it.
            auto focus = [&] {
                GUITHREADINFO info{sizeof info};
                return ::GetGUIThreadInfo(::GetWindowThreadProcessId(top, nullptr), &info) ? info.hwndFocus : nullptr;
            };
            for (int i = 0; i < 12 && focus() != link; ++i) {
                input::keyDown(VK_SHIFT);
                input::pressKey(VK_TAB);
                input::keyUp(VK_SHIFT);
                waitUntil([&] { return focus() == link; }, 1s);
            }
            ASSERT_EQ(focus(), link);
            input::pressKey(VK_RETURN);
        } else {
            if (row.way == Way::PressDraggedOffFirst) {
                input::dragAlong(centreOf(r), {r.left + 4, r.top - 40});
                pumpFor(1500ms);
                EXPECT_EQ(browserRequests(server).size(), before);
            }
            input::clickAt(centreOf(r));
        }
        std::vector<std::string> seen;
        EXPECT_TRUE(waitUntil([&] { return (seen = browserRequests(server)).size() > before; }, 20s));
        pumpFor(500ms);
        seen = browserRequests(server);
        ASSERT_EQ(seen.size(), before + 1);
        EXPECT_EQ(seen.back(), row.request);
        EXPECT_TRUE(program.running());
    }
}

// ---- The tray as the shell shows it ----------------------------------------
// Outside a virtual desktop Wine's taskbar stays hidden and holds no icons;
// inside one, Wine's explorer draws a taskbar whose notification area shows
// each icon at its right end. There the icon is found on screen and used
// with real input, so a wrong callback message, flag or id, or a refused
// version, leaves the window unreachable and the test failing.
namespace {

constexpr wchar_t kTrayDesktop[] = L"CorvalenTray";

// The test build started on a virtual desktop of its own by Wine's explorer,
// which keeps that desktop and its taskbar; ended with the test.
struct OnTrayDesktop {
    std::string folder = freshFolder("tray");
    std::string trace = folder + "/trace.txt";
    std::string exe = binDir() + "/bin/corvalen_test.exe";
    Program explorer = Program::start("C:/windows/explorer.exe",
                                      std::wstring(L"/desktop=") + kTrayDesktop + L",1000x700 \"" + widePath(exe) + L"\"",
                                      folder, testBuildEnvironment({}, {L"CORVALEN_TRACE=" + widePath(trace)}));
    ~OnTrayDesktop() {
        for (DWORD id : processesRunning(exe)) endProcess(id);
    }
    int traced(std::string_view line) const {
        std::string text = readFile(trace);
        int n = 0;
        for (size_t p = 0; (p = text.find(line, p)) != std::string::npos; ++p) ++n;
        return n;
    }
};

// Runs `steps` on a thread of the test's that has joined the tray desktop:
// window searches, the cursor and input are then that desktop's. A fresh
// thread, because only a thread with no windows yet may change desktops.
void onTrayDesktop(const std::function<void()>& steps) {
    std::thread worker([&] {
        HDESK desktop = nullptr;
        waitUntil([&] { return (desktop = ::OpenDesktopW(kTrayDesktop, 0, FALSE, GENERIC_ALL)) != nullptr; }, 20s);
        ASSERT_NE(desktop, nullptr) << "no desktop " << utf8(kTrayDesktop);
        ASSERT_TRUE(::SetThreadDesktop(desktop)) << "error " << ::GetLastError();
        steps();
        ::CloseDesktop(desktop);
    });
    worker.join();
}

// The part of the taskbar's right end that is drawn in anything but its
// background colour (read at its very edge, where the notification area
// leaves a margin): the icons there. Empty when none is shown.
RECT iconsShown(HWND taskbar) {
    RECT bar{};
    ::GetWindowRect(taskbar, &bar);
    HDC screen = ::GetDC(nullptr);
    const COLORREF background = ::GetPixel(screen, bar.right - 1, bar.top + (bar.bottom - bar.top) / 2);
    RECT found{bar.right, bar.bottom, bar.right, bar.bottom};
    bool any = false;
    for (LONG x = bar.right - 60; x < bar.right; ++x)
        for (LONG y = bar.top + 1; y < bar.bottom - 1; ++y) {
            if (::GetPixel(screen, x, y) == background) continue;
            if (!any) found = {x, y, x + 1, y + 1};
            any = true;
            found.left = std::min(found.left, x);
            found.top = std::min(found.top, y);
            found.right = std::max(found.right, x + 1);
            found.bottom = std::max(found.bottom, y + 1);
        }
    ::ReleaseDC(nullptr, screen);
    return any ? found : RECT{};
}

bool noIcons(const RECT& r) { return ::IsRectEmpty(&r) != FALSE; }

void rightClickAt(POINT at) {
    input::moveMouseTo(at);
    INPUT in[2] = {};
    in[0].type = in[1].type = INPUT_MOUSE;
    in[0].mi.dwFlags = MOUSEEVENTF_RIGHTDOWN;
    in[1].mi.dwFlags = MOUSEEVENTF_RIGHTUP;
    ::SendInput(2, in, sizeof(INPUT));
}

void doubleClickAt(POINT at) {
    input::clickAt(at);
    input::clickAt(at);
}

}  // namespace

TEST(ShellTray, TheIconWhereTheShellShowsItBringsTheWindowBackAndOpensTheMenu) {
    OnTrayDesktop app;
    ASSERT_TRUE(app.explorer.id());
    onTrayDesktop([&] {
        std::vector<DWORD> ids;
        ASSERT_TRUE(waitUntil([&] { return (ids = processesRunning(app.exe)).size() == 1; }, 20s));
        const DWORD id = ids.front();
        corvalen::KernelHandle process(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
        HWND window = findWindow(id, kTitle, 30s);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(waitUntil([&] { return ::IsWindowVisible(window) != FALSE; }, 20s));
        // The taskbar shows with the first icon, which comes after the window.
        HWND taskbar = nullptr;
        ASSERT_TRUE(waitUntil(
            [&] { return (taskbar = ::FindWindowW(L"Shell_TrayWnd", nullptr)) && ::IsWindowVisible(taskbar); }, 20s));

        // The program's icon, where the shell drew it: the only one there, and
        // small once the new taskbar has laid itself out.
        RECT icon{};
        const auto drawnSmall = [&] {
            icon = iconsShown(taskbar);
            return !noIcons(icon) && icon.right - icon.left <= 2 * ::GetSystemMetrics(SM_CXSMICON);
        };
        ASSERT_TRUE(waitUntil(drawnSmall, 10s)) << "drawn " << icon.right - icon.left << " wide\n" << readFile(app.trace);
        const POINT onIcon = centreOf(icon);
        RECT before{};
        ::GetWindowRect(window, &before);

        // A double click brings the hidden window back where it was; a single one does nothing.
        ASSERT_TRUE(MainWindowDriver(window).closeToTray(id));
        input::clickAt(onIcon);
        pumpFor(700ms);
        EXPECT_FALSE(::IsWindowVisible(window));
        doubleClickAt(onIcon);
        ASSERT_TRUE(waitUntil([&] { return ::IsWindowVisible(window) != FALSE; }, 5s));
        RECT after{};
        ::GetWindowRect(window, &after);
        EXPECT_TRUE(::EqualRect(&before, &after));

        // A right click opens the menu left of and above the cursor; its first
        // item shows the window.
        ASSERT_TRUE(MainWindowDriver(window).closeToTray(id));
        rightClickAt(onIcon);
        HWND menu = shownMenu();
        ASSERT_NE(menu, nullptr) << readFile(app.trace);
        RECT r{};
        ::GetWindowRect(menu, &r);
        EXPECT_LE(r.right, onIcon.x - 4);
        EXPECT_LE(r.top, onIcon.y - 4);
        input::pressKey(VK_DOWN);
        input::pressKey(VK_RETURN);
        EXPECT_TRUE(waitUntil([&] { return ::IsWindowVisible(window) != FALSE; }, 5s));
        EXPECT_EQ(app.traced(corvalen::kTrayMenuRequestedTrace), 1);

        // Its second item ends the program. (Wine's taskbar drops the icon of a
        // window that is gone by itself: the program's own removal is seen by
        // the stand-in shell in Shell's exit tests.)
        rightClickAt(onIcon);
        menu = shownMenu();
        ASSERT_NE(menu, nullptr);
        input::pressKey(VK_DOWN);
        input::pressKey(VK_DOWN);
        input::pressKey(VK_RETURN);
        ASSERT_EQ(::WaitForSingleObject(process.get(), 10000), WAIT_OBJECT_0);
        DWORD code = 1;
        ::GetExitCodeProcess(process.get(), &code);
        EXPECT_EQ(code, 0u);
        EXPECT_EQ(app.traced(corvalen::kTrayRefusedTrace), 0) << readFile(app.trace);
    });
}
