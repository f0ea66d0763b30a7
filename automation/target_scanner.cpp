#include "automation/target_scanner.h"

#include <cstdint>

#include "automation/main_form.h"
#include "automation/target_filter_rule.h"
#include "toolkit/form.h"
#include "toolkit/number_reading_rule.h"
#include "winsvc/window_queries.h"

namespace corvalen {

namespace {
std::string readClass(HWND w) {
    char buffer[255] = {};
    int n = ::GetClassNameA(w, buffer, 255);
    return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}
std::string readTitle(HWND w) {
    char buffer[255] = {};
    int n = ::GetWindowTextA(w, buffer, 255);
    return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}
}  // namespace

std::vector<Target> findTargets(std::string_view classFilter, std::string_view titleFilter,
                                const ProcessNameLookup& processName) {
    std::vector<Target> targets;
    // No message is handled during the walk, so no other handler runs in a scan.
    for (HWND w = ::FindWindowExA(nullptr, nullptr, nullptr, nullptr); w;
         w = ::FindWindowExA(nullptr, w, nullptr, nullptr)) {
        std::string className = readClass(w);
        if (!classPasses(className, classFilter)) continue;
        std::string title = readTitle(w);
        if (!titlePasses(title, titleFilter)) continue;
        if (processName(w) != kVoiceClientProcess) continue;
        targets.push_back({w, std::move(className), std::move(title)});
    }
    return targets;
}

std::string ScanProcessLookup::operator()(HWND window) {
    if (!taken_) {
        taken_ = true;
        std::vector<WindowRecord> windows;
        enumVisibleWindows(windows);
        for (const auto& r : windows) windows_.emplace_back(r.handle, r.processId);
        std::vector<ProcessRecord> processes;
        snapshotProcesses(processes);
        for (auto& p : processes) processes_.emplace_back(p.processId, std::move(p.exeName));
    }
    for (const auto& [handle, pid] : windows_) {
        if (handle != window) continue;
        // The window's process as it is now, as the single lookup asks it.
        DWORD now = windowProcessId(window);
        for (const auto& [id, name] : processes_)
            if (id == now) return name;
        return {};
    }
    return {};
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
