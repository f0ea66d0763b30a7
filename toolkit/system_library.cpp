#include "toolkit/system_library.h"

#include <windows.h>
#include <delayimp.h>

#include <cstddef>

#include "toolkit/unique_handle.h"

namespace corvalen {

namespace {

// Every function the program takes from a delay-loaded library: the same
// lists from which the build makes the delay-import libraries, so a name
// the program calls is a name checked here.
struct DelayedName {
    const char* dll;
    const char* name;
};
constexpr DelayedName kDelayedNames[] = {
#include "delayed_names.inc"
};

bool sameName(const char* a, const char* b) noexcept {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (; *a && *b; ++a, ++b)
        if (lower(*a) != lower(*b)) return false;
    return *a == *b;
}

// A library's name as the program imports it is plain ASCII, well under a
// path's length; anything else is not one of ours and is not loaded.
HMODULE loadFromSystemFolder(const char* dll) noexcept {
    wchar_t wide[MAX_PATH] = {};
    for (std::size_t i = 0; dll[i] != '\0'; ++i) {
        const auto c = static_cast<unsigned char>(dll[i]);
        if (c >= 0x80 || i + 1 >= MAX_PATH) return nullptr;
        wide[i] = static_cast<wchar_t>(c);
    }
    // Never the program's own folder, nor the current directory nor PATH:
    // whatever lies beside the program does not run in it.
    return ::LoadLibraryExW(wide, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// The delay-load helper asks before it loads a library: we load it. (Should
// this fail, the helper's own LoadLibrary searches no further than the
// system folder either: the program's start limited every search to it.)
FARPROC WINAPI onDelayLoadNote(unsigned note, PDelayLoadInfo info) {
    if (note != dliNotePreLoadLibrary || !info || !info->szDll) return nullptr;
    return reinterpret_cast<FARPROC>(loadFromSystemFolder(info->szDll));
}

}  // namespace

}  // namespace corvalen

// The delay-load helper's hook (MSVC's delayimp.lib and mingw-w64's CRT read
// the same name); MSVC declares it const.
extern "C" {
#ifdef _MSC_VER
const PfnDliHook __pfnDliNotifyHook2 = corvalen::onDelayLoadNote;  // NOLINT(bugprone-reserved-identifier)
#else
PfnDliHook __pfnDliNotifyHook2 = corvalen::onDelayLoadNote;  // NOLINT(bugprone-reserved-identifier)
#endif
}

namespace corvalen {

bool systemLibraryReady(const char* dll) noexcept {
    ModuleHandle module(loadFromSystemFolder(dll));
    if (!module) return false;
    bool named = false;
    for (const DelayedName& entry : kDelayedNames) {
        if (!sameName(entry.dll, dll)) continue;
        named = true;
        if (!::GetProcAddress(module.get(), entry.name)) return false;
    }
    // A library of which the program delay-loads nothing: nothing to keep.
    if (!named) return true;
    // Kept for the rest of the run: the helper then finds it loaded, with
    // every name there, and its first calls cannot fail.
    HMODULE pinned = nullptr;
    return ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                                reinterpret_cast<LPCWSTR>(module.get()), &pinned) != FALSE;
}

}  // namespace corvalen
