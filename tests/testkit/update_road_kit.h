#pragma once
// What the update road's end-to-end tests share: the forced update page, a
// fresh program folder holding a copy of the test build, the test build
// started from it with its trace, and the failure message it ends with.
#include <windows.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <memory>

#include "testkit/servers.h"
#include "testkit/signed_payloads.h"
#include "testkit/testkit.h"

namespace testkit {

inline const std::string kUpdatePagePath = "/fuzhuyanzhen/corvalen2.html";
constexpr auto kUpdatePatience = 60s;

// A page that forces the update of `programName` from `address`, naming
// `version` as its 程序版本 when one is given.
std::string forcedUpdatePage(std::string_view address, std::string_view programName, std::string_view version = "");
// The same page asking the user rather than forcing the update.
std::string askedUpdatePage(std::string_view address, std::string_view programName, std::string_view version = "");
std::string servedAt(int port, std::string_view file);

// The program's own folder: a copy of the test build in a fresh folder, so
// that downloads never land in bin/ and each test starts from nothing.
struct ProgramFolder {
    std::string path;
    explicit ProgramFolder(std::wstring_view name = L"corvalen");
    std::string file(std::string_view name) const { return path + "/" + std::string(name); }
    std::wstring wide(std::wstring_view name) const { return widePath(path) + L"\\" + std::wstring(name); }
    bool has(std::wstring_view name) const { return ::GetFileAttributesW(wide(name).c_str()) != INVALID_FILE_ATTRIBUTES; }
    std::set<std::wstring> entries() const;
    // Every file's name with the SHA-256 of its bytes: the folder byte for byte.
    std::set<std::pair<std::wstring, std::string>> contents() const;
    std::string sha(std::wstring_view name) const;
};

std::string readFileWide(const std::wstring& widePath);
// The milliseconds of the first line of a trace that holds `text`, as the
// line's stamp ("[    12 ms] ...", the program's own clock) gives them.
std::optional<long long> tracedAt(const std::string& trace, std::string_view text);
std::string fileShaWide(const std::wstring& widePath);

// The test build started from its folder; its working folder is elsewhere,
// so only its own start-up can make the two meet.
struct UpdateRun {
    // Started as `exe` (a path of the folder's program, e.g. its short name) when given.
    UpdateRun(const ProgramFolder& folder, int updatePort, std::vector<std::wstring> env = {},
              const std::wstring& exe = L"");
    Clock::time_point startedAt = Clock::now();
    std::string trace;
    Program program;
    HWND window = nullptr;

    bool waitForWindow();
    // The main window the program goes on in once its start-up update check
    // is over (the first one shows before the check, and an update takes it
    // away), on screen; null when there is none within `timeout`.
    HWND mainWindow(std::chrono::milliseconds timeout = kUpdatePatience) const;
    // Answers the start-up's question with `button` (IDYES, IDNO); false when
    // no question came.
    bool answerQuestion(int button) const;
    // The line of the window whose text begins with `prefix` (GBK), hidden ones included.
    std::wstring line(std::string_view prefix) const;
    int barPosition() const;
    // Waits until the download is under way: its length known and bytes come in.
    bool waitForBytesUnderWay() const;
    bool traced(std::string_view gbkLine) const { return readFile(trace).find(gbkLine) != std::string::npos; }
    void close() const { ::PostMessageW(window, WM_CLOSE, 0, 0); }
    // The text of the "更新失败" message box, which is then dismissed; nothing
    // when none came within `timeout`.
    std::optional<std::wstring> failureMessage(std::chrono::milliseconds timeout = kUpdatePatience) const;
};

// The payloads signed once per test program with `signerName`, the page
// server and nginx serving the payloads at full speed; each test starts the
// test build from a folder of its own against them.
class SignedUpdateTest : public ::testing::Test {
protected:
    static void startServers(std::string_view signerName) {
        if (!underWine()) return;
        payloads_ = signPayloads(signerName, /*rows=*/true);
        if (payloads_.folder.empty()) return;
        pageServer_ = std::make_unique<ScriptServer>();
        fast_ = std::make_unique<Nginx>(payloads_.folder);
    }
    static void stopServers() {
        fast_.reset();
        pageServer_.reset();
    }
    void SetUp() override {
        TESTKIT_NEEDS_WINE();
        ASSERT_FALSE(payloads_.folder.empty()) << payloads_.failure;
        ASSERT_TRUE(pageServer_->running() && fast_->running());
    }

    // The forced page signed by the maker's pinned key, as a publish signs
    // it: the copies obey only such a page's force.
    static std::string signedForcedPage(std::string_view address, std::string_view programName,
                                        std::string_view version = "") {
        std::string page = signedPage(payloads_, forcedUpdatePage(address, programName, version));
        EXPECT_FALSE(page.empty()) << "the forced page could not be signed";
        return page;
    }
    static void serve(std::string_view address, std::string_view programName) {
        ASSERT_TRUE(pageServer_->setPage(kUpdatePagePath, signedForcedPage(address, programName)));
    }
    static std::string fast(std::string_view file) { return servedAt(fast_->port(), file); }
    static std::string payloadSha(std::string_view name) { return sha256OfFile(payloads_.path(name)); }
    // The test build pins every key the signing script made but unpinned.exe's.
    static std::vector<std::wstring> pinning() {
        return {L"CORVALEN_UPDATE_SIGNER_KEYS=" + widenUtf8(pinnedKeys(payloads_))};
    }
    static UpdateRun start(const ProgramFolder& folder, std::vector<std::wstring> env = {}, const std::wstring& exe = L"") {
        for (std::wstring& entry : pinning()) env.push_back(std::move(entry));
        return UpdateRun(folder, pageServer_->port(), std::move(env), exe);
    }

    inline static SignedPayloads payloads_;
    inline static std::unique_ptr<ScriptServer> pageServer_;
    inline static std::unique_ptr<Nginx> fast_;
};

}  // namespace testkit
