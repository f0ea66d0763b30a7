// The maker's guide's trial of publishing (docs/publishing.md), as a new
// maker on a stock Debian 12 follows it: its marked shell steps run as written
// (tests/fixtures/publish/guide_trial.py), signing with Debian 12's own
// osslsigncode 2.5, make a self-signed certificate, publish 1.0.0 and 1.0.1
// of the release program to a loopback web host and trust the trial root in
// this session's Wine prefix; then the user's 1.0.0 copy is started, asks,
// updates itself to 1.0.1 on Yes, and a second start does not update.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/main_window_driver.h"
#include "testkit/testkit.h"
#include "toolkit/unique_handle.h"
#include "update/update_messages.h"

namespace {

using namespace testkit;

const std::wstring kAskTitle = fromGbk(corvalen::kUpdateAskTitle);
const std::wstring kUpdateTitle = fromGbk("在线更新中请稍后");
// Two release builds (the first from scratch takes minutes), each checked under Wine.
constexpr auto kTrialPatience = 780s;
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
};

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
}

}  // namespace
