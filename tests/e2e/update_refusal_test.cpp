// The update road's refusals, as a user meets them: the test build starts
// from a folder of its own, the page forces an update that must not be
// installed, and the test reads the one message that says why, dismisses it,
// and finds the folder byte for byte as it was, with nothing started.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"
#include "config/trace.h"
#include "testkit/servers.h"
#include "testkit/signed_payloads.h"
#include "testkit/testkit.h"
#include "testkit/update_road_kit.h"
#include "update/install_job.h"
#include "update/update_messages.h"

namespace {

using namespace testkit;

// The lines the update window's one message box reads (GBK in the program).
using corvalen::UpdateEnding;
const std::string kDownloadFailed(corvalen::endingText(UpdateEnding::DownloadFailed));
const std::string kTooLarge(corvalen::endingText(UpdateEnding::TooLarge));
const std::string kNotTrusted(corvalen::endingText(UpdateEnding::SignatureNotTrusted));
const std::string kNotNewer(corvalen::endingText(UpdateEnding::NotNewer));
const std::string kNameRefused(corvalen::endingText(UpdateEnding::NameNotAllowed));
const std::string kNotOurs(corvalen::endingText(UpdateEnding::NotOurProduct));

class UpdateRefusal : public SignedUpdateTest {
protected:
    static void SetUpTestSuite() { startServers(corvalen::settings::updateSignerName); }
    static void TearDownTestSuite() { stopServers(); }

    // Whatever was refused: the message names the reason, the process ends,
    // nothing starts and the folder is as before.
    static void expectRefused(UpdateRun& run, const ProgramFolder& folder,
                              const std::set<std::pair<std::wstring, std::string>>& before, const std::string& reason) {
        std::optional<std::wstring> message = run.failureMessage();
        ASSERT_TRUE(message) << readFile(run.trace);
        std::printf("%s: message after %lld ms\n", utf8(*message).c_str(),
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - run.startedAt).count()));
        EXPECT_EQ(*message, fromGbk(reason)) << readFile(run.trace);
        EXPECT_EQ(run.program.waitForExit(kUpdatePatience), std::optional<DWORD>(0));
        EXPECT_FALSE(run.traced(corvalen::kRunProgramTrace)) << readFile(run.trace);
        EXPECT_EQ(folder.contents(), before);
    }

};

TEST_F(UpdateRefusal, RefusedUpdateSaysWhyStartsNothingAndLeavesTheFolderAsItWas) {
    const std::string pageServer = "http://127.0.0.1:" + std::to_string(pageServer_->port());
    // Served by the page server: a reply cut after its length was announced
    // (and refused on every try after it), and one longer than the test
    // build's cap of 1 MiB.
    ASSERT_TRUE(pageServer_->setPage("/big.exe", std::string(std::size_t{2} * 1024 * 1024, 'M')));
    ASSERT_TRUE(pageServer_->setPage("/cut.exe", "",
                                     "file=" + hostPath(payloads_.path("signed.exe")) + "&drop=40000&then_status=404"));
    struct Row {
        const char* what;
        std::string address;
        std::string programName;
        std::string reason;
        bool checked;         // every byte came, and the file was checked
        std::string version;  // the page's 程序版本, if it names one
    };
    const std::string newer = CORVALEN_TEST_NEWER_VERSION;
    const Row rows[] = {
        {"unsigned", fast("unsigned.exe"), "corvalen_new.exe", kNotTrusted, true},
        {"other subject", fast("other.exe"), "corvalen_new.exe", kNotTrusted, true},
        {"untrusted certificate", fast("untrusted.exe"), "corvalen_new.exe", kNotTrusted, true},
        {"changed after signing", fast("tampered.exe"), "corvalen_new.exe", kNotTrusted, true},
        // The right name on chains that Wine's own check lets through.
        {"issuer not a CA", fast("notca.exe"), "corvalen_new.exe", kNotTrusted, true},
        {"no code-signing usage", fast("nousage.exe"), "corvalen_new.exe", kNotTrusted, true},
        {"expired, no timestamp", fast("expired.exe"), "corvalen_new.exe", kNotTrusted, true},
        {"right name, key not pinned", fast("unpinned.exe"), "corvalen_new.exe", kNotTrusted, true},
        // Ours, but not the newer program the page names: a rollback, a
        // library. (On a page that names no version, the running version or
        // an older one is no failure: see the update road's own test.)
        {"older version", fast("older.exe"), "corvalen_new.exe", kNotNewer, true, newer},
        {"older version under our own name", fast("older.exe"), "corvalen_test.exe", kNotNewer, true, newer},
        {"a signed library under our own name", fast("library.dll"), "corvalen_test.exe", kNotNewer, true},
        // Newer and signed by our signer, but not this program: another
        // product of the maker's, and the release build (its InternalName).
        {"another product", fast("other_product.exe"), "corvalen_new.exe", kNotOurs, true},
        {"another product under our own name", fast("other_product.exe"), "corvalen_test.exe", kNotOurs, true},
        {"the release build", fast("release.exe"), "corvalen_test.exe", kNotOurs, true},
        {"cut after the length", pageServer + "/cut.exe", "corvalen_new.exe", kDownloadFailed, false},
        {"above the cap", pageServer + "/big.exe", "corvalen_new.exe", kTooLarge, false},
        {"a library's name", fast("signed.exe"), "winmm.dll", kNameRefused, false},
        {"a screen saver's name", fast("signed.exe"), "x.scr", kNameRefused, false},
        {"a broken two-byte character", fast("signed.exe"), "\x81\x20.exe", kNameRefused, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ProgramFolder folder;
        const auto before = folder.contents();
        ASSERT_TRUE(pageServer_->setPage(kUpdatePagePath, signedForcedPage(row.address, row.programName, row.version)));
        UpdateRun run = start(folder);
        expectRefused(run, folder, before, row.reason);
        EXPECT_EQ(run.traced(corvalen::kCheckUpdateFileTrace), row.checked) << readFile(run.trace);
    }
}

TEST_F(UpdateRefusal, AFileUnderTheProgramsNameIsReplacedOnlyWhenItIsOurs) {
    struct Case {
        const char* present;     // the file already under the page's name
        const char* downloaded;
        const char* afterwards;  // what the name holds at the end
        std::string reason;      // empty: installed and started
    };
    const Case cases[] = {
        {"older.exe", "signed.exe", "signed.exe", ""},
        // A newer build of ours already under the name: started as it is,
        // with nothing downloaded (the served file would be refused).
        {"signed.exe", "other.exe", "signed.exe", ""},
        {"unsigned.exe", "signed.exe", "unsigned.exe", kNameRefused},  // the user's own file
        {"other.exe", "signed.exe", "other.exe", kNameRefused},        // someone else's program
        {"other_product.exe", "signed.exe", "other_product.exe", kNotOurs},  // another product of our signer
        {"release.exe", "signed.exe", "release.exe", kNotOurs},
        // Ours, but older: not handed over to, and the download is refused.
        {"older.exe", "other.exe", "older.exe", kNotTrusted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.present);
        ProgramFolder folder;
        ASSERT_TRUE(::CopyFileW(widePath(payloads_.path(c.present)).c_str(), folder.wide(L"other.exe").c_str(), FALSE));
        // A staging file left by an earlier run (of a process long gone) is
        // removed at start, never taken for the download.
        writeFile(folder.file("other.exe.0badf00d.download"), readFile(payloads_.path("unsigned.exe")));
        std::set<std::pair<std::wstring, std::string>> before = folder.contents();
        before.erase({L"other.exe.0badf00d.download", payloadSha("unsigned.exe")});
        serve(fast(c.downloaded), "other.exe");
        UpdateRun run = start(folder);
        if (!c.reason.empty()) {
            expectRefused(run, folder, before, c.reason);
            continue;
        }
        EXPECT_EQ(run.program.waitForExit(kUpdatePatience), std::optional<DWORD>(0));
        EXPECT_TRUE(waitUntil([&] { return folder.has(L"other.exe.started"); }, 10s));
        EXPECT_EQ(folder.sha(L"other.exe"), payloadSha(c.afterwards));
        EXPECT_EQ(folder.entries(), (std::set<std::wstring>{L"corvalen_test.exe", L"other.exe", L"other.exe.started"}));
    }
}

// A page value the road cannot use ends the update at once, before any
// download: an address the engine refuses, or a program name that is not a
// plain file name beside the program (a path, a parent, a drive, nothing).
TEST_F(UpdateRefusal, PageValueTheRoadCannotUseEndsAtOnce) {
    struct Row {
        std::optional<std::string> address;  // none: the signed payload's
        const char* name;
        const std::string& reason;
        std::string_view traced;  // empty: nothing further to find in the trace
    };
    const std::string refusingPort = "http://127.0.0.1:" + std::to_string(fast_->port());
    const Row rows[] = {
        {std::string(), "corvalen_new.exe", kDownloadFailed, corvalen::kNoTaskTrace},
        {std::string("gopher://127.0.0.1/signed.exe"), "corvalen_new.exe", kDownloadFailed, corvalen::kNoTaskTrace},
        {refusingPort, "corvalen_new.exe", kDownloadFailed, corvalen::kNoTaskTrace},
        {std::nullopt, "..\\x.exe", kNameRefused, {}},
        {std::nullopt, "sub\\x.exe", kNameRefused, {}},
        {std::nullopt, "..", kNameRefused, {}},
        {std::nullopt, "C:x.exe", kNameRefused, {}},
        {std::nullopt, "", kNameRefused, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address.value_or("the payload") + " " + row.name);
        ProgramFolder folder;
        ASSERT_TRUE(::CreateDirectoryW(folder.wide(L"sub").c_str(), nullptr));
        const std::wstring parent = widePath(folder.path.substr(0, folder.path.rfind('/')));
        const auto before = folder.contents();
        serve(row.address ? *row.address : fast("signed.exe"), row.name);
        UpdateRun run = start(folder);
        expectRefused(run, folder, before, row.reason);
        if (!row.traced.empty()) {
            EXPECT_TRUE(run.traced(row.traced)) << readFile(run.trace);
        }
        EXPECT_EQ(::GetFileAttributesW(folder.wide(L"sub\\x.exe").c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(::GetFileAttributesW((parent + L"\\x.exe").c_str()), INVALID_FILE_ATTRIBUTES);
    }
}

// A download host that never lets the download end would keep the update
// window, all a forced update leaves the user, for hours. The test build is
// given short limits: a few seconds without a new byte, a little more in all.
TEST_F(UpdateRefusal, DownloadThatBringsNothingNewFailsWithinItsLimits) {
    constexpr int kStallSeconds = 4;
    constexpr int kTimeLimitSeconds = 12;
    const std::vector<std::wstring> limits{L"CORVALEN_UPDATE_STALL_SECONDS=" + std::to_wstring(kStallSeconds),
                                           L"CORVALEN_UPDATE_TIME_LIMIT_SECONDS=" + std::to_wstring(kTimeLimitSeconds)};
    const std::string file = "file=" + hostPath(payloads_.path("signed.exe"));
    ASSERT_TRUE(pageServer_->setPage("/silent.exe", "", "stall=1&stall_seconds=120"));
    ASSERT_TRUE(pageServer_->setPage("/stops.exe", "", file + "&stall_after=30000&stall_times=1000"));
    // About 170 KB at 1 KB a second on each connection: bytes keep coming, far too slowly.
    ASSERT_TRUE(pageServer_->setPage("/trickles.exe", "", file + "&trickle=1000"));
    const std::string pageServer = "http://127.0.0.1:" + std::to_string(pageServer_->port());
    struct Row {
        const char* what;
        std::string address;
        std::string_view traced;  // the limit that ended it
    };
    const Row rows[] = {
        {"accepts and never answers", pageServer + "/silent.exe", "no new byte"},
        {"refuses connections", "http://127.0.0.1:" + std::to_string(refusingPort()) + "/x.exe", "no new byte"},
        {"stops sending after the length", pageServer + "/stops.exe", "no new byte"},
        {"sends a trickle", pageServer + "/trickles.exe", "took more than"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ProgramFolder folder;
        const auto before = folder.contents();
        serve(row.address, "corvalen_new.exe");
        UpdateRun run = start(folder, limits);
        // From the task's start, as the trace tells it, to the box.
        std::optional<Clock::time_point> addedAt;
        ASSERT_TRUE(waitUntil(
            [&] {
                if (!addedAt && run.traced("] added")) addedAt = Clock::now();
                return findMessageBox(run.program.id(), fromGbk(corvalen::kUpdateFailedTitle), 0ms) != nullptr;
            },
            // Well below the release build's limits (60 s, 30 min).
            40s, 20ms))
            << readFile(run.trace);
        ASSERT_TRUE(addedAt) << readFile(run.trace);
        std::printf("%s: download started to the failure box: %lld ms\n", row.what,
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *addedAt).count()));
        EXPECT_TRUE(run.traced(row.traced)) << readFile(run.trace);
        expectRefused(run, folder, before, kDownloadFailed);
        EXPECT_FALSE(run.traced(corvalen::kCheckUpdateFileTrace)) << readFile(run.trace);
    }
}

}  // namespace
