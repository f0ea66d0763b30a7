#include "automation/target_scanner.h"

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
}  // namespace

std::vector<Target> findTargets(std::string_view classFilter, std::string_view titleFilter,
                                const ProcessNameLookup& processName) {
    std::vector<Target> targets;
    // No message is handled during the walk, so no other handler runs in a scan.
    for (HWND w = ::FindWindowExA(nullptr, nullptr, nullptr, nullptr); w;
         w = ::FindWindowExA(nullptr, w, nullptr, nullptr)) {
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
