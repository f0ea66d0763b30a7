// How long the end of an update takes as the user sees it: the test build
// updates itself to its next version (signed at run time, served by nginx at
// full speed), and the figures are
//   - from the last byte (the update window's line turns to "checking") to
//     the new build's main window on screen, as seen from outside;
//   - the new build's proof of its start, as the old one traced it (from its
//     process's creation to the verdict: its window, then the while after it).
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "automation/main_form.h"
#include "config/settings.h"
#include "config/trace.h"
#include "testkit/servers.h"
#include "testkit/signed_payloads.h"
#include "testkit/testkit.h"
#include "testkit/update_road_kit.h"
#include "update/update_messages.h"

using namespace testkit;

namespace {
constexpr int kRuns = 5;

// A visible main window of a process other than `except`; its process id.
DWORD mainWindowOfAnother(DWORD except) {
    const std::wstring title = fromGbk(corvalen::mainWindowTitle);
    struct Search {
        DWORD except;
        const std::wstring* title;
        DWORD found;
    } search{except, &title, 0};
    ::EnumWindows(
        [](HWND h, LPARAM lp) -> BOOL {
            auto* s = reinterpret_cast<Search*>(lp);
            DWORD pid = 0;
            ::GetWindowThreadProcessId(h, &pid);
            if (pid == s->except || !::IsWindowVisible(h) || textOf(h) != *s->title) return TRUE;
            s->found = pid;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The number after `key` in the trace; -1 when it is not there.
double tracedNumber(const std::string& trace, const std::string& key) {
    const std::size_t at = trace.find(key);
    return at == std::string::npos ? -1 : std::atof(trace.c_str() + at + key.size());
}

struct Figures {
    double lastByteToWindow = -1;
    double proof = -1;
    double windowAfterCreation = -1;
};

Figures oneUpdate(ScriptServer& pages, const SignedPayloads& payloads) {
    Figures figures;
    ProgramFolder folder;
    UpdateRun run(folder, pages.port(), {L"CORVALEN_UPDATE_SIGNER_KEYS=" + widenUtf8(pinnedKeys(payloads))});
    if (!run.waitForWindow()) return figures;
    Clock::time_point lastByte{};
    DWORD started = 0;
    waitUntil(
        [&] {
            if (lastByte == Clock::time_point{} && !run.line(corvalen::kCheckingLine).empty()) lastByte = Clock::now();
            return (started = mainWindowOfAnother(run.program.id())) != 0;
        },
        60s, 2ms);
    if (started && lastByte != Clock::time_point{})
        figures.lastByteToWindow = std::chrono::duration<double, std::milli>(Clock::now() - lastByte).count();
    run.program.waitForExit(30s);
    const std::string trace = readFile(run.trace);
    figures.proof = tracedNumber(trace, std::string(corvalen::kStartProvedTrace));
    figures.windowAfterCreation = tracedNumber(trace, std::string(corvalen::kFirstWindowTrace));
    if (started) endProcess(started);
    return figures;
}

void report(const char* name, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("%-44s %8.0f %8.0f %8.0f\n", name, ms.front(), ms[ms.size() / 2], ms.back());
}
}  // namespace

int main() {
    SignedPayloads payloads = signPayloads(corvalen::settings::updateSignerName, /*rows=*/true);
    if (payloads.folder.empty()) {
        std::printf("no signed payloads: %s\n", payloads.failure.c_str());
        return 1;
    }
    ScriptServer pages;
    Nginx files(payloads.folder);
    if (!pages.running() || !files.running()) {
        std::printf("no servers\n");
        return 1;
    }
    // The next build under our own name; it names its own version, so the
    // new build, once started, shows its main window without updating again.
    // Signed as a publish signs it, or the copy would ask rather than update.
    const std::string page = signedPage(
        payloads, forcedUpdatePage(servedAt(files.port(), "next.exe"), "corvalen_test.exe", CORVALEN_TEST_NEWER_VERSION));
    if (page.empty()) {
        std::printf("the page could not be signed\n");
        return 1;
    }
    pages.setPage(kUpdatePagePath, page);
    std::vector<double> toWindow, proof, firstWindow;
    for (int i = 0; i < kRuns; ++i) {
        Figures f = oneUpdate(pages, payloads);
        toWindow.push_back(f.lastByteToWindow);
        proof.push_back(f.proof);
        firstWindow.push_back(f.windowAfterCreation);
    }
    std::printf("the update's end, ms (%d runs)                  %8s %8s %8s\n", kRuns, "min", "median", "max");
    report("last byte to the new build's main window", toWindow);
    report("new build's process made to its first window", firstWindow);
    report("start proved (made to verdict)", proof);
    return 0;
}
