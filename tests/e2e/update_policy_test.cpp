// The update check at start, as a user meets it: the test build reads its
// update page from a loopback server that each test sets up, and the test
// watches which window appears and answers the question as a user would.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "automation/main_form.h"
#include "config/trace.h"
#include "config/settings.h"
#include "testkit/servers.h"
#include "testkit/signed_payloads.h"
#include "testkit/testkit.h"
#include "update/update_messages.h"

namespace {

using namespace testkit;

const std::string kPagePath = "/fuzhuyanzhen/corvalen2.html";
const std::wstring kMainTitle = fromGbk(corvalen::mainWindowTitle);
const std::wstring kUpdateTitle = fromGbk("在线更新中请稍后");
const std::wstring kAskTitle = fromGbk(corvalen::kUpdateAskTitle);
constexpr auto kPatience = 30s;

std::string page(std::string_view section) {
    return "<html><head><title>corvalen</title></head><body>\r\n////开始\r\n" + std::string(section) +
           "\r\n////结束\r\n</body></html>";
}
// The update page's server, for the tests that serve one; the new program's
// address points at it too (where nothing is served).
std::unique_ptr<ScriptServer> updateServer;
int updatePort() { return updateServer ? updateServer->port() : refusingPort(); }
std::string newProgramAddress() { return "http://127.0.0.1:" + std::to_string(updatePort()) + "/new.exe"; }
std::string askPage() {
    return page("<p>是否强制更新=否</p><p>是否提示更新=是</p><p>自动更新地址= " + newProgramAddress() +
                " </p><p>程序名字=corvalen_new.exe</p>");
}
std::string forcedPage() {
    return page("<p>是否强制更新=是</p><p>是否提示更新=是</p><p>自动更新地址=" + newProgramAddress() +
                "</p><p>程序名字=corvalen_new.exe</p>");
}

// The same page as UTF-8 rather than GBK.
std::string utf8Bytes(std::u8string_view text) { return std::string(text.begin(), text.end()); }


HWND windowTitled(DWORD pid, std::wstring_view title, bool visibleOnly) {
    for (HWND h : topWindowsOf(pid, visibleOnly))
        if (textOf(h) == title) return h;
    return nullptr;
}

int downloadRequests() {
    int n = 0;
    for (const std::string& line : scriptServerRequests(updatePort()))
        if (line.rfind("GET /new.exe ", 0) == 0) ++n;
    return n;
}

int pageRequests() {
    int n = 0;
    for (const std::string& line : scriptServerRequests(updatePort()))
        if (line.rfind("GET " + kPagePath + " ", 0) == 0) ++n;
    return n;
}

// The test build, its trace written where the test can read it.
struct StartedProgram {
    std::string trace = freshFolder("update-policy") + "/trace.txt";
    Program program;
    explicit StartedProgram(std::vector<std::wstring> env = {}) {
        env.push_back(L"CORVALEN_TRACE=" + widePath(trace));
        program = startTestBuild({.update = updatePort()}, "", std::move(env));
    }
    DWORD pid() const { return program.id(); }
    bool mainWindowVisible() const { return windowTitled(pid(), kMainTitle, true) != nullptr; }
    bool mainWindowGone() const { return windowTitled(pid(), kMainTitle, false) == nullptr; }
    // The main window shows before the page is read: the check has done
    // what the page asked (or found nothing) once the trace says so.
    bool checkOver() const {
        return waitUntil([&] { return readFile(trace).find(corvalen::kStartupCheckOverTrace) != std::string::npos; },
                         kPatience);
    }
};

// Nothing listens on the update port: the connection is refused at once.
TEST(UpdateCheckWithoutHost, StartGoesOnWhenTheHostRefuses) {
    StartedProgram run;
    ASSERT_TRUE(run.program.running());
    EXPECT_TRUE(waitUntil([&] { return run.mainWindowVisible(); }, kPatience));
    ASSERT_TRUE(run.checkOver()) << readFile(run.trace);
    EXPECT_EQ(findMessageBox(run.pid(), kAskTitle, 0ms), nullptr);
    EXPECT_EQ(windowTitled(run.pid(), kUpdateTitle, false), nullptr);
}

class UpdateCheck : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        updateServer = std::make_unique<ScriptServer>();
        ASSERT_TRUE(updateServer->running());
        // The key that signs the forced pages, for the tests that need the
        // force obeyed (a forced page no pinned key signed only asks).
        if (underWine()) payloads_ = signPayloads(corvalen::settings::updateSignerName);
    }
    static void TearDownTestSuite() { updateServer.reset(); }

    static std::string signedByTheMaker(std::string_view body) {
        std::string page = signedPage(payloads_, body);
        EXPECT_FALSE(page.empty()) << "the page could not be signed: " << payloads_.failure;
        return page;
    }
    static std::wstring pinningTheMaker() {
        return L"CORVALEN_UPDATE_SIGNER_KEYS=" + widenUtf8(payloads_.keyDigest("signer"));
    }
    inline static SignedPayloads payloads_;

    static void serve(std::string_view body, const std::string& options = "") {
        ASSERT_TRUE(updateServer->setPage(kPagePath, body, options));
    }
};

TEST_F(UpdateCheck, StartGoesOnWhenThePageOffersNothing) {
    struct Case {
        const char* name;
        std::string body, options;
    };
    const Case cases[] = {
        {"empty body", "", ""},
        {"error page", "<html><body>500 Internal Server Error</body></html>", "status=500"},
        {"keys without the section", "<p>是否强制更新=是</p><p>是否提示更新=是</p>", ""},
        {"keys after the section", page("") + "<p>是否强制更新=是</p><p>是否提示更新=是</p>", ""},
        {"blanks around yes", page("<p>是否强制更新= 是</p><p>是否提示更新=是 </p>"), ""},
        {"no terminator", page("<p>是否提示更新=是"), ""},
        {"zero byte before the section", std::string("<html>\0", 7) + page("<p>是否提示更新=是</p>"), ""},
        {"in another encoding", utf8Bytes(u8"////开始<p>是否提示更新=是</p>////结束"), ""},
        {"host never answers", forcedPage(), "stall=1&stall_seconds=60"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serve(c.body, c.options);
        int before = pageRequests();
        StartedProgram run;
        ASSERT_TRUE(run.program.running());
        EXPECT_TRUE(waitUntil([&] { return run.mainWindowVisible(); }, kPatience));
        // A host that never answers does not hold the window back: it is up
        // long before the check gives the page up.
        if (c.options.find("stall=") != std::string::npos) {
            EXPECT_EQ(readFile(run.trace).find(corvalen::kStartupCheckOverTrace), std::string::npos) << readFile(run.trace);
        }
        ASSERT_TRUE(run.checkOver()) << readFile(run.trace);
        EXPECT_EQ(findMessageBox(run.pid(), kAskTitle, 0ms), nullptr);
        EXPECT_EQ(windowTitled(run.pid(), kUpdateTitle, false), nullptr);
        // Read at start and not again. WinINet may send a request a second
        // time itself when its connection was dropped unanswered; that is
        // the client's retry, not a second reading of the page.
        EXPECT_TRUE(waitUntil([&] { return pageRequests() >= before + 1; }, kPatience)) << pageRequests() - before;
        EXPECT_LE(pageRequests(), before + 2);
    }
}

TEST_F(UpdateCheck, RequestIsAPlainHttp10GetFromTheServer) {
    serve(page(""));
    StartedProgram run;
    ASSERT_TRUE(run.checkOver()) << readFile(run.trace);
    std::string seen;
    for (const std::string& line : scriptServerRequests(updatePort()))
        if (line.rfind("GET " + kPagePath + " ", 0) == 0) seen = line;
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.rfind("GET " + kPagePath + " HTTP/1.0\t", 0), 0u) << seen;
    EXPECT_NE(seen.find("\tUser-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)"), std::string::npos) << seen;
    EXPECT_NE(seen.find("\tAccept: */*"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("If-Modified-Since"), std::string::npos) << seen;
}

TEST_F(UpdateCheck, QuestionAnsweredNoLetsTheStartGoOn) {
    // An error status does not matter: the body is the page.
    for (const std::string options : {"", "status=404"}) {
        SCOPED_TRACE(options);
        serve(askPage(), options);
        StartedProgram run;
        HWND box = findMessageBox(run.pid(), kAskTitle, kPatience);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(messageBoxText(box), fromGbk("当前程序已经有更新版本,是否更新"));
        // The window came first: the question is asked over it.
        EXPECT_TRUE(run.mainWindowVisible());
        pressDialogButton(box, IDNO);
        ASSERT_TRUE(run.checkOver()) << readFile(run.trace);
        EXPECT_TRUE(run.mainWindowVisible());
        EXPECT_EQ(windowTitled(run.pid(), kUpdateTitle, false), nullptr);
    }
}

TEST_F(UpdateCheck, QuestionAnsweredYesOpensTheUpdateWindowInPlaceOfTheMainWindow) {
    serve(askPage());
    int before = pageRequests();
    StartedProgram run;
    HWND box = findMessageBox(run.pid(), kAskTitle, kPatience);
    ASSERT_NE(box, nullptr);
    pressDialogButton(box, IDYES);

    HWND update = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (update = windowTitled(run.pid(), kUpdateTitle, true)) != nullptr; }, kPatience));
    EXPECT_TRUE(waitUntil([&] { return run.mainWindowGone(); }, kPatience));
    // The window read the page again for the address and the name, blanks
    // kept; the server counts the read once it has come to it.
    EXPECT_TRUE(waitUntil([&] { return pageRequests() >= before + 2; }, kPatience)) << pageRequests() - before;
    EXPECT_EQ(pageRequests(), before + 2);
    EXPECT_TRUE(waitUntil(
        [&] {
            return readFile(run.trace).find(std::string(corvalen::kReadDownloadSettingsTrace) + " " + newProgramAddress() + " ] [corvalen_new.exe]") !=
                   std::string::npos;
        },
        kPatience))
        << readFile(run.trace);

    RECT r{};
    ::GetWindowRect(update, &r);
    RECT work{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    EXPECT_EQ(r.right - r.left, 248);
    EXPECT_EQ(r.bottom - r.top, 112);
    EXPECT_NEAR(centreOf(r).x, centreOf(work).x, 1);
    EXPECT_NEAR(centreOf(r).y, centreOf(work).y, 1);
    LONG style = ::GetWindowLongW(update, GWL_STYLE);
    EXPECT_TRUE(style & WS_MINIMIZEBOX);
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_FALSE(style & WS_MAXIMIZEBOX);
    EXPECT_FALSE(style & WS_THICKFRAME);

    // Closed by the user, the update they asked for is cancelled and the
    // program is theirs again, in a main window. Nothing is served at the
    // address, so the update may have failed first: its box is answered.
    ::PostMessageW(update, WM_CLOSE, 0, 0);
    EXPECT_TRUE(waitUntil(
        [&] {
            if (HWND failed = findMessageBox(run.pid(), fromGbk(corvalen::kUpdateFailedTitle), 0ms))
                pressDialogButton(failed, IDOK);
            return run.mainWindowVisible();
        },
        kPatience))
        << readFile(run.trace);
    EXPECT_TRUE(waitUntil([&] { return windowTitled(run.pid(), kUpdateTitle, false) == nullptr; }, kPatience));
    EXPECT_TRUE(run.program.running());
}

TEST_F(UpdateCheck, ForcedUpdateOpensTheUpdateWindowWithoutAsking) {
    TESTKIT_NEEDS_WINE();
    serve(signedByTheMaker(forcedPage()));
    StartedProgram run({pinningTheMaker()});
    HWND update = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (update = windowTitled(run.pid(), kUpdateTitle, true)) != nullptr; }, kPatience));
    EXPECT_TRUE(waitUntil([&] { return run.mainWindowGone(); }, kPatience));
    EXPECT_EQ(findMessageBox(run.pid(), kAskTitle, 0ms), nullptr);

    // Closing it ends the program: no question follows the forced update
    // (one would keep the program waiting for an answer).
    ::PostMessageW(update, WM_CLOSE, 0, 0);
    EXPECT_EQ(run.program.waitForExit(kPatience), std::optional<DWORD>(0));
}

TEST_F(UpdateCheck, PageCutOffByTheTimeLimitCountsUpToWhereItCame) {
    // The section comes within the first two seconds; the rest of the page
    // would take half a minute and is not waited for.
    serve(askPage() + std::string(6000, ' '), "trickle=200");
    StartedProgram run;
    HWND box = findMessageBox(run.pid(), kAskTitle, kPatience);
    ASSERT_NE(box, nullptr);
    pressDialogButton(box, IDNO);
    EXPECT_TRUE(waitUntil([&] { return run.mainWindowVisible(); }, kPatience));
}

TEST_F(UpdateCheck, PageNamingAVersionNotNewerThanOursOffersNothing) {
    struct Case {
        const char* version;
        bool offered;
    };
    const Case cases[] = {
        {CORVALEN_TEST_RUNNING_VERSION, false},
        {CORVALEN_TEST_OLDER_VERSION, false},
        {CORVALEN_TEST_NEWER_VERSION, true},
    };
    TESTKIT_NEEDS_WINE();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        serve(signedByTheMaker(page("<p>是否强制更新=是</p><p>是否提示更新=是</p><p>自动更新地址=" + newProgramAddress() +
                                    "</p><p>程序名字=corvalen_new.exe</p><p>程序版本=" + c.version + "</p>")));
        const int downloads = downloadRequests();
        StartedProgram run({pinningTheMaker()});
        if (c.offered) {
            ASSERT_TRUE(waitUntil([&] { return windowTitled(run.pid(), kUpdateTitle, true) != nullptr; }, kPatience));
            continue;
        }
        EXPECT_TRUE(waitUntil([&] { return run.mainWindowVisible(); }, kPatience));
        ASSERT_TRUE(run.checkOver()) << readFile(run.trace);
        EXPECT_EQ(findMessageBox(run.pid(), kAskTitle, 0ms), nullptr);
        EXPECT_EQ(windowTitled(run.pid(), kUpdateTitle, false), nullptr);
        EXPECT_EQ(downloadRequests(), downloads);
    }
}

// Without a pinned key any certificate of the signer's name would pass: the
// build takes no update, so it does not even ask the host for the page.
TEST_F(UpdateCheck, BuildThatPinsNoSignerKeyReadsNoPageAndShowsItsMainWindow) {
    serve(forcedPage());
    for (const wchar_t* keys : {L"", L" ; "}) {
        SCOPED_TRACE(utf8(keys));
        const int before = pageRequests();
        StartedProgram run({std::wstring(L"CORVALEN_UPDATE_SIGNER_KEYS=") + keys});
        EXPECT_TRUE(waitUntil([&] { return run.mainWindowVisible(); }, kPatience));
        EXPECT_TRUE(waitUntil([&] { return readFile(run.trace).find(corvalen::kUpdatesOffTrace) != std::string::npos; }, kPatience))
            << readFile(run.trace);
        EXPECT_EQ(findMessageBox(run.pid(), kAskTitle, 0ms), nullptr);
        EXPECT_EQ(windowTitled(run.pid(), kUpdateTitle, false), nullptr);
        EXPECT_EQ(pageRequests(), before);
    }
}

}  // namespace
