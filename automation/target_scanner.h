#pragma once
// The voice-client scan: the windows of class, title and process that the
// mic grab and the heart sender click, kept in the hidden list 超级列表框1
// (handle as "%d" text, class, title), from the top of the Z order down.
#include <windows.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "winsvc/window_queries.h"  // ScanProcessLookup

namespace corvalen {

class Form;

inline constexpr char kVoiceClientProcess[] = "QTalk.exe";

// The executable name of a window's process, as processNameOfWindow answers.
using ProcessNameLookup = std::function<std::string(HWND)>;

struct Target {
    HWND handle;
    std::string className;
    std::string title;
};

// The top-level windows that pass the class, title and process tests, in that
// order, top of the Z order first. With a class filter the system finds the
// windows of that class; without one, every top-level window is looked at.
std::vector<Target> findTargets(std::string_view classFilter, std::string_view titleFilter,
                              const ProcessNameLookup& processName);

void TargetScanner(Form& mainWindow, std::string_view classFilter, std::string_view titleFilter);
int targetCount(Form& mainWindow);
HWND targetHandle(Form& mainWindow, int row);

}  // namespace corvalen
