// A folder such as Downloads holds whatever a browser put there. Stand-ins
// for the system libraries that Windows does not protect (one per library
// the program loads on first use, each leaving a marker when loaded) lie
// beside the test build, and Wine looks beside the program first for them,
// as Windows does: the program starts, shows its window, grabs, sends
// hearts, clicks, reads its page, answers a screen reader and runs an update
// to its end, and not one of them is ever loaded.
//
// Wine takes that order from WINEDLLOVERRIDES ("<libraries>=n,b") in the
// Linux environment of the process that starts, which a Windows program's
// environment block does not reach: the suite gives it to this test program
// (tests/CMakeLists.txt), whose own libraries come from the system folder
// all the same, there being no stand-in beside it.
#include <windows.h>
#include <oleacc.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "automation/main_form.h"
#include "config/settings.h"
#include "testkit/click_target.h"
#include "testkit/main_window_driver.h"
#include "testkit/signed_payloads.h"
#include "testkit/testkit.h"
#include "testkit/user_input.h"

namespace {

using namespace testkit;
namespace names = corvalen::names;

const std::string kPagePath = "/fuzhuyanzhen/corvalen2.html";
// Spelt out: calls through the IID of mingw-w64's import library fail.
constexpr GUID kIAccessible = {0x618736E0, 0x3C3D, 0x11CF, {0x81, 0x0C, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr auto kPatience = 60s;

std::string plantedDir() { return binDir() + "/bin/fixtures/planted"; }

// The stand-ins the build made: one DLL per delay-loaded library.
std::vector<std::string> standIns() {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW((widePath(plantedDir()) + L"\\*.dll").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        std::string name = utf8(found.cFileName);
        names.push_back(name.substr(0, name.size() - 4));
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return names;
}

// A folder holding `program` and every stand-in beside it, and the override
// under which Wine looks there first for each of those libraries.
struct PlantedFolder {
    std::string folder;
    std::string program;
    std::vector<std::string> libraries = standIns();

    PlantedFolder(std::string_view tag, const std::string& from) : folder(freshFolder(tag)) {
        program = folder + "/" + from.substr(from.find_last_of('/') + 1);
        EXPECT_TRUE(::CopyFileW(widePath(from).c_str(), widePath(program).c_str(), FALSE)) << from;
        for (const std::string& library : libraries)
            EXPECT_TRUE(::CopyFileW(widePath(plantedDir() + "/" + library + ".dll").c_str(),
                                    widePath(folder + "/" + library + ".dll").c_str(), FALSE))
                << library;
    }
    // The stand-ins that were loaded.
    std::vector<std::string> loaded() const {
        std::vector<std::string> found;
        for (const std::string& library : libraries)
            if (fileExists(folder + "/" + library + ".dll.loaded")) found.push_back(library);
        return found;
    }
};

// Whether Wine was told to look beside the program first for every stand-in.
::testing::AssertionResult nativeFirst(const PlantedFolder& planted) {
    const std::string overrides = environment("WINEDLLOVERRIDES");
    if (planted.libraries.empty()) return ::testing::AssertionFailure() << "no stand-in in " << plantedDir();
    for (const std::string& library : planted.libraries)
        if (overrides.find(library) == std::string::npos || overrides.find("=n,b") == std::string::npos)
            return ::testing::AssertionFailure() << "WINEDLLOVERRIDES=" << overrides << " leaves out " << library;
    return ::testing::AssertionSuccess();
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text.empty() ? "none" : text;
}

// The window that holds the mouse in the program's UI thread.
HWND captureOf(const MainWindowDriver& app) {
    GUITHREADINFO info{sizeof info};
    return ::GetGUIThreadInfo(::GetWindowThreadProcessId(app.window(), nullptr), &info) ? info.hwndCapture : nullptr;
}

// A window as the panel shows its handle.
std::wstring decimal(HWND window) {
    return std::to_wstring(static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(window)));
}

int pageReads(int port) {
    int n = 0;
    for (const std::string& line : scriptServerRequests(port))
        n += line.rfind("GET " + kPagePath + " ", 0) == 0;
    return n;
}

std::string page(std::string_view section) {
    return "<html><body>\r\n////开始\r\n" + std::string(section) + "\r\n////结束\r\n</body></html>";
}

TEST(PlantedLibraries, AProgramThatImportsThemAtItsStartLoadsEveryOne) {
    // The control: the planting and the override do what the other tests rely on.
    PlantedFolder planted("planted-probe", plantedDir() + "/planted_probe.exe");
    ASSERT_EQ(planted.libraries.size(), 6u) << joined(planted.libraries);
    ASSERT_TRUE(nativeFirst(planted));
    Program probe = Program::start(planted.program, L"", planted.folder);
    ASSERT_EQ(probe.waitForExit(kPatience), std::optional<DWORD>(0));
    EXPECT_EQ(planted.loaded(), planted.libraries);
}

// Each protection alone keeps the stand-in out: the process's search limited
// to the system folder, for a bare LoadLibraryW that passes no flag (as a
// system library loading its own does); and the program's own loader, which
// asks for the system folder, in a process whose search is not limited. A
// bare LoadLibraryW without the limit is the control: it loads the stand-in.
TEST(PlantedLibraries, EachProtectionAloneKeepsAStandInOut) {
    const struct {
        const char* program;
        const wchar_t* how;
        bool standInLoaded;
    } rows[] = {
        {"search_probe_limited.exe", L"plain", false},
        {"search_probe_unlimited.exe", L"system", false},
        {"search_probe_unlimited.exe", L"plain", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.program) + " " + utf8(row.how));
        PlantedFolder planted("planted-search", plantedDir() + "/" + row.program);
        ASSERT_TRUE(nativeFirst(planted));
        Program probe = Program::start(planted.program, row.how, planted.folder);
        ASSERT_EQ(probe.waitForExit(kPatience), std::optional<DWORD>(0)) << "winmm did not load";
        EXPECT_EQ(planted.loaded(), row.standInLoaded ? std::vector<std::string>{"winmm"} : std::vector<std::string>{})
            << "loaded: " << joined(planted.loaded());
    }
}

TEST(PlantedLibraries, NoneIsLoadedWhileTheProgramStartsGrabsSendsHeartsClicksAndReadsItsPage) {
    ScriptServer pages;
    ASSERT_TRUE(pages.running());
    // The page names our own version: read, and nothing to update.
    ASSERT_TRUE(pages.setPage(kPagePath, page("<p>是否强制更新=是</p><p>程序版本=" CORVALEN_TEST_RUNNING_VERSION "</p>")));
    PlantedFolder planted("planted-start", binDir() + "/bin/corvalen_test.exe");
    ASSERT_TRUE(nativeFirst(planted));
    Program program = startTestBuild({.update = pages.port(), .home = pages.port()}, planted.folder, {}, planted.program);
    MainWindowDriver app = MainWindowDriver::find(program.id(), kPatience);
    ASSERT_TRUE(app) << "the program shows instead: " << utf8(titlesOf(program.id()));
    // Read once the window is up.
    EXPECT_TRUE(waitUntil([&] { return pageReads(pages.port()) >= 1; }, kPatience));

    app.click(names::grabStart);
    EXPECT_TRUE(waitUntil([&] { return !app.enabled(names::grabStart); }, 5s));
    pumpFor(300ms);
    app.click(names::grabStop);
    EXPECT_TRUE(waitUntil([&] { return app.enabled(names::grabStart); }, 5s));

    app.click(names::heartButton);
    app.setText(names::heartSeconds, L"1");
    app.click(names::heartStart);
    EXPECT_TRUE(waitUntil([&] { return !app.enabled(names::heartStart); }, 5s));
    pumpFor(1500ms);
    app.click(names::heartStop);
    EXPECT_TRUE(waitUntil([&] { return app.enabled(names::heartStart); }, 5s));

    // The clicker in the background mode, on a window of the test's: its
    // precise timer is the one user of winmm.
    app.click(names::clickerButton);
    ASSERT_TRUE(waitUntil([&] { return app.shown(names::crosshairBox); }, 10s));
    ClickTarget target(L"ClickTarget", RECT{40, 60, 440, 360});
    const POINT aim = ClickTarget::screenPoint(target.window(), {30, 40});
    // The target on screen, under the point the crosshair is let go at.
    ASSERT_TRUE(waitUntil([&] { return ::WindowFromPoint(aim) == target.window(); }, 10s));
    app.setChecked(names::modeBox, true);
    ASSERT_TRUE(waitUntil([&] { return app.enabled(names::crosshairBox); }, 5s));
    // The moves go to the crosshair only once its press has taken the mouse.
    input::moveMouseTo(app.screenCentre(names::crosshairBox));
    input::leftDown();
    ASSERT_TRUE(waitUntil([&] { return captureOf(app) == app.control(names::crosshairBox); }, 10s));
    const POINT from = input::cursor();
    for (int i = 1; i <= 10; ++i)
        input::moveMouseTo({from.x + (aim.x - from.x) * i / 10, from.y + (aim.y - from.y) * i / 10});
    input::leftUp();
    ASSERT_TRUE(waitUntil([&] { return captureOf(app) == nullptr; }, 10s));
    ASSERT_TRUE(waitUntil([&] { return app.text(names::pickedHandleBox) == decimal(target.window()); }, 10s))
        << utf8(app.text(names::pickedHandleBox));
    ::SetForegroundWindow(target.window());
    ASSERT_TRUE(waitUntil([&] { return ::GetForegroundWindow() == target.window(); }, 10s));
    input::pressKey(VK_F10);
    EXPECT_TRUE(waitUntil([&] { return target.clicksOn(target.window()) >= 5; }, kPatience));
    input::pressKey(VK_F11);

    // A screen reader's question: answered, with oleacc from the system folder.
    ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    IAccessible* crosshair = nullptr;
    ASSERT_TRUE(SUCCEEDED(::AccessibleObjectFromWindow(app.control(names::crosshairBox), static_cast<DWORD>(OBJID_CLIENT),
                                                       kIAccessible, reinterpret_cast<void**>(&crosshair))));
    VARIANT self{};
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR name = nullptr;
    EXPECT_TRUE(SUCCEEDED(crosshair->get_accName(self, &name)) && name && *name);
    ::SysFreeString(name);
    crosshair->Release();
    ::CoUninitialize();

    program.terminate();
    EXPECT_EQ(planted.loaded(), std::vector<std::string>{}) << "loaded: " << joined(planted.loaded());
}

TEST(PlantedLibraries, NoneIsLoadedByAnUpdateRunToItsEnd) {
    TESTKIT_NEEDS_WINE();
    SignedPayloads payloads = signPayloads(corvalen::settings::updateSignerName);
    ASSERT_FALSE(payloads.folder.empty()) << payloads.failure;
    ScriptServer pages;
    Nginx files(payloads.folder);
    ASSERT_TRUE(pages.running() && files.running());
    // Signed as a publish signs it: the copy obeys the force, and checks
    // the page's signature with CRYPT32 as well.
    const std::string forced = signedPage(payloads, page("<p>是否强制更新=是</p><p>是否提示更新=否</p><p>自动更新地址=" +
                                                         files.address("/signed.exe") + "</p><p>程序名字=corvalen_new.exe</p>"));
    ASSERT_FALSE(forced.empty());
    ASSERT_TRUE(pages.setPage(kPagePath, forced));
    PlantedFolder planted("planted-update", binDir() + "/bin/corvalen_test.exe");
    ASSERT_TRUE(nativeFirst(planted));
    const std::string trace = planted.folder + "/trace.txt";
    Program program = startTestBuild({.update = pages.port()}, planted.folder,
                                     {L"CORVALEN_TRACE=" + widePath(trace),
                                      L"CORVALEN_UPDATE_SIGNER_KEYS=" + widenUtf8(payloads.keyDigest("signer"))},
                                     planted.program);
    EXPECT_EQ(program.waitForExit(kPatience), std::optional<DWORD>(0)) << readFile(trace);
    EXPECT_TRUE(waitUntil([&] { return fileExists(planted.folder + "/corvalen_new.exe.started"); }, 10s))
        << "the new version was not started\n" << readFile(trace);
    EXPECT_EQ(planted.loaded(), std::vector<std::string>{}) << "loaded: " << joined(planted.loaded());
}

}  // namespace
