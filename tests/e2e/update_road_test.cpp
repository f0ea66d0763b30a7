// The whole update road as a user meets it: the test build starts from a
// folder of its own, the page on the loopback update server forces an
// update, nginx serves the new program (signed at test time), and the test
// watches the update window and what is left in the folder afterwards.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "config/settings.h"
#include "testkit/servers.h"
#include "testkit/signed_payloads.h"
#include "testkit/testkit.h"
#include "toolkit/wide_text.h"

namespace {

using namespace testkit;

const std::string kPagePath = "/fuzhuyanzhen/corvalen2.html";
const std::wstring kUpdateTitle = fromGbk("在线更新中请稍后");
constexpr auto kPatience = 60s;

std::string page(std::string_view address, std::string_view programName) {
    return "<html><body>\r\n////开始\r\n<p>是否强制更新=是</p><p>是否提示更新=否</p><p>自动更新地址=" +
           std::string(address) + "</p><p>程序名字=" + std::string(programName) + "</p>\r\n////结束\r\n</body></html>";
}

std::string served(int port, std::string_view file) {
    return "http://127.0.0.1:" + std::to_string(port) + "/" + std::string(file);
}


// The program's own folder: a copy of the test build in a fresh folder, so
// that downloads never land in bin/ and each test starts from nothing.
struct ProgramFolder {
    std::string path;
    explicit ProgramFolder(std::string_view name = "corvalen") : path(freshFolder("road") + "/" + std::string(name)) {
        ::CreateDirectoryW(widePath(path).c_str(), nullptr);
        ::CopyFileW(widePath(binDir() + "/bin/corvalen_test.exe").c_str(), widePath(file("corvalen_test.exe")).c_str(),
                    FALSE);
    }
    std::string file(std::string_view name) const { return path + "/" + std::string(name); }
    std::wstring wide(std::wstring_view name) const { return widePath(path) + L"\\" + std::wstring(name); }
    bool has(std::wstring_view name) const { return ::GetFileAttributesW(wide(name).c_str()) != INVALID_FILE_ATTRIBUTES; }
    std::set<std::wstring> entries() const {
        std::set<std::wstring> names;
        WIN32_FIND_DATAW found;
        HANDLE search = ::FindFirstFileW(wide(L"*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return names;
        do {
            std::wstring name = found.cFileName;
            if (name != L"." && name != L"..") names.insert(name);
        } while (::FindNextFileW(search, &found));
        ::FindClose(search);
        return names;
    }
};

std::string readFileWide(const std::wstring& widePath) {
    std::ifstream in(widePath.c_str(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string fileSha(const std::wstring& widePath) {
    std::string bytes = readFileWide(widePath);
    return bytes.empty() ? std::string() : sha256Of(bytes);
}

// The test build started from its folder; its working folder is elsewhere,
// so only its own start-up can make the two meet.
struct UpdateRun {
    const ProgramFolder& folder;
    int updatePort;
    std::string trace = freshFolder("road-trace") + "/trace.txt";
    Program program = startTestBuild({.update = updatePort}, freshFolder("road-cwd"),
                                     {L"CORVALEN_TRACE=" + widePath(trace)}, folder.file("corvalen_test.exe"));
    HWND window = nullptr;

    bool waitForWindow() {
        return waitUntil(
            [&] {
                for (HWND h : topWindowsOf(program.id(), true))
                    if (textOf(h) == kUpdateTitle) return (window = h) != nullptr;
                return false;
            },
            kPatience);
    }
    // The line of the window whose text begins with `prefix` (GBK), hidden ones included.
    std::wstring line(std::string_view prefix) const {
        struct Search {
            std::wstring prefix, text;
        } search{fromGbk(prefix), L""};
        ::EnumChildWindows(
            window,
            [](HWND child, LPARAM lp) -> BOOL {
                auto* s = reinterpret_cast<Search*>(lp);
                std::wstring text = textOf(child);
                if (text.rfind(s->prefix, 0) != 0) return TRUE;
                s->text = text;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.text;
    }
    int barPosition() const {
        HWND bar = ::FindWindowExW(window, nullptr, PROGRESS_CLASSW, nullptr);
        return bar ? static_cast<int>(::SendMessageW(bar, PBM_GETPOS, 0, 0)) : -1;
    }
    bool traced(std::string_view gbkLine) const { return readFile(trace).find(gbkLine) != std::string::npos; }
    void close() const { ::PostMessageW(window, WM_CLOSE, 0, 0); }
};

class UpdateRoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!underWine()) return;
        payloads_ = signPayloads(corvalen::settings::updateSignerName);
        if (payloads_.folder.empty()) return;
        pageServer_ = std::make_unique<ScriptServerRun>();
        fast_ = std::make_unique<Nginx>(payloads_.folder);
        // several seconds for the payload: the window ticks meanwhile
        slow_ = std::make_unique<Nginx>(payloads_.folder, "16k");
        // about half a minute: long enough to end the program in between
        crawl_ = std::make_unique<Nginx>(payloads_.folder, "2k");
    }
    static void TearDownTestSuite() {
        crawl_.reset();
        slow_.reset();
        fast_.reset();
        pageServer_.reset();
    }
    void SetUp() override {
        TESTKIT_NEEDS_WINE();
        ASSERT_FALSE(payloads_.folder.empty()) << payloads_.failure;
        ASSERT_TRUE(pageServer_->running() && fast_->running() && slow_->running() && crawl_->running());
    }

    static void serve(std::string_view address, std::string_view programName) {
        ASSERT_TRUE(ScriptServer::setPage(pageServer_->port(), kPagePath, page(address, programName)));
    }
    static std::string payloadSha(std::string_view name) { return sha256OfFile(payloads_.path(name)); }

    static SignedPayloads payloads_;
    static std::unique_ptr<ScriptServerRun> pageServer_;
    static std::unique_ptr<Nginx> fast_, slow_, crawl_;
};
SignedPayloads UpdateRoad::payloads_;
std::unique_ptr<ScriptServerRun> UpdateRoad::pageServer_;
std::unique_ptr<Nginx> UpdateRoad::fast_, UpdateRoad::slow_, UpdateRoad::crawl_;

TEST_F(UpdateRoad, SignedUpdateIsDownloadedWithLiveProgressThenStartedAndTheOldProgramEnds) {
    // A folder with a blank in its name, next to a program that an unquoted
    // start would run instead.
    ProgramFolder folder("My Tools");
    ASSERT_TRUE(::CopyFileW(widePath(payloads_.path("unsigned.exe")).c_str(),
                            (widePath(folder.path.substr(0, folder.path.rfind('/'))) + L"\\My.exe").c_str(), FALSE));
    // Blanks around the address, ASCII and full-width, go; the name is GBK.
    serve("　 " + served(slow_->port(), "signed.exe") + " 　", "新版本.exe");

    UpdateRun run{folder, pageServer_->port()};
    ASSERT_TRUE(run.waitForWindow());
    std::set<std::wstring> partialPercentages;
    std::set<int> barPositions;
    bool speedShown = false;
    std::wstring bytesLine;
    std::optional<DWORD> exitCode;
    ASSERT_TRUE(waitUntil(
        [&] {
            if ((exitCode = run.program.waitForExit(0ms))) return true;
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
        kPatience, 50ms));
    EXPECT_EQ(exitCode, std::optional<DWORD>(0));
    EXPECT_GE(partialPercentages.size(), 2u) << "the percentage did not move on while the file came in";
    EXPECT_GE(barPositions.size(), 2u);
    EXPECT_TRUE(speedShown);
    EXPECT_NE(bytesLine.find(L"KB/"), std::wstring::npos) << utf8(bytesLine);

    EXPECT_EQ(fileSha(folder.wide(L"新版本.exe")), payloadSha("signed.exe"));
    ASSERT_TRUE(waitUntil([&] { return folder.has(L"新版本.exe.started"); }, 10s));
    // The new program was started by its full path, quoted.
    std::string marker = readFileWide(folder.wide(L"新版本.exe.started"));
    EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(marker.data()), marker.size() / sizeof(wchar_t)),
              L"\"" + folder.wide(L"新版本.exe") + L"\"");
    EXPECT_FALSE(::GetFileAttributesW((widePath(folder.path.substr(0, folder.path.rfind('/'))) + L"\\My.exe.started")
                                          .c_str()) != INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(folder.entries(), (std::set<std::wstring>{L"corvalen_test.exe", L"新版本.exe", L"新版本.exe.started"}));
}

TEST_F(UpdateRoad, RefusedUpdateStartsNothingAndLeavesTheFolderAsItWas) {
    const std::string pageServer = "http://127.0.0.1:" + std::to_string(pageServer_->port());
    // Served by the page server: a reply cut after its length was announced
    // (and refused on every try after it), and one longer than the test
    // build's cap of 1 MiB.
    ASSERT_TRUE(ScriptServer::setPage(pageServer_->port(), "/big.exe", std::string(2 * 1024 * 1024, 'M')));
    struct Row {
        const char* what;
        std::string address;
        std::string programName;
        std::string cutOptions;  // for /cut.exe
        bool addsTask;
        bool checked;  // every byte came, and the signature was refused
    };
    const Row rows[] = {
        {"unsigned", served(fast_->port(), "unsigned.exe"), "corvalen_new.exe", "", true, true},
        {"other subject", served(fast_->port(), "other.exe"), "corvalen_new.exe", "", true, true},
        {"untrusted certificate", served(fast_->port(), "untrusted.exe"), "corvalen_new.exe", "", true, true},
        {"changed after signing", served(fast_->port(), "tampered.exe"), "corvalen_new.exe", "", true, true},
        {"cut after the length", pageServer + "/cut.exe", "corvalen_new.exe",
         "file=" + hostPath(payloads_.path("signed.exe")) + "&drop=40000&then_status=404", true, false},
        {"above the cap", pageServer + "/big.exe", "corvalen_new.exe", "", true, false},
        {"a library's name", served(fast_->port(), "signed.exe"), "winmm.dll", "", false, false},
        {"a screen saver's name", served(fast_->port(), "signed.exe"), "x.scr", "", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ProgramFolder folder;
        const std::set<std::wstring> before = folder.entries();
        if (!row.cutOptions.empty()) ASSERT_TRUE(ScriptServer::setPage(pageServer_->port(), "/cut.exe", "", row.cutOptions));
        serve(row.address, row.programName);
        UpdateRun run{folder, pageServer_->port()};
        if (!row.addsTask) {
            // The window ticks on without a task until the user closes it.
            ASSERT_TRUE(run.waitForWindow());
            EXPECT_TRUE(waitUntil([&] { return run.traced("] no task"); }, kPatience)) << readFile(run.trace);
            run.close();
        }
        EXPECT_EQ(run.program.waitForExit(kPatience), std::optional<DWORD>(0));
        EXPECT_EQ(folder.entries(), before);
        EXPECT_EQ(run.traced("verifyUpdateSignature ["), row.checked) << readFile(run.trace);
        if (row.checked) EXPECT_TRUE(run.traced(".download] 0")) << readFile(run.trace);
        EXPECT_FALSE(run.traced("runProgram")) << readFile(run.trace);
    }
}

TEST_F(UpdateRoad, VerifiedNewVersionReplacesAnOlderFileOfItsNameAndARefusedOneChangesNothing) {
    struct Case {
        const char* present;
        const char* downloaded;
        const char* afterwards;  // what the program's name holds at the end
        bool started;
    };
    const Case cases[] = {
        {"unsigned.exe", "signed.exe", "signed.exe", true},
        {"signed.exe", "other.exe", "signed.exe", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.present);
        ProgramFolder folder;
        ASSERT_TRUE(::CopyFileW(widePath(payloads_.path(c.present)).c_str(), folder.wide(L"corvalen_new.exe").c_str(), FALSE));
        // A staging file left by an earlier run is cleared, never taken for the download.
        writeFile(folder.file("corvalen_new.exe.download"), readFile(payloads_.path("unsigned.exe")));
        serve(served(fast_->port(), c.downloaded), "corvalen_new.exe");
        UpdateRun run{folder, pageServer_->port()};
        EXPECT_EQ(run.program.waitForExit(kPatience), std::optional<DWORD>(0));
        EXPECT_EQ(fileSha(folder.wide(L"corvalen_new.exe")), payloadSha(c.afterwards));
        EXPECT_EQ(waitUntil([&] { return folder.has(L"corvalen_new.exe.started"); }, c.started ? 10s : 1s), c.started);
        std::set<std::wstring> expected{L"corvalen_test.exe", L"corvalen_new.exe"};
        if (c.started) expected.insert(L"corvalen_new.exe.started");
        EXPECT_EQ(folder.entries(), expected);
    }
}

TEST_F(UpdateRoad, NewVersionUnderTheRunningProgramsNameTakesItsPlace) {
    ProgramFolder folder;
    const std::string testBuildSha = fileSha(folder.wide(L"corvalen_test.exe"));
    // The page's name in other letter case is still our own file.
    serve(served(fast_->port(), "signed.exe"), "CORVALEN_TEST.exe");
    {
        UpdateRun run{folder, pageServer_->port()};
        EXPECT_EQ(run.program.waitForExit(kPatience), std::optional<DWORD>(0));
    }
    ASSERT_TRUE(waitUntil([&] { return folder.has(L"corvalen_test.exe.started"); }, 10s));
    EXPECT_EQ(fileSha(folder.wide(L"corvalen_test.exe")), payloadSha("signed.exe"));
    // The running program stepped aside under a name of its own that still starts.
    std::wstring movedAside;
    for (const std::wstring& name : folder.entries())
        if (name.rfind(L"corvalen_test.old-", 0) == 0) movedAside = name;
    ASSERT_FALSE(movedAside.empty());
    EXPECT_EQ(movedAside.substr(movedAside.size() - 4), L".exe");
    EXPECT_EQ(fileSha(folder.wide(movedAside)), testBuildSha);
    EXPECT_EQ(folder.entries(), (std::set<std::wstring>{L"corvalen_test.exe", L"corvalen_test.exe.started", movedAside}));

    // A later start of the program in that folder removes the moved-aside copy.
    ASSERT_TRUE(::CopyFileW(widePath(binDir() + "/bin/corvalen_test.exe").c_str(),
                            folder.wide(L"corvalen_test.exe").c_str(), FALSE));
    ASSERT_TRUE(ScriptServer::setPage(pageServer_->port(), kPagePath, "<html><body>no update</body></html>"));
    UpdateRun later{folder, pageServer_->port()};
    EXPECT_TRUE(waitUntil([&] { return !folder.has(movedAside); }, kPatience));
    EXPECT_TRUE(later.program.running());
    EXPECT_EQ(folder.entries(), (std::set<std::wstring>{L"corvalen_test.exe", L"corvalen_test.exe.started"}));
}

TEST_F(UpdateRoad, SecondReadOfThePageFailingLeavesTheSettingsOfTheFirst) {
    ProgramFolder folder;
    // The window's own read of the page trickles: its time limit cuts it
    // off long before the section could come.
    ASSERT_TRUE(ScriptServer::setPage(pageServer_->port(), kPagePath, page(served(fast_->port(), "signed.exe"), "corvalen_new.exe"),
                                      "slow_request=2&slow_rate=1"));
    UpdateRun run{folder, pageServer_->port()};
    EXPECT_EQ(run.program.waitForExit(kPatience), std::optional<DWORD>(0));
    EXPECT_TRUE(run.traced("] from the start-up read")) << readFile(run.trace);
    EXPECT_TRUE(waitUntil([&] { return folder.has(L"corvalen_new.exe.started"); }, 10s));
    EXPECT_EQ(fileSha(folder.wide(L"corvalen_new.exe")), payloadSha("signed.exe"));
}

TEST_F(UpdateRoad, UnusableAddressAddsNoTaskAndTheWindowTicksOnUntilClosed) {
    for (std::string address : {std::string(), std::string("gopher://127.0.0.1/signed.exe"),
                                "http://127.0.0.1:" + std::to_string(fast_->port())}) {
        SCOPED_TRACE(address);
        ProgramFolder folder;
        serve(address, "corvalen_new.exe");
        UpdateRun run{folder, pageServer_->port()};
        ASSERT_TRUE(run.waitForWindow());
        EXPECT_TRUE(waitUntil([&] { return run.line("已用时间：") == fromGbk("已用时间：0小时0分钟2秒"); }, 10s))
            << utf8(run.line("已用时间"));
        EXPECT_EQ(run.line("剩余时间"), fromGbk("剩余时间：0时0分0秒"));
        EXPECT_EQ(run.line("下载速度"), fromGbk("下载速度：0/秒"));
        EXPECT_EQ(run.line("已经下载"), fromGbk("已经下载：0/0"));
        EXPECT_EQ(run.barPosition(), 0);
        EXPECT_TRUE(run.program.running());
        EXPECT_EQ(folder.entries(), std::set<std::wstring>{L"corvalen_test.exe"});
        EXPECT_TRUE(run.traced("] no task")) << readFile(run.trace);

        run.close();
        EXPECT_EQ(run.program.waitForExit(kPatience), std::optional<DWORD>(0));
    }
}

TEST_F(UpdateRoad, ProgramNameThatIsNotAPlainFileNameAddsNoTask) {
    for (const char* name : {"..\\x.exe", "sub\\x.exe", "..", "C:x.exe"}) {
        SCOPED_TRACE(name);
        ProgramFolder folder;
        ASSERT_TRUE(::CreateDirectoryW(folder.wide(L"sub").c_str(), nullptr));
        std::wstring parent = widePath(folder.path.substr(0, folder.path.rfind('/')));
        serve(served(fast_->port(), "signed.exe"), name);
        UpdateRun run{folder, pageServer_->port()};
        ASSERT_TRUE(run.waitForWindow());
        EXPECT_TRUE(waitUntil([&] { return run.line("已用时间：") == fromGbk("已用时间：0小时0分钟2秒"); }, 10s));
        EXPECT_EQ(run.line("已经下载"), fromGbk("已经下载：0/0"));
        EXPECT_EQ(folder.entries(), (std::set<std::wstring>{L"corvalen_test.exe", L"sub"}));
        EXPECT_TRUE(run.traced("] no task")) << readFile(run.trace);
        EXPECT_EQ(::GetFileAttributesW(folder.wide(L"sub\\x.exe").c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(::GetFileAttributesW((parent + L"\\x.exe").c_str()), INVALID_FILE_ATTRIBUTES);

        run.close();
        EXPECT_EQ(run.program.waitForExit(kPatience), std::optional<DWORD>(0));
    }
}

TEST_F(UpdateRoad, EndingDuringTheDownloadStopsItAndStartsNothing) {
    ProgramFolder folder;
    serve(served(crawl_->port(), "signed.exe"), "corvalen_new.exe");
    UpdateRun run{folder, pageServer_->port()};
    ASSERT_TRUE(run.waitForWindow());
    // Under way: the length is known and bytes have come in.
    ASSERT_TRUE(waitUntil(
        [&] {
            std::wstring bytes = run.line("已经下载：");
            return bytes.find(L"KB/") != std::wstring::npos && bytes.find(fromGbk("已经下载：0/")) == std::wstring::npos;
        },
        kPatience));

    // When the exit clean-up begins, the task is stopped and the process ends
    // without waiting for the task's end: that end comes on the engine's
    // thread and may or may not beat the process's end. When it does, it is
    // let go; either way nothing is checked or started.
    run.close();
    std::optional<Clock::time_point> cleanupAt, endedAt;
    std::optional<DWORD> exitCode;
    ASSERT_TRUE(waitUntil(
        [&] {
            if (!cleanupAt && run.traced("exitCleanup")) cleanupAt = Clock::now();
            exitCode = run.program.waitForExit(0ms);
            if (exitCode) endedAt = Clock::now();
            return exitCode.has_value();
        },
        kPatience, 5ms));
    EXPECT_EQ(exitCode, std::optional<DWORD>(0));
    ASSERT_TRUE(cleanupAt) << readFile(run.trace);
    auto stopping = std::chrono::duration_cast<std::chrono::milliseconds>(*endedAt - *cleanupAt);
    bool letGo = run.traced("TaskEnded during the exit: nothing checked");
    std::printf("exit clean-up to the process's end: %lld ms; the task's end %s\n",
                static_cast<long long>(stopping.count()), letGo ? "arrived first and was let go" : "came too late");
    // stopWait is 100 ms: the exit never waits for a server.
    EXPECT_LT(stopping, 2000ms);

    EXPECT_FALSE(run.traced("verifyUpdateSignature"));
    EXPECT_FALSE(run.traced("runProgram"));
    EXPECT_FALSE(waitUntil([&] { return folder.has(L"corvalen_new.exe.started"); }, 2s));
    EXPECT_NE(fileSha(folder.wide(L"corvalen_new.exe")), payloadSha("signed.exe"));
    // Nothing of the stopped download stays: no staging file, no program name.
    EXPECT_EQ(folder.entries(), std::set<std::wstring>{L"corvalen_test.exe"});
}

}  // namespace
