#pragma once
// What a program was doing when a test gave up on it: the stack of each of
// its threads, through Wine's debugger, written to the test's log.
#include <windows.h>

namespace testkit {

// Attaches winedbg to the process, writes a backtrace of each of its threads
// to standard error and detaches, within 60 s; nothing where winedbg is not
// there (on Windows). Call it before the program is ended.
void dumpThreadStacks(DWORD processId);

}  // namespace testkit
