// A forced update page served in each of the connection habits of real
// servers. The page is read twice in one process, at start-up and again by
// the update window; both reads must get it, so that the forced update
// downloads and starts whatever the server does with its connections.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "config/settings.h"
#include "testkit/servers.h"
#include "testkit/signed_payloads.h"
#include "testkit/testkit.h"

namespace {

using namespace testkit;

// Runs one forced update from start to finish for each way the page's server may treat its
// connections. The suite shares a script server for the page and an Nginx for the signed program;
// only the first changes its behaviour, so a case that fails alone points to the reading of the
// page. Each case sets the page and its options, counts the reads so far, and only then starts a
// copy of the program in a fresh folder. It passes when the program exits with 0, the download
// matches and has been started, and the page was requested at least twice more.
const std::string kPagePath = "/fuzhuyanzhen/corvalen2.html";
constexpr auto kPatience = 60s;

std::string forcedPage(const std::string& payloadAddress) {
    return "<html><body>\r\n////开始\r\n<p>是否强制更新=是</p><p>是否提示更新=否</p><p>自动更新地址=" +
           payloadAddress + "</p><p>程序名字=corvalen_new.exe</p>\r\n////结束\r\n</body></html>";
}

struct Habit {
    const char* name;
    // Handed to setPage unchanged; an empty string leaves the script server at its default
    // behaviour.
    const char* options;  // the page's script-server options; a failing second read leaves the
                          // update window with the start-up read's settings
};
// GoogleTest finds this by argument-dependent lookup and prints the habit's name; otherwise it
// would print the struct's raw bytes, which are just two pointers.
void PrintTo(const Habit& habit, std::ostream* out) { *out << habit.name; }

int pageReads(int port) {
    int n = 0;
    // The blank after the path keeps longer paths with the same beginning out of the count. Each
    // match adds 1, as a bool converts to 0 or 1.
    for (const std::string& line : scriptServerRequests(port))
        n += line.rfind("GET " + kPagePath + " ", 0) == 0;
    return n;
}

class UpdatePageRead : public ::testing::TestWithParam<Habit> {
protected:
    static void SetUpTestSuite() {
        if (!underWine()) return;
        payloads_ = signPayloads(corvalen::settings::updateSignerName);
        // Leaves both servers null when signing failed. SetUp therefore checks the folder, and
        // reports the reason, before it uses either pointer.
        if (payloads_.folder.empty()) return;
        pageServer_ = std::make_unique<ScriptServer>();
        payloadServer_ = std::make_unique<Nginx>(payloads_.folder);
    }
    static void TearDownTestSuite() {
        payloadServer_.reset();
        pageServer_.reset();
    }
    void SetUp() override {
        // Skips outside Wine before the checks below, which would otherwise fail there because
        // nothing was signed.
        TESTKIT_NEEDS_WINE();
        ASSERT_FALSE(payloads_.folder.empty()) << payloads_.failure;
        ASSERT_TRUE(pageServer_->running() && payloadServer_->running());
    }

    static SignedPayloads payloads_;
    static std::unique_ptr<ScriptServer> pageServer_;
    static std::unique_ptr<Nginx> payloadServer_;
};
SignedPayloads UpdatePageRead::payloads_;
std::unique_ptr<ScriptServer> UpdatePageRead::pageServer_;
std::unique_ptr<Nginx> UpdatePageRead::payloadServer_;

TEST_P(UpdatePageRead, TheForcedUpdateDownloadsAndStarts) {
    const Habit& habit = GetParam();
    // The program's own folder, apart from bin/, so the download lands there alone.
    std::string folder = freshFolder(std::string("page-read-") + habit.name);
    std::wstring wideFolder = widePath(folder);
    ASSERT_TRUE(::CopyFileW(widePath(binDir() + "/bin/corvalen_test.exe").c_str(),
                            (wideFolder + L"\\corvalen_test.exe").c_str(), FALSE));
    const std::string page = signedPage(payloads_, forcedPage(payloadServer_->address("/signed.exe")));
    ASSERT_FALSE(page.empty());
    ASSERT_TRUE(pageServer_->setPage(kPagePath, page, habit.options));
    const int readsBefore = pageReads(pageServer_->port());
    const std::string trace = folder + "/trace.txt";

    Program program = startTestBuild({.update = pageServer_->port()}, folder,
                                     {L"CORVALEN_UPDATE_SIGNER_KEYS=" + widenUtf8(payloads_.keyDigest("signer")),
                                      L"CORVALEN_TRACE=" + widePath(trace)},
                                     folder + "/corvalen_test.exe");
    const std::optional<DWORD> exitCode = program.waitForExit(kPatience);
    if (!exitCode) dumpThreadStacks(program.id());
    EXPECT_EQ(exitCode, std::optional<DWORD>(0))
        << "the program shows " << utf8(titlesOf(program.id())) << "\nits trace:\n" << readFile(trace);
    EXPECT_TRUE(waitUntil([&] { return fileExists(folder + "/corvalen_new.exe.started"); }, 10s))
        << "the new version was not started";
    EXPECT_EQ(sha256OfFile(folder + "/corvalen_new.exe"), sha256OfFile(payloads_.path("signed.exe")));
    EXPECT_GE(pageReads(pageServer_->port()) - readsBefore, 2) << "start-up and the update window each read the page";
}

// The name becomes part of the test's name and of its folder, so it must be unique and made of
// letters and digits; GoogleTest rejects names with blanks or dashes.
INSTANTIATE_TEST_SUITE_P(ServerHabits, UpdatePageRead,
                         ::testing::Values(Habit{"Http10", ""},
                                           Habit{"Http11ConnectionClose", "habit=close"},
                                           Habit{"Http11SilentClose", "habit=http11-silent-close"},
                                           Habit{"Http11LateClose", "habit=http11-silent-close&linger=3"},
                                           Habit{"KeepAlive", "habit=keepalive"},
                                           Habit{"Chunked", "habit=chunked"},
                                           Habit{"SecondReadFails", "habit=http11-silent-close&fail-after=1"}),
                         [](const ::testing::TestParamInfo<Habit>& info) { return std::string(info.param.name); });

}  // namespace
