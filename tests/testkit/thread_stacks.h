#pragma once
// What a program was doing when a test gave up on it: the stack of each of
// its threads, through Wine's debugger, written to the test's log.
#include <windows.h>

#include <string>

namespace testkit {

// Attaches winedbg to the process, takes a backtrace of each of its threads
// and detaches, within 60 s: what winedbg said, empty where winedbg is not
// there (on Windows). The process runs on afterwards.
std::string threadStacks(DWORD processId);
// The same, written to standard error (the test's log) between two marks;
// for a process that has already ended, its exit code instead. Call it
// before the program is ended.
void dumpThreadStacks(DWORD processId);

}  // namespace testkit
