// The tray icon's requests to the shell, against a shell of the test's own
// (testkit/stand_in_shell.h) that says no to one request of its choosing:
// every refusal is reported, named after the request.
#include "toolkit/tray_icon.h"

#include <gtest/gtest.h>
#include <shellapi.h>

#include <optional>
#include <string_view>
#include <vector>

#include "testkit/stand_in_shell.h"
#include "testkit/testkit.h"

namespace {

using corvalen::ShellRefusal;
using corvalen::TrayIcon;

constexpr DWORD kNoRequest = testkit::StandInShell::kNothing;

corvalen::WindowHandle ownerWindow() {
    return corvalen::WindowHandle(
        ::CreateWindowExW(0, L"STATIC", L"owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr));
}

std::string_view nameOf(const std::optional<ShellRefusal>& refusal) { return refusal ? refusal->request : "none"; }

TEST(TrayIcon, EveryRequestTheShellRefusesIsReportedByName) {
    const struct {
        const char* name;
        DWORD refused;
        std::string_view addRefused, removeRefused;
        std::vector<DWORD> requests;  // what the shell is asked, adding and then removing
    } cases[] = {
        {"nothing refused", kNoRequest, "none", "none", {NIM_ADD, NIM_SETVERSION, NIM_DELETE}},
        {"the icon refused", NIM_ADD, "NIM_ADD", "none", {NIM_ADD}},
        {"its version refused", NIM_SETVERSION, "NIM_SETVERSION", "none", {NIM_ADD, NIM_SETVERSION, NIM_DELETE}},
        {"its removal refused", NIM_DELETE, "none", "NIM_DELETE", {NIM_ADD, NIM_SETVERSION, NIM_DELETE}},
    };
    HICON icon = ::LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::StandInShell shell;
        shell.refuse(c.refused);
        ASSERT_TRUE(shell.first()) << "the stand-in is not the first taskbar";
        corvalen::WindowHandle owner = ownerWindow();
        TrayIcon tray;
        EXPECT_EQ(nameOf(tray.add(owner.get(), icon, "Corvalen")), c.addRefused);
        EXPECT_EQ(nameOf(tray.remove()), c.removeRefused);
        EXPECT_EQ(nameOf(tray.remove()), "none") << "a removal is asked once";
        std::vector<DWORD> asked;
        for (const auto& r : shell.requests()) {
            asked.push_back(r.request);
            EXPECT_EQ(r.window, owner.get());
        }
        EXPECT_EQ(asked, c.requests);
    }
}

// An icon added again (a new window): the earlier one's removal is asked
// first, and its refusal is told without keeping the new icon away.
TEST(TrayIcon, AnEarlierIconsRefusedRemovalIsToldAndTheNewIconAddedAllTheSame) {
    testkit::StandInShell shell;
    shell.refuse(NIM_DELETE);
    ASSERT_TRUE(shell.first());
    HICON icon = ::LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
    corvalen::WindowHandle first = ownerWindow(), second = ownerWindow();
    TrayIcon tray;
    EXPECT_EQ(nameOf(tray.add(first.get(), icon, "Corvalen")), "none");
    EXPECT_EQ(nameOf(tray.add(second.get(), icon, "Corvalen")), "NIM_DELETE");
    EXPECT_TRUE(shell.saw(NIM_DELETE, first.get()));
    EXPECT_TRUE(shell.saw(NIM_ADD, second.get()));
    EXPECT_TRUE(shell.saw(NIM_SETVERSION, second.get()));
}

}  // namespace
