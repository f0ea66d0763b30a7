#include "automation/target_scanner.h"

#include <algorithm>
#include <cstdint>

#include "automation/main_form.h"
#include "automation/target_filter_rule.h"
#include "toolkit/form.h"
#include "toolkit/number_reading_rule.h"
#include "winsvc/window_queries.h"

namespace corvalen {

namespace {
// The scan reads class and title as far as its filters look, and a byte more.
constexpr int kScanBufferBytes = static_cast<int>(kScanTextLimit) + 1;

// A walk that had to start again more often than this while windows kept
// closing under it ends; the rest come with the next scan.
constexpr int kMostRestarts = 32;

// The windows of one class, top of the Z order first, found by the system:
// under Wine every step of a FindWindowEx walk lists the desktop's windows
// again, so a walk over the desktop costs a listing per window, while one
// over a class lists only that class's few. A window that closes between two
// steps leaves the next step nothing to start after; the walk then starts
// again from the top, passing over the windows it has met.
std::vector<HWND> windowsOfClass(const std::string& className) {
    std::vector<HWND> found;
    auto met = [&](HWND w) { return std::find(found.begin(), found.end(), w) != found.end(); };
    HWND after = nullptr;
    int restarts = 0;
    for (;;) {
        if (HWND w = ::FindWindowExA(nullptr, after, className.c_str(), nullptr)) {
            if (!met(w)) found.push_back(w);
            after = w;
            continue;
        }
        if (!after || ::IsWindow(after) || ++restarts > kMostRestarts) break;
        after = nullptr;
    }
    return found;
}

// Only memory could fail here, and running out of it ends the program.
BOOL CALLBACK collectWindow(HWND window, LPARAM context) noexcept {
    reinterpret_cast<std::vector<HWND>*>(context)->push_back(window);
    return TRUE;
}

// Every top-level window, top of the Z order first, from one listing: the
// system takes the list before it calls back, so a window that closes while
// the scan looks at another costs only itself.
std::vector<HWND> topLevelWindows() {
    std::vector<HWND> windows;
    ::EnumWindows(collectWindow, reinterpret_cast<LPARAM>(&windows));
    return windows;
}

}  // namespace

std::vector<Target> findTargets(std::string_view classFilter, std::string_view titleFilter,
                                const ProcessNameLookup& processName) {
    std::vector<Target> targets;
    // The system finds windows by class without regard to case; the class
    // test below still compares byte for byte.
    const std::vector<HWND> candidates =
        classFilter.empty() ? topLevelWindows() : windowsOfClass(std::string(classFilter));
    // No message is handled during the walk, so no other handler runs in a scan.
    for (HWND w : candidates) {
        std::string className = windowClassName(w, kScanBufferBytes);
        if (!classPasses(className, classFilter)) continue;
        std::string title = windowTitle(w, kScanBufferBytes);
        if (!titlePasses(title, titleFilter)) continue;
        if (processName(w) != kVoiceClientProcess) continue;
        targets.push_back({w, std::move(className), std::move(title)});
    }
    return targets;
}

void TargetScanner(Form& mainWindow, std::string_view classFilter, std::string_view titleFilter) {
    ScanProcessLookup lookup;
    std::vector<std::vector<std::string>> rows;
    for (auto& t : findTargets(classFilter, titleFilter, std::ref(lookup)))
        rows.push_back({handleText(t.handle), std::move(t.className), std::move(t.title)});
    // The rows of the previous scan go, and exactly this scan's targets stand.
    mainWindow.listReplace(names::targetList, rows);
}

int targetCount(Form& mainWindow) { return mainWindow.listCount(names::targetList); }

HWND targetHandle(Form& mainWindow, int row) {
    std::int32_t value = readNumberAsInt32(mainWindow.listText(names::targetList, row, 0));
    return handleFromInt32(value);
}

}  // namespace corvalen
