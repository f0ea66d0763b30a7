#include "toolkit/out_of_memory.h"

#include <windows.h>

#include <new>

namespace corvalen {

namespace {
// Called by operator new when it finds no memory. Nothing here allocates:
// the report is a fixed text, and the process ends without its clean-up,
// which could not run without memory either.
[[noreturn]] void onOutOfMemory() noexcept {
    ::OutputDebugStringW(L"Corvalen: out of memory\n");
    ::FatalAppExitW(0, L"Corvalen: out of memory");
    ::ExitProcess(ERROR_NOT_ENOUGH_MEMORY);
}
}  // namespace

void endProgramWhenMemoryRunsOut() noexcept { std::set_new_handler(onOutOfMemory); }

}  // namespace corvalen
