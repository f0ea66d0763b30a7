#pragma once
// Top-level windows, controls and message boxes of a program under test,
// found and read as a user would see them.
#include <windows.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace testkit {

// A wait for a window of this long that runs out is a program stuck, not a
// window expected to stay away: the program's thread stacks then go to the
// log (thread_stacks.h), unless it is the test's own process.
inline constexpr std::chrono::milliseconds kStuckAfter{5000};
void stacksIfStuck(DWORD processId, std::chrono::milliseconds waited);

// The process's visible top window of this title (and class, when given),
// once it is on screen: a window the program made but has not shown (its
// main window before the start-up check) is not what a user finds.
HWND findWindow(DWORD processId, std::wstring_view title, std::chrono::milliseconds timeout,
                std::wstring_view className = L"");
std::vector<HWND> topWindowsOf(DWORD processId, bool visibleOnly = true);
// The titles of its visible top windows, "[title] [title] ": what a test that
// gave up on a program reports it showing.
std::wstring titlesOf(DWORD processId);
HWND findChildById(HWND top, int id);
std::wstring textOf(HWND window);
// A message box of the process with this title, its text, and a press of one of its buttons.
HWND findMessageBox(DWORD processId, std::wstring_view title, std::chrono::milliseconds timeout);
std::wstring messageBoxText(HWND box);
void pressDialogButton(HWND box, int id);
// The middle of a window or work area, in whole pixels as Windows places windows.
POINT centreOf(const RECT& r);

// GBK literal (our sources' narrow texts) as the wide text a window shows.
std::wstring fromGbk(std::string_view gbk);

}  // namespace testkit
