// The whole update road as a user meets it: the test build starts from a
// folder of its own, the page on the loopback update server forces an
// update, nginx serves the new program (signed at test time), and the test
// watches the update window and what is left in the folder afterwards.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "automation/main_form.h"
#include "config/settings.h"
#include "config/trace.h"
#include "testkit/click_target.h"
#include "testkit/main_window_driver.h"
#include "testkit/servers.h"
#include "testkit/signed_payloads.h"
#include "testkit/testkit.h"
#include "testkit/update_road_kit.h"
#include "testkit/user_input.h"
#include "toolkit/wide_text.h"
#include "update/install_job.h"
#include "update/update_messages.h"
#include "update/update_policy.h"

namespace {

using namespace testkit;

const std::wstring kMainTitle = fromGbk(corvalen::mainWindowTitle);

// A visible main window of ours in the session whose process is not `except`.
HWND mainWindowOfAnother(DWORD except) {
    struct Search {
        DWORD except;
        HWND found;
    } search{except, nullptr};
    ::EnumWindows(
        [](HWND h, LPARAM lp) -> BOOL {
            auto* s = reinterpret_cast<Search*>(lp);
            DWORD pid = 0;
            ::GetWindowThreadProcessId(h, &pid);
            if (pid == s->except || !::IsWindowVisible(h) || textOf(h) != kMainTitle) return TRUE;
            s->found = h;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The downloads that the runs writing `trace` started (each over several
// connections, so many requests).
int downloadsIn(const std::string& trace) {
    const std::string text = readFile(trace);
    int n = 0;
    for (std::size_t at = text.find("] added"); at != std::string::npos; at = text.find("] added", at + 1)) ++n;
    return n;
}

int requestsFor(int port, const std::string& path) {
    int n = 0;
    for (const std::string& line : scriptServerRequests(port))
        if (line.rfind("GET " + path + " ", 0) == 0) ++n;
    return n;
}

// The milliseconds the new version took to prove its start, from the trace;
// empty when it proved none.
std::string startProvedAfter(const UpdateRun& run) {
    const std::string trace = readFile(run.trace);
    const std::string proved = std::string(corvalen::kRunProgramTrace) + "1" + std::string(corvalen::kStartProvedTrace);
    const std::size_t at = trace.find(proved);
    if (at == std::string::npos) return {};
    const std::size_t from = at + proved.size();
    return trace.substr(from, trace.find_first_not_of("0123456789", from) - from);
}

// Runs a shell command on the host (as root, as the tests run there) and
// waits for it, at most half a minute; true when it succeeded.
bool hostCommand(const std::string& command) {
    const std::string folder = freshFolder("host-command");
    const std::string ok = hostPath(folder + "/ok"), failed = hostPath(folder + "/failed");
    writeFile(folder + "/run.sh", "( " + command + " ) && touch '" + ok + "' || touch '" + failed + "'\n");
    if (!startHostProgram(bashProgram(), "\"" + hostPath(folder + "/run.sh") + "\"")) return false;
    waitUntil([&] { return fileExists(folder + "/ok") || fileExists(folder + "/failed"); }, 30s, 50ms);
    return fileExists(folder + "/ok");
}

// A folder made one that takes no new file for as long as this lives: by a
// read-only bind mount of it on itself, or by its immutable attribute (a
// read-only attribute would not stop root, which the tests run as).
class UnwritableFolder {
public:
    UnwritableFolder(const std::string& folder, bool bindMount) : host_(hostPath(folder)), bindMount_(bindMount) {
        const std::string quoted = "'" + host_ + "'";
        made_ = hostCommand(bindMount_ ? "mount --bind " + quoted + " " + quoted + " && mount -o remount,bind,ro " + quoted
                                       : "chattr +i " + quoted);
    }
    UnwritableFolder(const UnwritableFolder&) = delete;
    UnwritableFolder& operator=(const UnwritableFolder&) = delete;
    ~UnwritableFolder() {
        if (made_) hostCommand((bindMount_ ? "umount '" : "chattr -i '") + host_ + "'");
    }
    bool made() const { return made_; }

private:
    std::string host_;
    bool bindMount_;
    bool made_ = false;
};

class UpdateRoad : public SignedUpdateTest {
protected:
    static void SetUpTestSuite() {
        startServers(corvalen::settings::updateSignerName);
        if (payloads_.folder.empty()) return;
        // several seconds for the payload: the window ticks meanwhile
        slow_ = std::make_unique<Nginx>(payloads_.folder, "16k");
        // about half a minute: long enough to end the program in between
        crawl_ = std::make_unique<Nginx>(payloads_.folder, "2k");
    }
    static void TearDownTestSuite() {
        crawl_.reset();
        slow_.reset();
        stopServers();
    }
    void SetUp() override {
        SignedUpdateTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(slow_->running() && crawl_->running());
    }

    // The checked file took our own name and started; the old program stepped
    // aside under a name of its own, and nothing else is in the folder.
    static void expectUpdatedUnderItsOwnName(const ProgramFolder& folder, const UpdateRun& run) {
        ASSERT_TRUE(waitUntil([&] { return folder.has(L"corvalen_test.exe.started"); }, 10s)) << readFile(run.trace);
        EXPECT_EQ(folder.sha(L"corvalen_test.exe"), payloadSha("signed.exe"));
        std::set<std::wstring> entries = folder.entries();
        EXPECT_EQ(entries.size(), 3u);
        EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                                [](const std::wstring& name) { return name.rfind(L"corvalen_test.old-", 0) == 0; }),
                  1);
    }

    inline static std::unique_ptr<Nginx> slow_, crawl_;
};

TEST_F(UpdateRoad, SignedUpdateIsDownloadedWithLiveProgressThenStartedAndTheOldProgramEnds) {
    // A folder with a blank in its name, next to a program that an unquoted
    // start would run instead.
    ProgramFolder folder(L"My Tools");
    ASSERT_TRUE(::CopyFileW(widePath(payloads_.path("unsigned.exe")).c_str(),
                            (widePath(folder.path.substr(0, folder.path.rfind('/'))) + L"\\My.exe").c_str(), FALSE));
    // Blanks around the address, ASCII and full-width, go; the name is GBK.
    serve("　 " + servedAt(slow_->port(), "signed.exe") + " 　", "新版本.exe");

    // Each step after the download waits a while, so that what the window
    // says at each can be read.
    UpdateRun run = start(folder, {L"CORVALEN_INSTALL_STEP_PAUSE_MS=1500"});
    ASSERT_TRUE(run.waitForWindow());
    std::set<std::wstring> partialPercentages;
    std::set<int> barPositions;
    bool speedShown = false;
    std::wstring bytesLine;
    // What the speed line said once every byte had come, in order, each once.
    std::vector<std::wstring> afterTheDownload;
    std::optional<DWORD> exitCode;
    ASSERT_TRUE(waitUntil(
        [&] {
            if ((exitCode = run.program.waitForExit(0ms))) return true;
            for (std::string_view said : {corvalen::kCheckingLine, corvalen::kStartingLine})
                if (!run.line(said).empty() && (afterTheDownload.empty() || afterTheDownload.back() != fromGbk(said)))
                    afterTheDownload.push_back(fromGbk(said));
            std::wstring percent = run.line("正在下载...已完成：");
            if (!percent.empty() && percent != fromGbk("正在下载...已完成：0%") &&
                percent != fromGbk("正在下载...已完成：100%"))
                partialPercentages.insert(percent);
            if (int bar = run.barPosition(); bar > 0 && bar < 100) barPositions.insert(bar);
            std::wstring speed = run.line("下载速度：");
            speedShown |= speed.size() > 8 && speed.find(L"KB/") != std::wstring::npos;
            if (std::wstring bytes = run.line("已经下载："); !bytes.empty()) bytesLine = bytes;
            return false;
        },
        kUpdatePatience, 50ms));
    EXPECT_EQ(exitCode, std::optional<DWORD>(0));
    EXPECT_GE(partialPercentages.size(), 2u) << "the percentage did not move on while the file came in";
    EXPECT_GE(barPositions.size(), 2u);
    EXPECT_TRUE(speedShown);
    EXPECT_NE(bytesLine.find(L"KB/"), std::wstring::npos) << utf8(bytesLine);
    EXPECT_EQ(afterTheDownload, (std::vector<std::wstring>{fromGbk(corvalen::kCheckingLine), fromGbk(corvalen::kStartingLine)}));

    EXPECT_EQ(fileShaWide(folder.wide(L"新版本.exe")), payloadSha("signed.exe"));
    ASSERT_TRUE(waitUntil([&] { return folder.has(L"新版本.exe.started"); }, 10s));
    // The new program was started by its full path, quoted.
    std::string marker = readFileWide(folder.wide(L"新版本.exe.started"));
    EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(marker.data()), marker.size() / sizeof(wchar_t)),
              L"\"" + folder.wide(L"新版本.exe") + L"\"");
    EXPECT_FALSE(::GetFileAttributesW((widePath(folder.path.substr(0, folder.path.rfind('/'))) + L"\\My.exe.started")
                                          .c_str()) != INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(folder.entries(), (std::set<std::wstring>{L"corvalen_test.exe", L"新版本.exe", L"新版本.exe.started"}));
}

TEST_F(UpdateRoad, NewVersionUnderTheRunningProgramsNameTakesItsPlace) {
    ProgramFolder folder;
    const std::string testBuildSha = fileShaWide(folder.wide(L"corvalen_test.exe"));
    // The page's name in other letter case is still our own file.
    serve(servedAt(fast_->port(), "signed.exe"), "CORVALEN_TEST.exe");
    {
        UpdateRun run = start(folder);
        EXPECT_EQ(run.program.waitForExit(kUpdatePatience), std::optional<DWORD>(0));
    }
    ASSERT_TRUE(waitUntil([&] { return folder.has(L"corvalen_test.exe.started"); }, 10s));
    EXPECT_EQ(fileShaWide(folder.wide(L"corvalen_test.exe")), payloadSha("signed.exe"));
    // The running program stepped aside under a name of its own that still starts.
    std::wstring movedAside;
    for (const std::wstring& name : folder.entries())
        if (name.rfind(L"corvalen_test.old-", 0) == 0) movedAside = name;
    ASSERT_FALSE(movedAside.empty());
    EXPECT_EQ(movedAside.substr(movedAside.size() - 4), L".exe");
    EXPECT_EQ(fileShaWide(folder.wide(movedAside)), testBuildSha);
    EXPECT_EQ(folder.entries(), (std::set<std::wstring>{L"corvalen_test.exe", L"corvalen_test.exe.started", movedAside}));

    // A later start of the program in that folder removes the moved-aside copy.
    ASSERT_TRUE(::CopyFileW(widePath(binDir() + "/bin/corvalen_test.exe").c_str(),
                            folder.wide(L"corvalen_test.exe").c_str(), FALSE));
    ASSERT_TRUE(pageServer_->setPage(kUpdatePagePath, "<html><body>no update</body></html>"));
    UpdateRun later = start(folder);
    EXPECT_TRUE(waitUntil([&] { return !folder.has(movedAside); }, kUpdatePatience));
    EXPECT_TRUE(later.program.running());
    EXPECT_EQ(folder.entries(), (std::set<std::wstring>{L"corvalen_test.exe", L"corvalen_test.exe.started"}));
}

TEST_F(UpdateRoad, StartedThroughItsShortNameItStillKnowsItsOwnFile) {
    ProgramFolder folder;
    std::wstring shortPath(MAX_PATH, L'\0');
    shortPath.resize(::GetShortPathNameW(folder.wide(L"corvalen_test.exe").c_str(), shortPath.data(), MAX_PATH));
    ASSERT_FALSE(shortPath.empty());
    ASSERT_EQ(shortPath.find(L"corvalen_test.exe"), std::wstring::npos) << utf8(shortPath);
    serve(servedAt(fast_->port(), "signed.exe"), "corvalen_test.exe");
    UpdateRun run = start(folder, {}, shortPath);
    EXPECT_EQ(run.program.waitForExit(kUpdatePatience), std::optional<DWORD>(0));
    // Our own file took the update under its long name, and stepped aside as it does.
    expectUpdatedUnderItsOwnName(folder, run);
}

// The start's read and the window's own read of the page name different
// programs: the name the new version takes tells which read the window acted on.
TEST_F(UpdateRoad, TheWindowActsOnItsOwnReadOfThePageOrOnTheStartsWhenItsOwnFails) {
    const std::string secondPage = freshFolder("second-page") + "/page.html";
    writeFile(secondPage, signedForcedPage(fast("signed.exe"), "corvalen_second.exe"));
    const std::string changed = "after_first=" + hostPath(secondPage);
    // A forced update acts only on values the maker signed.
    const std::string unsignedPage = freshFolder("second-page") + "/page.html";
    writeFile(unsignedPage, forcedUpdatePage(fast("signed.exe"), "corvalen_second.exe"));
    struct Row {
        const char* what;
        std::string options;  // how the page server treats the window's read
        bool ownRead;         // the window acts on what its own read brought
    };
    const Row rows[] = {
        {"its own read answered with a changed page", changed, true},
        {"its own read answered with a changed page the maker did not sign", "after_first=" + hostPath(unsignedPage),
         false},
        // Its time limit cuts it off long before the section could come.
        {"its own read trickling", changed + "&slow_request=2&slow_rate=1", false},
        {"its own read taken in and never answered", changed + "&stall_from=2&stall_seconds=120", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ProgramFolder folder;
        ASSERT_TRUE(pageServer_->setPage(kUpdatePagePath, signedForcedPage(fast("signed.exe"), "corvalen_first.exe"),
                                         row.options));
        UpdateRun run = start(folder);
        ASSERT_TRUE(run.waitForWindow());
        ASSERT_TRUE(waitUntil([&] { return run.traced(corvalen::kReadDownloadSettingsTrace); }, kUpdatePatience))
            << readFile(run.trace);
        // The window waited no longer than the start does for its read (and
        // the time a busy machine takes to say so), by the program's clock.
        const std::string trace = readFile(run.trace);
        const auto begun = tracedAt(trace, std::string(corvalen::kPageReadBoundTrace) + "window");
        const auto settled = tracedAt(trace, corvalen::kReadDownloadSettingsTrace);
        ASSERT_TRUE(begun && settled) << trace;
        EXPECT_LE(*settled - *begun, (corvalen::kUpdatePageReadLimit + 5s).count()) << trace;
        EXPECT_EQ(run.traced(corvalen::kFromStartupReadTrace), !row.ownRead) << readFile(run.trace);
        EXPECT_EQ(run.program.waitForExit(kUpdatePatience), std::optional<DWORD>(0));
        const std::wstring used = row.ownRead ? L"corvalen_second.exe" : L"corvalen_first.exe";
        EXPECT_TRUE(waitUntil([&] { return folder.has(used + L".started"); }, 10s)) << readFile(run.trace);
        EXPECT_EQ(folder.sha(used), payloadSha("signed.exe"));
        EXPECT_EQ(folder.entries(), (std::set<std::wstring>{L"corvalen_test.exe", used, used + L".started"}));
    }
}

TEST_F(UpdateRoad, EndingDuringTheDownloadStopsItAndStartsNothing) {
    ProgramFolder folder;
    serve(servedAt(crawl_->port(), "signed.exe"), "corvalen_new.exe");
    UpdateRun run = start(folder);
    ASSERT_TRUE(run.waitForWindow());
    ASSERT_TRUE(run.waitForBytesUnderWay());

    // When the exit clean-up begins, the task is stopped and the process ends
    // without waiting for the task's end: that end comes on the engine's
    // thread and may or may not beat the process's end. When it does, it is
    // let go; either way nothing is checked or started.
    run.close();
    std::optional<Clock::time_point> cleanupAt, endedAt;
    std::optional<DWORD> exitCode;
    ASSERT_TRUE(waitUntil(
        [&] {
            if (!cleanupAt && run.traced(corvalen::kExitCleanupTrace)) cleanupAt = Clock::now();
            exitCode = run.program.waitForExit(0ms);
            if (exitCode) endedAt = Clock::now();
            return exitCode.has_value();
        },
        kUpdatePatience, 5ms));
    EXPECT_EQ(exitCode, std::optional<DWORD>(0));
    ASSERT_TRUE(cleanupAt) << readFile(run.trace);
    auto stopping = std::chrono::duration_cast<std::chrono::milliseconds>(*endedAt - *cleanupAt);
    std::printf("exit clean-up to the process's end: %lld ms\n", static_cast<long long>(stopping.count()));
    // stopWait is 100 ms: the exit never waits for a server (the crawl's
    // rest would take minutes); a busy machine's process end takes seconds.
    EXPECT_LT(stopping, 10000ms);

    EXPECT_FALSE(run.traced(corvalen::kCheckUpdateFileTrace));
    EXPECT_FALSE(run.traced(corvalen::kRunProgramTrace));
    EXPECT_FALSE(waitUntil([&] { return folder.has(L"corvalen_new.exe.started"); }, 2s));
    EXPECT_NE(fileShaWide(folder.wide(L"corvalen_new.exe")), payloadSha("signed.exe"));
    // Nothing of the stopped download stays: no staging file, no program name.
    EXPECT_EQ(folder.entries(), std::set<std::wstring>{L"corvalen_test.exe"});
}

TEST_F(UpdateRoad, NewVersionThatCannotStartLeavesTheOldProgramUnderItsName) {
    using corvalen::UpdateEnding;
    struct Case {
        const char* name;     // the page's program name
        const char* present;  // an older file of ours already under it, if any
        std::vector<std::wstring> env;  // how the install fails
        std::string traced;   // what the trace says of it
        UpdateEnding ending = UpdateEnding::StartFailed;
        bool ran = false;     // the new version ran a while: its marker stays
    };
    const std::string refused = std::string(corvalen::kRunProgramTrace) + "0";
    const std::string diedAtOnce = std::string(corvalen::kRunProgramTrace) + "1" + std::string(corvalen::kStartNotProvedTrace) + "3";
    const std::string nameRefused = "the checked file could not take the program's name";
    const std::string notBack = "the moved-aside program could not return to its name";
    const std::string noWindow = std::string(corvalen::kStartNotProvedTrace) + "none";
    const Case cases[] = {
        // Windows refuses to create the process.
        {"corvalen_test.exe", nullptr, {L"CORVALEN_REFUSE_PROGRAM_STARTS=1"}, refused},
        {"other.exe", "older.exe", {L"CORVALEN_REFUSE_PROGRAM_STARTS=1"}, refused},
        // Created, but it ends at once with a failure code.
        {"corvalen_test.exe", nullptr, {L"CORVALEN_PAYLOAD_EXIT_CODE=3"}, diedAtOnce},
        {"other.exe", "older.exe", {L"CORVALEN_PAYLOAD_EXIT_CODE=3"}, diedAtOnce},
        {"corvalen_new.exe", nullptr, {L"CORVALEN_PAYLOAD_EXIT_CODE=3"}, diedAtOnce},
        // It waits for messages but never shows a window: ended when its time is over.
        {"corvalen_test.exe", nullptr, {L"CORVALEN_PAYLOAD_HIDDEN_LOOP=1"}, noWindow, UpdateEnding::StartFailed, true},
        // It shows its window, then ends with a failure code within its while.
        {"corvalen_test.exe", nullptr, {L"CORVALEN_PAYLOAD_WINDOW_EXIT_CODE=3"}, diedAtOnce, UpdateEnding::StartFailed,
         true},
        // The old file stepped aside, then the new one cannot take the name.
        {"corvalen_test.exe", nullptr, {L"CORVALEN_FAIL_INSTALL_STEP=take-name"}, nameRefused},
        {"other.exe", "older.exe", {L"CORVALEN_FAIL_INSTALL_STEP=take-name"}, nameRefused},
        // The start failed, and the old file cannot return to its name: it
        // stays where it stepped aside, a program that starts, and the user is told.
        {"corvalen_test.exe", nullptr, {L"CORVALEN_PAYLOAD_EXIT_CODE=3", L"CORVALEN_FAIL_INSTALL_STEP=move-back"}, notBack,
         UpdateEnding::StartFailedOldNotBack},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(utf8(c.env.back()));
        ProgramFolder folder;
        if (c.present) {
            ASSERT_TRUE(::CopyFileW(widePath(payloads_.path(c.present)).c_str(), folder.wide(widenUtf8(c.name)).c_str(), FALSE));
        }
        const auto before = folder.contents();
        serve(servedAt(fast_->port(), "signed.exe"), c.name);
        // Every check holds; then a step fails.
        UpdateRun run = start(folder, c.env);
        std::optional<std::wstring> message = run.failureMessage();
        ASSERT_TRUE(message) << readFile(run.trace);
        EXPECT_EQ(*message, fromGbk(corvalen::endingText(c.ending)));
        EXPECT_EQ(run.program.waitForExit(kUpdatePatience), std::optional<DWORD>(0));
        EXPECT_TRUE(run.traced(corvalen::kCheckUpdateFileTrace)) << readFile(run.trace);
        EXPECT_TRUE(run.traced(c.traced)) << readFile(run.trace);
        if (c.traced == noWindow) {
            EXPECT_TRUE(run.traced(corvalen::kNoWindowEndedTrace)) << readFile(run.trace);
        }
        // It ran (its marker says so): what it left is its own, not the update's.
        if (c.ran) {
            EXPECT_TRUE(folder.has(L"corvalen_test.exe.started"));
            ::DeleteFileW(folder.wide(L"corvalen_test.exe.started").c_str());
        }
        if (const std::string trace = readFile(run.trace); c.traced == diedAtOnce) {
            const std::size_t at = trace.find(" after ms ", trace.find(diedAtOnce));
            std::printf("a failed start was known %s ms after its process was made\n",
                        trace.substr(at + 10, trace.find_first_not_of("0123456789", at + 10) - at - 10).c_str());
        }
        if (c.ending == UpdateEnding::StartFailed) {
            // The old program is back under its name, and nothing else is left.
            EXPECT_EQ(folder.contents(), before);
            continue;
        }
        // The old program, byte for byte, under its moved-aside name alone.
        const auto after = folder.contents();
        ASSERT_EQ(after.size(), 1u);
        EXPECT_EQ(after.begin()->first.rfind(L"corvalen_test.old-", 0), 0u);
        EXPECT_EQ(after.begin()->second, before.begin()->second);
    }
}

TEST_F(UpdateRoad, NewVersionThatEndsWellAtOnceOrShowsItsWindowAndRunsOnHasStarted) {
    struct Case {
        const wchar_t* env;
        bool marker;  // the payload leaves its marker
    };
    const Case cases[] = {
        {L"CORVALEN_PAYLOAD_EXIT_CODE=0", false},
        // Its window up, and still running past the while after it.
        {L"CORVALEN_PAYLOAD_WINDOW_MS=6000", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(utf8(c.env));
        ProgramFolder folder;
        serve(servedAt(fast_->port(), "signed.exe"), "corvalen_test.exe");
        UpdateRun run = start(folder, {c.env});
        // Ended by itself, with 0: no box waited for an answer.
        EXPECT_EQ(run.program.waitForExit(kUpdatePatience), std::optional<DWORD>(0));
        const std::string proved = startProvedAfter(run);
        ASSERT_FALSE(proved.empty()) << readFile(run.trace);
        std::printf("%s: start proved after %s ms\n", utf8(c.env).c_str(), proved.c_str());
        EXPECT_EQ(folder.sha(L"corvalen_test.exe"), payloadSha("signed.exe"));
        if (c.marker) {
            EXPECT_TRUE(waitUntil([&] { return folder.has(L"corvalen_test.exe.started"); }, 10s));
        }
        std::set<std::wstring> entries = folder.entries();
        EXPECT_EQ(entries.size(), c.marker ? 3u : 2u);
        EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                                [](const std::wstring& name) { return name.rfind(L"corvalen_test.old-", 0) == 0; }),
                  1);
    }
}

// What earlier runs left names the process it belongs to: a staging file
// its download, a moved-aside copy the update that waits for its new
// version's start. Only a process surely ended lets them go: also one
// whose number another process holds now, which started at another time.
TEST_F(UpdateRoad, LeftoversOfAProcessThatMayRunStayThoseOfAnEndedOneGo) {
    ProgramFolder folder;
    wchar_t ours[9] = {};
    std::swprintf(ours, 9, L"%08lx", ::GetCurrentProcessId());  // this test: running
    const std::wstring gone = L"0badf00d";                      // no such process
    const std::wstring live(ours);
    // This test's start, as the name of a copy it moved aside would carry it;
    // and another start, of a process that held this number before.
    FILETIME created{}, exited{}, kernel{}, user{};
    ASSERT_TRUE(::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user));
    wchar_t ourStartDigits[17] = {}, earlier[17] = {};
    const unsigned long long ourStart = (std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
    std::swprintf(ourStartDigits, 17, L"%016llx", ourStart);
    const std::wstring started(ourStartDigits);
    std::swprintf(earlier, 17, L"%016llx", ourStart - 10'000'000ull * 3600);
    const std::vector<std::wstring> stay = {L"corvalen_test.exe." + live + L".download",
                                            L"corvalen_test.old-" + live + L"0000000000000001.exe",
                                            L"corvalen_test.old-" + live + L"-" + started + L"-0.exe",
                                            // A user's files that merely look alike.
                                            L"notes.20240101.download", L"notes.old-" + gone + L"000000000000001.exe"};
    const std::vector<std::wstring> go = {L"corvalen_test.exe." + gone + L".download",
                                          L"corvalen_test.old-" + gone + L"0000000000000001.exe",
                                          // Its number is now this test's, which started later.
                                          L"corvalen_test.old-" + live + L"-" + earlier + L"-0.exe",
                                          L"corvalen_test.old-" + gone + L"-" + started + L"-1.exe",
                                          // Of another program name a page gave: ours in form, of no running process.
                                          L"setup.exe." + gone + L".download",
                                          L"other.old-" + gone + L"0000000000000001.exe"};
    // The new "other.exe" took its name; "lone.exe" lost its own to an update
    // killed half-way, so its moved-aside copy is the only one and goes back.
    const std::wstring lone = L"lone.old-" + gone + L"0000000000000001.exe";
    for (const auto* names : {&stay, &go})
        for (const std::wstring& name : *names)
            ASSERT_TRUE(::CopyFileW(widePath(payloads_.path("unsigned.exe")).c_str(), folder.wide(name).c_str(), FALSE));
    ASSERT_TRUE(::CopyFileW(widePath(payloads_.path("signed.exe")).c_str(), folder.wide(L"other.exe").c_str(), FALSE));
    ASSERT_TRUE(::CopyFileW(widePath(payloads_.path("older.exe")).c_str(), folder.wide(lone).c_str(), FALSE));
    ASSERT_TRUE(pageServer_->setPage(kUpdatePagePath, "<html><body>no update</body></html>"));
    UpdateRun run = start(folder);
    // The sweeps are over once the main window is up.
    ASSERT_NE(run.mainWindow(), nullptr) << readFile(run.trace);
    EXPECT_TRUE(run.program.running());
    std::set<std::wstring> expected(stay.begin(), stay.end());
    expected.insert({L"corvalen_test.exe", L"other.exe", L"lone.exe"});
    EXPECT_EQ(folder.entries(), expected);
    for (const std::wstring& name : stay) EXPECT_EQ(folder.sha(name), payloadSha("unsigned.exe")) << utf8(name);
    EXPECT_EQ(folder.sha(L"other.exe"), payloadSha("signed.exe"));
    EXPECT_EQ(folder.sha(L"lone.exe"), payloadSha("older.exe"));
}

TEST_F(UpdateRoad, SelfUpdateFromAFolderWhoseNameGbkCannotWrite) {
    ProgramFolder folder(L"Łódź 한국 \U0001F600");
    serve(servedAt(fast_->port(), "signed.exe"), "corvalen_test.exe");
    UpdateRun run = start(folder);
    EXPECT_EQ(run.program.waitForExit(kUpdatePatience), std::optional<DWORD>(0));
    expectUpdatedUnderItsOwnName(folder, run);
}

TEST_F(UpdateRoad, TwoCopiesUpdatingAtOnceLeaveOneNewVersionAndNoFileBehind) {
    ProgramFolder folder;
    serve(servedAt(slow_->port(), "signed.exe"), "corvalen_new.exe");
    UpdateRun first = start(folder);
    UpdateRun second = start(folder);
    // Each starts the new version or says why not (the other may be running it).
    std::vector<std::wstring> messages;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const UpdateRun* run : {&first, &second})
                if (std::optional<std::wstring> message = run->failureMessage(0ms)) messages.push_back(*message);
            return !first.program.running() && !second.program.running();
        },
        kUpdatePatience));
    for (const std::wstring& message : messages) std::printf("one copy said: %s\n", utf8(message).c_str());
    EXPECT_LE(messages.size(), 1u);
    EXPECT_TRUE(waitUntil([&] { return folder.has(L"corvalen_new.exe.started"); }, 10s));
    EXPECT_EQ(folder.sha(L"corvalen_new.exe"), payloadSha("signed.exe"));
    EXPECT_EQ(folder.entries(), (std::set<std::wstring>{L"corvalen_test.exe", L"corvalen_new.exe", L"corvalen_new.exe.started"}));
}

// The page names no version and its address serves the version we are, or
// an older one (the user took a newer build elsewhere): there is nothing to
// install. The download goes, the update window closes, and the program goes
// on in its main window, with no failure and no exit, start after start.
TEST_F(UpdateRoad, NothingNewerOnAPageWithoutAVersionLeavesTheProgramGoingOn) {
    for (const char* served : {"same.exe", "older.exe"}) {
        SCOPED_TRACE(served);
        ProgramFolder folder;
        const auto before = folder.contents();
        serve(servedAt(fast_->port(), served), "corvalen_new.exe");
        for (int startNumber = 1; startNumber <= 2; ++startNumber) {
            SCOPED_TRACE(startNumber);
            UpdateRun run = start(folder);
            HWND main = run.mainWindow();
            ASSERT_NE(main, nullptr) << readFile(run.trace);
            EXPECT_TRUE(run.traced(corvalen::kUpToDateTrace)) << readFile(run.trace);
            EXPECT_TRUE(run.traced(corvalen::kCheckUpdateFileTrace)) << readFile(run.trace);
            // Still running, with no box: none came, none is up.
            EXPECT_TRUE(run.program.running());
            EXPECT_EQ(findMessageBox(run.program.id(), fromGbk(corvalen::kUpdateFailedTitle), 0ms), nullptr);
            EXPECT_FALSE(run.traced(corvalen::kRunProgramTrace)) << readFile(run.trace);
            EXPECT_EQ(folder.contents(), before);
            // It is the program's working window: it asks before it ends.
            ::PostMessageW(main, WM_CLOSE, 0, 0);
            HWND question = findMessageBox(run.program.id(), fromGbk("选择否将最小化托盘！"), 10s);
            ASSERT_NE(question, nullptr);
            pressDialogButton(question, IDYES);
            EXPECT_EQ(run.program.waitForExit(kUpdatePatience), std::optional<DWORD>(0));
        }
    }
}

// The user said yes to the question, and the update is refused: the box says
// why, and then the user has the program back, working, instead of no
// program at all. (A forced update that fails ends: the refusal tests.)
TEST_F(UpdateRoad, AnAskedUpdateThatFailsGivesTheProgramBack) {
    ProgramFolder folder;
    const auto before = folder.contents();
    ASSERT_TRUE(pageServer_->setPage(kUpdatePagePath, askedUpdatePage(fast("unsigned.exe"), "corvalen_new.exe")));
    UpdateRun run = start(folder);
    ASSERT_TRUE(run.answerQuestion(IDYES)) << readFile(run.trace);
    std::optional<std::wstring> message = run.failureMessage();
    ASSERT_TRUE(message) << readFile(run.trace);
    EXPECT_EQ(*message, fromGbk(corvalen::endingText(corvalen::UpdateEnding::SignatureNotTrusted)));
    HWND main = run.mainWindow();
    ASSERT_NE(main, nullptr) << readFile(run.trace);
    EXPECT_TRUE(run.program.running());
    EXPECT_EQ(folder.contents(), before);

    // Its clicker works: F10 clicks where the cursor is, at the slider's
    // period (one that leaves this thread time for its messages), F11 stops it.
    MainWindowDriver app(main);
    app.moveSlider(corvalen::names::speedSlider, 40);
    ClickTarget target(L"ClickTarget road", {840, 60, 1240, 360});
    const POINT aim = ClickTarget::screenPoint(target.window(), {70, 80});
    input::moveMouseTo(aim);
    ASSERT_TRUE(waitUntil(
        [&] {
            const POINT now = input::cursor();
            return now.x == aim.x && now.y == aim.y;
        },
        5s));
    ::SetForegroundWindow(target.window());
    ASSERT_TRUE(waitUntil([&] { return ::GetForegroundWindow() == target.window(); }, 5s));
    input::pressKey(VK_F10);
    EXPECT_TRUE(waitUntil([&] { return target.clicksOn(target.window()) >= 3; }, 10s))
        << target.clicks().size() << " clicks on the target, the cursor at " << input::cursor().x << ","
        << input::cursor().y << "\n"
        << readFile(run.trace);
    input::pressKey(VK_F11);
    EXPECT_TRUE(run.program.running());
    run.program.terminate();
}

// Wine's own setting that a library does not load in any process of this
// program file name started while it lives: an empty override disables it.
// (Wine reads WINEDLLOVERRIDES from the Linux side alone; this it reads from
// the session's registry, when such a process first looks a library up.)
class LibraryDisabled {
public:
    LibraryDisabled(std::wstring_view program, const wchar_t* dll)
        : key_(L"Software\\Wine\\AppDefaults\\" + std::wstring(program)) {
        HKEY made = nullptr;
        if (::RegCreateKeyExW(HKEY_CURRENT_USER, (key_ + L"\\DllOverrides").c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &made, nullptr) != ERROR_SUCCESS)
            return;
        const std::unique_ptr<std::remove_pointer_t<HKEY>, decltype(&::RegCloseKey)> overrides(made, &::RegCloseKey);
        made_ = ::RegSetValueExW(overrides.get(), dll, 0, REG_SZ, reinterpret_cast<const BYTE*>(L""), sizeof(wchar_t)) ==
                ERROR_SUCCESS;
    }
    LibraryDisabled(const LibraryDisabled&) = delete;
    LibraryDisabled& operator=(const LibraryDisabled&) = delete;
    ~LibraryDisabled() { ::RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str()); }
    bool made() const { return made_; }

private:
    std::wstring key_;
    bool made_ = false;
};

// The system libraries the update needs load only when it is about to
// download: WinHTTP for the download, WinTrust and CRYPT32 for the
// signature's check. One that does not load ends the update there, told as
// such, with no byte asked for: an asked update gives the program back, a
// forced one ends. Without WinINet no page is read, as when the host cannot
// be reached: the program starts as usual, with nothing offered. Without
// shell32 (which WinINet needs too) the tray icon is refused as well, and the
// program still runs.
TEST_F(UpdateRoad, ASystemLibraryThatDoesNotLoadEndsTheUpdateBeforeAnyDownload) {
    enum class Outcome { GivenBack, Ended, NothingOffered };
    struct Row {
        const wchar_t* dll;  // the library that does not load
        bool asked;          // the page asks, rather than forces
        Outcome outcome;
    };
    const Row rows[] = {
        {L"winhttp", true, Outcome::GivenBack},
        {L"wintrust", true, Outcome::GivenBack},
        {L"winhttp", false, Outcome::Ended},
        {L"wintrust", false, Outcome::Ended},
        {L"wininet", false, Outcome::NothingOffered},
        {L"shell32", false, Outcome::NothingOffered},
    };
    // A file name of these runs' own, so that the setting reaches no other
    // run of the test build.
    const std::wstring program = L"corvalen_nolib.exe";
    const std::string payload = "/payload.exe";
    ASSERT_TRUE(pageServer_->setPage(payload, "", "file=" + hostPath(payloads_.path("signed.exe"))));
    const std::string address = servedAt(pageServer_->port(), payload.substr(1));
    for (const Row& row : rows) {
        SCOPED_TRACE(utf8(row.dll) + (row.asked ? ", asked" : ", forced"));
        ProgramFolder folder;
        ASSERT_TRUE(::MoveFileW(folder.wide(L"corvalen_test.exe").c_str(), folder.wide(program).c_str()));
        const auto before = folder.contents();
        ASSERT_TRUE(pageServer_->setPage(kUpdatePagePath, row.asked ? askedUpdatePage(address, "corvalen_new.exe")
                                                                    : signedForcedPage(address, "corvalen_new.exe")));
        const int pageReads = requestsFor(pageServer_->port(), kUpdatePagePath);
        const int downloads = requestsFor(pageServer_->port(), payload);
        LibraryDisabled disabled(program, row.dll);
        ASSERT_TRUE(disabled.made());
        UpdateRun run = start(folder, {}, folder.wide(program));
        if (row.outcome != Outcome::NothingOffered) {
            if (row.asked) {
                ASSERT_TRUE(run.answerQuestion(IDYES)) << readFile(run.trace);
            }
            std::optional<std::wstring> message = run.failureMessage();
            ASSERT_TRUE(message) << readFile(run.trace);
            EXPECT_EQ(*message, fromGbk(corvalen::endingText(corvalen::UpdateEnding::NoSystemLibrary)))
                << readFile(run.trace);
        }
        if (row.outcome == Outcome::Ended) {
            EXPECT_EQ(run.program.waitForExit(kUpdatePatience), std::optional<DWORD>(0)) << readFile(run.trace);
        } else {
            // The window the program goes on in once the check is over.
            HWND main = run.mainWindow();
            ASSERT_NE(main, nullptr) << readFile(run.trace);
            // Still running, and its window thread answers.
            DWORD_PTR answer = 0;
            EXPECT_NE(::SendMessageTimeoutW(main, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer), 0);
            EXPECT_TRUE(run.program.running());
            EXPECT_EQ(findMessageBox(run.program.id(), fromGbk(corvalen::kUpdateFailedTitle), 0ms), nullptr);
            EXPECT_EQ(run.traced(std::string(corvalen::kTrayRefusedTrace) + "NIM_ADD"), std::wstring(row.dll) == L"shell32")
                << readFile(run.trace);
        }
        // The page was read, and the update offered, only with WinINet there.
        EXPECT_EQ(requestsFor(pageServer_->port(), kUpdatePagePath) > pageReads,
                  row.outcome != Outcome::NothingOffered);
        EXPECT_EQ(requestsFor(pageServer_->port(), payload), downloads);
        EXPECT_FALSE(run.traced("] added")) << readFile(run.trace);
        EXPECT_EQ(folder.contents(), before);
    }
}

// A copy of ours started under another name than the page's (a browser's
// "corvalen (1).exe", a shortcut's name) finds a build under the page's name.
// A newer one of ours, at least the version the page names, is started
// instead of a download that would bring it again at every start (or bring
// an older one over it); anything else is downloaded over, as before.
TEST_F(UpdateRoad, ACopyUnderAnotherNameHandsOverToANewerBuildUnderThePagesName) {
    const std::string next = "/next.exe";
    ASSERT_TRUE(pageServer_->setPage(next, "", "file=" + hostPath(payloads_.path("next.exe"))));
    // Above the running version and below the next build's.
    const std::string running = CORVALEN_TEST_RUNNING_VERSION;
    const std::string between = running.substr(0, running.find('.')) + ".65535";
    struct Row {
        const char* present;  // under the page's name
        std::string version;  // the page's 程序版本
        bool handedOver;
    };
    const Row rows[] = {
        {"next.exe", CORVALEN_TEST_NEWER_VERSION, true},
        // The page still names an earlier version than the build already there.
        {"next.exe", between, true},
        {"older.exe", CORVALEN_TEST_NEWER_VERSION, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.present) + " " + row.version);
        ProgramFolder folder;
        ASSERT_TRUE(::CopyFileW(widePath(payloads_.path(row.present)).c_str(), folder.wide(L"corvalen_new.exe").c_str(),
                                FALSE));
        // The page names the next build's version, or an earlier one: that
        // build, started, has nothing to do.
        ASSERT_TRUE(pageServer_->setPage(kUpdatePagePath, signedForcedPage(servedAt(pageServer_->port(), next.substr(1)),
                                                                           "corvalen_new.exe", row.version)));
        const int downloads = requestsFor(pageServer_->port(), next);
        UpdateRun run = start(folder);
        EXPECT_EQ(run.program.waitForExit(kUpdatePatience), std::optional<DWORD>(0)) << readFile(run.trace);
        HWND started = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (started = mainWindowOfAnother(run.program.id())) != nullptr; },
                              kUpdatePatience))
            << readFile(run.trace);
        EXPECT_EQ(run.traced(corvalen::kHandOverTrace), row.handedOver) << readFile(run.trace);
        EXPECT_EQ(requestsFor(pageServer_->port(), next) > downloads, !row.handedOver);
        EXPECT_EQ(downloadsIn(run.trace), row.handedOver ? 0 : 1);
        EXPECT_EQ(folder.sha(L"corvalen_new.exe"), payloadSha("next.exe"));
        DWORD shown = 0;
        ::GetWindowThreadProcessId(started, &shown);
        endProcess(shown);
        EXPECT_EQ(folder.entries(), (std::set<std::wstring>{L"corvalen_test.exe", L"corvalen_new.exe"}));
    }
}

// While the download runs, the running program is renamed and a user's file
// takes its name. That file is not the one the program was started from: it
// is refused, never moved aside, and no later start touches it.
TEST_F(UpdateRoad, AFileThatTakesOurNameDuringTheDownloadIsRefusedAndStays) {
    ProgramFolder folder;
    serve(servedAt(slow_->port(), "signed.exe"), "corvalen_test.exe");
    UpdateRun run = start(folder);
    ASSERT_TRUE(run.waitForWindow());
    ASSERT_TRUE(run.waitForBytesUnderWay());
    ASSERT_TRUE(::MoveFileW(folder.wide(L"corvalen_test.exe").c_str(), folder.wide(L"corvalen_moved.exe").c_str()));
    ASSERT_TRUE(::CopyFileW(widePath(payloads_.path("unsigned.exe")).c_str(), folder.wide(L"corvalen_test.exe").c_str(),
                            TRUE));
    ASSERT_EQ(run.line(corvalen::kCheckingLine), L"") << "the download ended before the file took the name";
    const std::string users = folder.sha(L"corvalen_test.exe");

    std::optional<std::wstring> message = run.failureMessage();
    ASSERT_TRUE(message) << readFile(run.trace);
    EXPECT_EQ(*message, fromGbk(corvalen::endingText(corvalen::UpdateEnding::NameNotAllowed)));
    EXPECT_TRUE(run.traced(corvalen::kNoLongerOursTrace)) << readFile(run.trace);
    EXPECT_EQ(run.program.waitForExit(kUpdatePatience), std::optional<DWORD>(0));
    EXPECT_EQ(folder.sha(L"corvalen_test.exe"), users);

    // Two more starts of the program under its new name, the update still
    // forced: each refuses the user's file again and leaves it as it is.
    serve(servedAt(fast_->port(), "signed.exe"), "corvalen_test.exe");
    for (int more = 1; more <= 2; ++more) {
        SCOPED_TRACE(more);
        UpdateRun again = start(folder, {}, folder.wide(L"corvalen_moved.exe"));
        std::optional<std::wstring> refused = again.failureMessage();
        ASSERT_TRUE(refused) << readFile(again.trace);
        EXPECT_EQ(*refused, fromGbk(corvalen::endingText(corvalen::UpdateEnding::NameNotAllowed)));
        EXPECT_EQ(again.program.waitForExit(kUpdatePatience), std::optional<DWORD>(0));
        EXPECT_EQ(folder.sha(L"corvalen_test.exe"), users);
    }
    EXPECT_EQ(folder.entries(), (std::set<std::wstring>{L"corvalen_moved.exe", L"corvalen_test.exe"}));
}

// A program folder that takes no new file is told as such, naming the
// folder, before the download is asked for: not as a failed download after
// the engine's every retry.
TEST_F(UpdateRoad, AFolderThatTakesNoNewFileIsNamedBeforeAnyDownload) {
    const std::string payload = "/payload.exe";
    ASSERT_TRUE(pageServer_->setPage(payload, "", "file=" + hostPath(payloads_.path("signed.exe"))));
    for (bool bindMount : {true, false}) {
        SCOPED_TRACE(bindMount ? "a read-only bind mount" : "an immutable folder");
        ProgramFolder folder;
        const auto before = folder.contents();
        UnwritableFolder unwritable(folder.path, bindMount);
        ASSERT_TRUE(unwritable.made()) << "the folder could not be made unwritable";
        ASSERT_FALSE(::CopyFileW(widePath(payloads_.path("unsigned.exe")).c_str(), folder.wide(L"probe.exe").c_str(), TRUE))
            << "Windows programs still write into the folder";
        serve(servedAt(pageServer_->port(), payload.substr(1)), "corvalen_new.exe");
        const int downloads = requestsFor(pageServer_->port(), payload);
        UpdateRun run = start(folder);
        std::optional<std::wstring> message = run.failureMessage();
        ASSERT_TRUE(message) << readFile(run.trace);
        const std::wstring expected =
            fromGbk(corvalen::endingText(corvalen::UpdateEnding::FolderNotWritable)) + widePath(folder.path);
        EXPECT_EQ(::CompareStringOrdinal(message->c_str(), -1, expected.c_str(), -1, TRUE), CSTR_EQUAL)
            << utf8(*message) << " / " << utf8(expected);
        EXPECT_EQ(requestsFor(pageServer_->port(), payload), downloads);
        EXPECT_FALSE(run.traced("] added")) << readFile(run.trace);
        // A forced update: the box said why, and the program ends.
        EXPECT_EQ(run.program.waitForExit(kUpdatePatience), std::optional<DWORD>(0));
        EXPECT_EQ(folder.contents(), before);
    }
}

// Each row runs as an update of the test build to its next version under our
// own name, then as a second start of whatever the folder then holds. However
// the page writes its version, no start is forced again and again: each
// reaches its main window. A page without a version has the next build
// download itself once at every start, find itself up to date and go on.
TEST_F(UpdateRoad, HoweverThePageWritesItsVersionNoStartIsForcedAgain) {
    const std::string next = "/next.exe";
    ASSERT_TRUE(pageServer_->setPage(next, "", "file=" + hostPath(payloads_.path("next.exe"))));
    const std::string newer = CORVALEN_TEST_NEWER_VERSION;
    struct Row {
        const char* what;
        std::string version;            // the page's 程序版本
        bool updates;                   // the first start installs next.exe
        int downloadsPerLaterStart;     // of each start of the updated build
        std::string_view traced;        // what a start that offers nothing says
    };
    const Row rows[] = {
        {"no version", "", true, 1, corvalen::kUpToDateTrace},
        {"the newer one with blanks around it", " " + newer + " ", true, 0, corvalen::kNotNewerTrace},
        {"not a version", "v" + newer, false, 0, corvalen::kUnreadableVersionTrace},
        {"the running version", CORVALEN_TEST_RUNNING_VERSION, false, 0, corvalen::kNotNewerTrace},
        {"the newer one", newer, true, 0, corvalen::kNotNewerTrace},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ProgramFolder folder;
        ASSERT_TRUE(pageServer_->setPage(kUpdatePagePath, signedForcedPage(servedAt(pageServer_->port(), next.substr(1)),
                                                                           "corvalen_test.exe", row.version)));
        const int downloads = requestsFor(pageServer_->port(), next);
        UpdateRun run = start(folder);
        // The build that shows its main window after this start: the updated
        // one, started by the update, or the first itself.
        DWORD shown = run.program.id();
        if (row.updates) {
            EXPECT_EQ(run.program.waitForExit(kUpdatePatience), std::optional<DWORD>(0)) << readFile(run.trace);
            EXPECT_EQ(folder.sha(L"corvalen_test.exe"), payloadSha("next.exe"));
            HWND started = nullptr;
            ASSERT_TRUE(waitUntil([&] { return (started = mainWindowOfAnother(run.program.id())) != nullptr; },
                                  kUpdatePatience))
                << readFile(run.trace);
            ::GetWindowThreadProcessId(started, &shown);
            // Its own download, when the page names no version, came after its main window, in its check.
            EXPECT_TRUE(waitUntil([&] { return run.traced(corvalen::kStartupCheckOverTrace); }, kUpdatePatience))
                << readFile(run.trace);
            EXPECT_EQ(downloadsIn(run.trace), 1 + row.downloadsPerLaterStart) << readFile(run.trace);
            EXPECT_GT(requestsFor(pageServer_->port(), next), downloads);
            // Proved while it runs on: it showed its window and ran on.
            const std::string proved = startProvedAfter(run);
            EXPECT_FALSE(proved.empty()) << readFile(run.trace);
            std::printf("the new build proved its start after %s ms\n", proved.c_str());
        } else {
            EXPECT_NE(run.mainWindow(), nullptr) << readFile(run.trace);
            EXPECT_EQ(requestsFor(pageServer_->port(), next), downloads);
        }
        EXPECT_TRUE(run.traced(row.traced)) << readFile(run.trace);
        EXPECT_EQ(findMessageBox(shown, fromGbk(corvalen::kUpdateFailedTitle), 0ms), nullptr);
        corvalen::KernelHandle shownProcess(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, shown));
        ASSERT_TRUE(shownProcess);
        ::TerminateProcess(shownProcess.get(), 0);
        ::WaitForSingleObject(shownProcess.get(), 10000);

        // The second start: its main window, no failure, and no file asked
        // for beyond what a page without a version costs.
        const int before = requestsFor(pageServer_->port(), next);
        UpdateRun again = start(folder);
        EXPECT_NE(again.mainWindow(), nullptr) << readFile(again.trace);
        EXPECT_TRUE(again.program.running());
        EXPECT_EQ(downloadsIn(again.trace), row.downloadsPerLaterStart) << readFile(again.trace);
        EXPECT_EQ(requestsFor(pageServer_->port(), next) > before, row.downloadsPerLaterStart > 0);
        EXPECT_EQ(findMessageBox(again.program.id(), fromGbk(corvalen::kUpdateFailedTitle), 0ms), nullptr);
        // Nothing stays beside the program: no staging file, no moved-aside copy.
        EXPECT_TRUE(waitUntil([&] { return folder.entries() == std::set<std::wstring>{L"corvalen_test.exe"}; },
                              kUpdatePatience));
        again.program.terminate();
    }
}

}  // namespace
