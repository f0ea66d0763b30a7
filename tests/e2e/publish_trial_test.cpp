// The maker's guide's trial of publishing (docs/publishing.md), as a new
// maker on a stock Debian 12 follows it: its marked shell steps run as written
// (tests/fixtures/publish/guide_trial.py), signing with Debian 12's own
// osslsigncode 2.5, make a self-signed certificate, publish 1.0.0 and 1.0.1
// of the release program to a loopback web host and trust the trial root in
// this session's Wine prefix; then the user's 1.0.0 copy is started, asks,
// updates itself to 1.0.1 on Yes, and a second start does not update. Then the
// guide's renewal road, as written: a new certificate, 1.0.2 and 1.0.3 signed
// with both and pinning both keys, 1.0.4 signed with the new one alone; and
// the copies of each step, served the site as it was then, update (or refuse
// where the road says they are stranded).
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/main_window_driver.h"
#include "testkit/servers.h"
#include "testkit/testkit.h"
#include "toolkit/unique_handle.h"
#include "update/page_signature_check.h"
#include "update/page_signature_rule.h"
#include "update/update_messages.h"
#include "update/update_page_rule.h"

namespace {

using namespace testkit;

const std::wstring kAskTitle = fromGbk(corvalen::kUpdateAskTitle);
const std::wstring kUpdateTitle = fromGbk("在线更新中请稍后");
// Six release builds (the first from scratch takes minutes), each checked under Wine.
constexpr auto kTrialPatience = 1200s;
constexpr auto kPatience = 60s;

std::string inQuotes(const std::string& text) { return "\"" + text + "\""; }

// The trial's web host is stopped however the test ends.
struct Trial {
    std::string result = freshFolder("trial-run");
    std::string home = freshFolder("maker-home");
    std::string script = hostPath(srcDir() + "/tests/fixtures/publish/guide_trial.py");
    ~Trial() {
        if (startHostProgram(pythonProgram(), inQuotes(script) + " stop " + inQuotes(hostPath(result))))
            waitUntil([&] { return fileExists(result + "/stopped"); }, 10s);
    }
    std::string folder() const { return home + "/corvalen-trial"; }
    // The web host serves the site as it was once `version` was published.
    bool serveAsAt(const std::string& version) const {
        const std::string served = result + "/served-" + version;
        return startHostProgram(pythonProgram(), inQuotes(script) + " serve " + inQuotes(hostPath(result)) + " " +
                                                     version + " " + inQuotes(hostPath(folder() + "/site"))) &&
               waitUntil([&] { return fileExists(served); }, 60s);
    }
    // A program of the site as it was once `version` was published.
    std::string publishedAt(const std::string& version, const std::string& program) const {
        return result + "/states/" + version + "/downloads/" + program;
    }
};

// A user's copy of `program`, in a folder of its own as corvalen.exe.
std::string userCopy(const std::string& program) {
    const std::string folder = freshFolder("renewal-user");
    std::string exe = folder + "/corvalen.exe";
    EXPECT_TRUE(::CopyFileW(widePath(program).c_str(), widePath(exe).c_str(), FALSE)) << program;
    return exe;
}

std::string folderOfFile(const std::string& path) { return path.substr(0, path.find_last_of('/')); }

// The copy asks, takes the page's version on Yes and starts it; it shows
// its main window.
void updatesOnYesTo(const std::string& exe, const std::string& expected) {
    Program old = Program::start(exe, L"", folderOfFile(exe));
    HWND box = findMessageBox(old.id(), kAskTitle, kPatience);
    ASSERT_NE(box, nullptr) << "the copy did not ask";
    pressDialogButton(box, IDYES);
    EXPECT_EQ(old.waitForExit(kPatience), std::optional<DWORD>(0));
    EXPECT_EQ(sha256OfFile(exe), sha256OfFile(expected));
    std::vector<DWORD> started;
    ASSERT_TRUE(waitUntil([&] { return !(started = processesRunning(exe)).empty(); }, kPatience));
    EXPECT_TRUE(MainWindowDriver::find(started[0], kPatience));
    for (DWORD id : started) endProcess(id);
}

// The keys a program pins, from the mark its settings keep in it.
std::vector<std::string> pinnedIn(const std::string& program) {
    const std::string bytes = readFile(program);
    const std::string mark = "CorvalenPinnedSignerKeys=";
    const std::size_t at = bytes.find(mark);
    if (at == std::string::npos) return {};
    std::vector<std::string> keys;
    std::istringstream list(bytes.substr(at + mark.size(), bytes.find('\0', at) - at - mark.size()));
    for (std::string key; std::getline(list, key, ';');) keys.push_back(key);
    return keys;
}

// The lines of the trial's output that are one SHA-256 each, in order.
std::vector<std::string> digestLines(const std::string& output) {
    std::vector<std::string> digests;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (line.size() == 64 && line.find_first_not_of("0123456789abcdef") == std::string::npos)
            digests.push_back(line);
    return digests;
}

TEST(PublishTrial, TheGuideStepsUpdateTheFirstReleaseOnceAndNotAgain) {
    TESTKIT_NEEDS_WINE();
    Trial trial;
    ASSERT_TRUE(startHostProgram(pythonProgram(), inQuotes(trial.script) + " run " + inQuotes(hostPath(trial.result)) +
                                                      " " + inQuotes(hostPath(trial.home))));
    const bool finished = waitUntil([&] { return fileExists(trial.result + "/done"); }, kTrialPatience, 500ms);
    const std::string said = readFile(trial.result + "/stdout") + readFile(trial.result + "/stderr");
    ASSERT_TRUE(finished) << "the guide's steps did not finish:\n" << said;
    ASSERT_EQ(readFile(trial.result + "/code"), "0") << said;
    EXPECT_EQ(readFile(trial.result + "/signer").rfind("osslsigncode 2.5", 0), 0u)
        << "not Debian 12's osslsigncode (tools/install-deps.sh unpacks it under build/): "
        << readFile(trial.result + "/signer");
    std::printf("[ trial    ] the guide's steps took %s s\n", readFile(trial.result + "/seconds").c_str());
    std::istringstream output(readFile(trial.result + "/stdout"));
    for (std::string line; std::getline(output, line);)
        if (line.rfind("published ", 0) == 0) std::printf("[ trial    ] %s\n", line.c_str());
    // Each build step named its log.
    EXPECT_NE(said.find("(log: "), std::string::npos) << said;

    const std::string site = trial.folder() + "/site";
    const std::string exe = trial.folder() + "/user/corvalen.exe";
    const std::string next = site + "/downloads/corvalen-1.0.1.exe";
    ASSERT_EQ(fileVersion(exe), "1.0.0.0");
    ASSERT_EQ(fileVersion(next), "1.0.1.0");
    EXPECT_TRUE(fileExists(site + "/publish-record.json"));

    // The user's 1.0.0 copy asks; Yes updates it to the published 1.0.1.
    ASSERT_TRUE(trial.serveAsAt("1.0.1"));
    Program old = Program::start(exe, L"", trial.folder() + "/user");
    HWND box = findMessageBox(old.id(), kAskTitle, kPatience);
    ASSERT_NE(box, nullptr) << "the 1.0.0 copy did not ask";
    pressDialogButton(box, IDYES);
    EXPECT_EQ(old.waitForExit(kPatience), std::optional<DWORD>(0));
    EXPECT_EQ(sha256OfFile(exe), sha256OfFile(next));
    std::vector<DWORD> started;
    ASSERT_TRUE(waitUntil([&] { return !(started = processesRunning(exe)).empty(); }, kPatience));
    ASSERT_EQ(started.size(), 1u);
    // 1.0.1 reads the same page, finds its own version and shows its main window.
    EXPECT_TRUE(MainWindowDriver::find(started[0], kPatience));
    EXPECT_EQ(findMessageBox(started[0], kAskTitle, 0ms), nullptr);
    endProcess(started[0]);

    // Started again, it neither asks nor updates.
    Program again = Program::start(exe, L"", trial.folder() + "/user");
    EXPECT_TRUE(MainWindowDriver::find(again.id(), kPatience));
    EXPECT_EQ(findMessageBox(again.id(), kAskTitle, 0ms), nullptr);
    EXPECT_EQ(findWindow(again.id(), kUpdateTitle, 0ms), nullptr);
    EXPECT_TRUE(again.running());
    EXPECT_EQ(sha256OfFile(exe), sha256OfFile(next));
    again.terminate();

    // The renewal road. The trial printed the old key, the new one, then
    // what `pins` read from 1.0.2: both. The release build, configured as a
    // maker configures it, holds both keys (no environment gives them).
    const std::vector<std::string> digests = digestLines(readFile(trial.result + "/stdout"));
    ASSERT_EQ(digests.size(), 4u) << readFile(trial.result + "/stdout");
    const std::string& oldKey = digests[0];
    const std::string& newKey = digests[1];
    EXPECT_NE(oldKey, newKey);
    EXPECT_EQ((std::vector<std::string>{digests[2], digests[3]}), (std::vector<std::string>{oldKey, newKey}));
    EXPECT_EQ(pinnedIn(trial.publishedAt("1.0.2", "corvalen-1.0.2.exe")), (std::vector<std::string>{oldKey, newKey}));
    EXPECT_EQ(pinnedIn(trial.publishedAt("1.0.1", "corvalen-1.0.1.exe")), std::vector<std::string>{oldKey});
    EXPECT_EQ(pinnedIn(trial.publishedAt("1.0.4", "corvalen-1.0.4.exe")), std::vector<std::string>{newKey});
    const std::string record = readFile(trial.result + "/states/1.0.4/publish-record.json");
    EXPECT_NE(record.find("\"oldest_served\": \"1.0.2\""), std::string::npos) << record;
    // Each page carries a signature of each certificate that signed its
    // program: 1.0.2's both, so a copy that pins either key alone would obey
    // it forced; 1.0.4's the new one's alone.
    struct PageRow {
        const char* version;
        std::size_t signatures;
        corvalen::SignatureVerdict forOldKey, forNewKey;
    };
    using corvalen::SignatureVerdict;
    const PageRow pages[] = {
        {"1.0.2", 2, SignatureVerdict::Trusted, SignatureVerdict::Trusted},
        {"1.0.4", 1, SignatureVerdict::SignerKey, SignatureVerdict::Trusted},
    };
    for (const PageRow& row : pages) {
        SCOPED_TRACE(std::string("the page of ") + row.version);
        const std::string page = readFile(trial.result + "/states/" + row.version + "/fuzhuyanzhen/corvalen2.html");
        const std::string_view section = corvalen::updateSection(corvalen::pageText(page));
        EXPECT_EQ(corvalen::pageSignatures(section).size(), row.signatures) << section;
        EXPECT_EQ(corvalen::checkPageSignature(section, {L"Corvalen Software", oldKey}), row.forOldKey);
        EXPECT_EQ(corvalen::checkPageSignature(section, {L"Corvalen Software", newKey}), row.forNewKey);
    }

    struct Step {
        const char* what;
        std::string served;   // the site as it was once this version was published
        std::string copy;     // the user's copy: that version's program
        std::string expected; // what it updates to; empty: it refuses
    };
    const Step steps[] = {
        {"a copy of 1.0.1 (pins the old key) takes 1.0.2, signed with both", "1.0.2",
         trial.publishedAt("1.0.2", "corvalen-1.0.1.exe"), trial.publishedAt("1.0.2", "corvalen-1.0.2.exe")},
        {"a copy of 1.0.1 that skipped 1.0.2 takes 1.0.3, while the old certificate signs", "1.0.3",
         trial.publishedAt("1.0.3", "corvalen-1.0.1.exe"), trial.publishedAt("1.0.3", "corvalen-1.0.3.exe")},
        {"a copy of 1.0.2 (pins both keys) takes 1.0.4, signed with the new certificate only", "1.0.4",
         trial.publishedAt("1.0.4", "corvalen-1.0.2.exe"), trial.publishedAt("1.0.4", "corvalen-1.0.4.exe")},
        {"a copy of 1.0.1 that never ran while both signed refuses 1.0.4", "1.0.4",
         trial.publishedAt("1.0.4", "corvalen-1.0.1.exe"), ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_TRUE(trial.serveAsAt(step.served));
        const std::string copy = userCopy(step.copy);
        if (!step.expected.empty()) {
            updatesOnYesTo(copy, step.expected);
            continue;
        }
        // Every signature of 1.0.4 (the new certificate's alone) fails one
        // check for this copy: the key. Refused as ever, with its line; the
        // update was asked for, so the copy runs on as it was.
        Program stranded = Program::start(copy, L"", folderOfFile(copy));
        HWND ask = findMessageBox(stranded.id(), kAskTitle, kPatience);
        ASSERT_NE(ask, nullptr) << "the copy did not ask";
        pressDialogButton(ask, IDYES);
        HWND failed = findMessageBox(stranded.id(), fromGbk(corvalen::kUpdateFailedTitle), kPatience);
        ASSERT_NE(failed, nullptr) << "no failure box";
        EXPECT_EQ(messageBoxText(failed), fromGbk("新版本的签名不可信"));
        pressDialogButton(failed, IDOK);
        EXPECT_TRUE(MainWindowDriver::find(stranded.id(), kPatience));
        EXPECT_EQ(sha256OfFile(copy), sha256OfFile(step.copy));
        stranded.terminate();
    }
}

}  // namespace
