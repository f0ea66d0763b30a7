// Part of every program (like main.cpp, not of the app library, whose
// unreferenced files the linker would leave out): the first code of ours
// that runs limits where the process looks for a library to the system
// folder. A DLL that lies beside the program (a Downloads folder holds
// anything) is then never loaded, whoever asks for the library: our
// delay-loaded imports, a system library loading its own, COM.
//
// A TLS callback of the program runs when the process attaches, before the
// C runtime's start-up, static constructors and WinMain; only the loader's
// imports of the known DLLs come before it, and those are looked up in the
// system folder by Windows itself.
#include <windows.h>

namespace {

void NTAPI limitLibrarySearch(PVOID, DWORD reason, PVOID) {
    if (reason == DLL_PROCESS_ATTACH) ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace

// The loader calls the entries of .CRT$XL* in the order of their names,
// between the runtime's markers XLA and XLZ.
#ifdef _MSC_VER
#pragma comment(linker, "/INCLUDE:_tls_used")
#pragma comment(linker, "/INCLUDE:corvalenLimitLibrarySearch")
#pragma const_seg(".CRT$XLB")
extern "C" const PIMAGE_TLS_CALLBACK corvalenLimitLibrarySearch = limitLibrarySearch;
#pragma const_seg()
#else
extern "C" __attribute__((used, section(".CRT$XLB"))) const PIMAGE_TLS_CALLBACK corvalenLimitLibrarySearch =
    limitLibrarySearch;
#endif
