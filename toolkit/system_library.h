#pragma once
// The system libraries that Windows does not protect as "known DLLs"
// (wininet, winhttp, crypt32, wintrust, winmm) are delay-loaded: none of
// them is loaded at the start, and each comes from the system folder only
// (cmake/DelayLoad.cmake). So are shell32 and shlwapi, known DLLs that serve
// only the tray icon and links, so that they load after the main window
// shows. A feature that needs one asks for it here first: either the library is then loaded, with every function the program takes
// from it, and stays loaded, so that no later call into it can fail in the
// delay-load helper (which would raise an exception that ends the process);
// or the feature fails on its own, plainly.

namespace corvalen {

// True when `dll` (as the program imports it, "winhttp.dll") is loaded from
// the system folder with every function the program takes from it. Any
// thread; cheap once the library is loaded.
bool systemLibraryReady(const char* dll) noexcept;

}  // namespace corvalen
