// A home-page host that accepts connections and never answers (an overloaded
// or half-dead server): the program must close and update as if it were not
// there. The hidden browser boxes load the home page from it at every start.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "automation/main_form.h"
#include "config/settings.h"
#include "config/trace.h"
#include "testkit/servers.h"
#include "testkit/signed_payloads.h"
#include "testkit/testkit.h"

namespace {

using namespace testkit;

// Checks that a home-page host which takes requests but holds back its answers delays neither the
// program's exit nor its forced update. The fixture shares its servers across both tests and,
// before each one, sets the stall again and notes how many home requests have already come. A test
// first sets its update page, then starts a private copy of the program through ProgramRun and
// polls its windows, trace and exit code. Each test also waits for three home requests beyond the
// noted count, since without them nothing would have been stalled and its timing would prove
// nothing.
const std::string kPagePath = "/fuzhuyanzhen/corvalen2.html";
const std::wstring kMainTitle = fromGbk(corvalen::mainWindowTitle);
const std::wstring kUpdateTitle = fromGbk("在线更新中请稍后");
constexpr auto kPatience = 60s;

// The prompt switch stays at no, so `forced` alone decides: false leads to the main window with no
// question, true straight to the update window.
std::string updatePage(bool forced, std::string_view address) {
    return "<html><body>\r\n////开始\r\n<p>是否强制更新=" + std::string(forced ? "是" : "否") +
           "</p><p>是否提示更新=否</p><p>自动更新地址=" + std::string(address) +
           "</p><p>程序名字=corvalen_new.exe</p>\r\n////结束\r\n</body></html>";
}

using Millis = std::chrono::duration<double, std::milli>;

// The test build copied into a fresh folder of its own (an update lands next
// to it), started with a trace whose first line marks the program's own start.
struct ProgramRun {
    std::string folder = freshFolder("stalled");
    // Kept apart from `folder`, which then holds just the program's copy and what an update puts
    // beside it.
    std::string trace = freshFolder("stalled-trace") + "/trace.txt";
    Program program;
    // Taken before the process is created, so a span from here includes Wine's loading time; one
    // from startedAt does not.
    Clock::time_point createdAt;
    std::optional<Clock::time_point> startedAt;

    // The signer key goes in through the environment. It must not be blank, because a build
    // without a pinned key does not read the update page at all.
    ProgramRun(const Addresses& addresses, const std::string& signerKey) {
        const std::string exe = folder + "/corvalen_test.exe";
        ::CopyFileW(widePath(binDir() + "/bin/corvalen_test.exe").c_str(), widePath(exe).c_str(), FALSE);
        createdAt = Clock::now();
        program = startTestBuild(addresses, freshFolder("stalled-cwd"),
                                 {L"CORVALEN_TRACE=" + widePath(trace), L"CORVALEN_UPDATE_SIGNER_KEYS=" + widenUtf8(signerKey)},
                                 exe);
    }
    // Watched together with something else, so the start is taken as it comes.
    void noteStart() {
        // Keeps the first sighting only. The time is when a poll saw the trace line, so the caller
        // has to poll closely for it to be near the real start.
        if (!startedAt && readFile(trace).find(corvalen::kStartedInTrace) != std::string::npos) startedAt = Clock::now();
    }
    // Looks once and returns without waiting, so a polling loop can call noteStart in the same
    // round.
    HWND visibleWindow(std::wstring_view title) const {
        for (HWND h : topWindowsOf(program.id(), true))
            if (textOf(h) == title) return h;
        return nullptr;
    }
    bool has(std::string_view file) const { return fileExists(folder + "/" + std::string(file)); }
};

class StalledHomeHost : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!underWine()) return;
        payloads_ = signPayloads(corvalen::settings::updateSignerName);
        updateServer_ = std::make_unique<ScriptServer>();
        homeServer_ = std::make_unique<ScriptServer>();
        // With no signed payloads there is nothing to serve. The close test can still run; the
        // update test checks the folder before it touches this server.
        if (!payloads_.folder.empty()) payloadServer_ = std::make_unique<Nginx>(payloads_.folder);
    }
    static void TearDownTestSuite() {
        payloadServer_.reset();
        homeServer_.reset();
        updateServer_.reset();
    }
    void SetUp() override {
        // Has to come first: outside Wine the suite's set-up returns early and the server pointers
        // below are null.
        TESTKIT_NEEDS_WINE();
        ASSERT_TRUE(updateServer_->running() && homeServer_->running());
        // Ten minutes of stalling outlasts every wait in these tests, so no home load can finish
        // by being answered.
        ASSERT_TRUE(homeServer_->setPage("/", "<html>home</html>", "stall=1&stall_seconds=600"));
        // The server outlives a single test, so its list may hold earlier requests. If 3 are there
        // already, homeLoadsHeld waits for 6.
        homeGetsBefore_ = homeGets();
    }
    static Addresses addresses() { return {.update = updateServer_->port(), .home = homeServer_->port()}; }
    static int homeGets() {
        int n = 0;
        // The blank after the slash limits the count to the root page: "GET / HTTP/1.0" counts,
        // "GET /other" does not.
        for (const auto& r : homeServer_->requests())
            if (r.rfind("GET / ", 0) == 0) ++n;
        return n;
    }
    // The three hidden page loads have reached the host, which now holds them.
    bool homeLoadsHeld() const {
        return waitUntil([] { return homeGets() >= homeGetsBefore_ + 3; }, 15s);
    }

    static inline SignedPayloads payloads_;
    static inline std::unique_ptr<ScriptServer> updateServer_, homeServer_;
    static inline std::unique_ptr<Nginx> payloadServer_;
    static inline int homeGetsBefore_ = 0;
};

TEST_F(StalledHomeHost, YesInTheCloseQuestionEndsTheProcessAtOnce) {
    ASSERT_TRUE(updateServer_->setPage(kPagePath, updatePage(false, "")));
    ProgramRun run{addresses(), payloads_.keyDigest("signer")};
    HWND window = findWindow(run.program.id(), kMainTitle, 30s);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(homeLoadsHeld());

    ::PostMessageW(window, WM_CLOSE, 0, 0);
    HWND question = findMessageBox(run.program.id(), fromGbk("选择否将最小化托盘！"), 10s);
    ASSERT_NE(question, nullptr);
    pressDialogButton(question, IDYES);
    std::optional<Clock::time_point> goneAt;
    std::optional<DWORD> exitCode;
    ASSERT_TRUE(waitUntil(
        [&] {
            if (!goneAt && !::IsWindow(window)) goneAt = Clock::now();
            return (exitCode = run.program.waitForExit(0ms)).has_value();
        },
        kPatience, 5ms));
    const auto endedAt = Clock::now();
    EXPECT_EQ(exitCode, std::optional<DWORD>(0));
    // Both between two looks (a busy machine holds the test back for longer
    // than the process's last moments): the window went with the process.
    if (!goneAt && !::IsWindow(window)) goneAt = endedAt;
    ASSERT_TRUE(goneAt) << "the process ended and its window is still there";
    std::printf("main window gone to the process's end: %.0f ms\n", Millis(endedAt - *goneAt).count());
    // Waiting on the host would take its ten minutes; a busy machine's
    // process end takes seconds.
    EXPECT_LT(endedAt - *goneAt, 10s);
}

TEST_F(StalledHomeHost, ForcedUpdateWindowOpensAtOnceAndTheUpdateIsDownloadedAndStarted) {
    ASSERT_FALSE(payloads_.folder.empty()) << payloads_.failure;
    ASSERT_TRUE(payloadServer_->running());
    const std::string forced = signedPage(payloads_, updatePage(true, payloadServer_->address("/signed.exe")));
    ASSERT_FALSE(forced.empty());
    ASSERT_TRUE(updateServer_->setPage(kPagePath, forced));
    ProgramRun run{addresses(), payloads_.keyDigest("signer")};
    std::optional<Clock::time_point> updateShownAt;
    ASSERT_TRUE(waitUntil(
        [&] {
            run.noteStart();
            if (run.visibleWindow(kUpdateTitle)) updateShownAt = Clock::now();
            return updateShownAt.has_value();
        },
        kPatience, 5ms));
    ASSERT_TRUE(run.startedAt) << readFile(run.trace);
    // Wine takes some two seconds to load a process before its own code runs.
    std::printf("update window shown %.0f ms after the program's own start, %.0f ms after its process was created\n",
                Millis(*updateShownAt - *run.startedAt).count(), Millis(*updateShownAt - run.createdAt).count());
    // Well before the page read's own bound, which a read queued behind the
    // held home-page loads would run into (the host holds them ten minutes).
    EXPECT_LT(*updateShownAt - *run.startedAt, 8s);
    EXPECT_TRUE(homeLoadsHeld()) << "the home host was never asked: nothing was stalled";

    EXPECT_EQ(run.program.waitForExit(kPatience), std::optional<DWORD>(0)) << readFile(run.trace);
    EXPECT_EQ(sha256OfFile(run.folder + "/corvalen_new.exe"), sha256OfFile(payloads_.path("signed.exe")));
    EXPECT_TRUE(waitUntil([&] { return run.has("corvalen_new.exe.started"); }, 10s));
}

}  // namespace
