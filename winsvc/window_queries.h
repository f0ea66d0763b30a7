#pragma once
// Stateless questions about the desktop's windows, the cursor and the running
// processes. Nothing is cached: every call asks the system again. A failed
// call gives the zero value (point (0,0), empty text, id 0, null, empty list).
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace corvalen {

struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

// Left, top, then the size (not the right and bottom edges).
struct WindowBounds {
    std::int32_t left = 0, top = 0, width = 0, height = 0;
    friend bool operator==(const WindowBounds&, const WindowBounds&) = default;
};

struct WindowRecord {
    HWND handle = nullptr;
    DWORD processId = 0;
    DWORD threadId = 0;
    std::string title;      // at most 255 bytes
    std::string className;  // at most 49 bytes
};

struct ProcessRecord {
    std::string exeName;  // as the process entry holds it (system code page)
    DWORD processId = 0;
};

Point cursorPosition() noexcept;
Point clientOrigin(HWND window) noexcept;
// A screen point as we see it (this process is per-monitor aware, so in
// physical pixels) expressed in `window`'s own client coordinates: the
// numbers that window reads from a posted mouse message, whatever its DPI
// awareness and its monitor's scale.
Point clientPointOf(HWND window, Point screen) noexcept;
Point cursorInClient(HWND window) noexcept;  // null window: the cursor's screen position
WindowBounds windowBounds(HWND window) noexcept;
// Read into a buffer of `bufferBytes`, its last byte the terminating zero.
inline constexpr int kTitleBufferBytes = 256;
inline constexpr int kClassBufferBytes = 50;
std::string windowTitle(HWND window, int bufferBytes = kTitleBufferBytes);
std::string windowClassName(HWND window, int bufferBytes = kClassBufferBytes);
HWND windowUnderCursor() noexcept;
DWORD ownProcessId() noexcept;
DWORD windowProcessId(HWND window) noexcept;
DWORD windowThreadId(HWND window) noexcept;

// A window handle as the signed 32-bit decimal text "%d" makes of it, and
// back: 64-bit Windows keeps window handles within 32 bits, sign-extended.
std::string handleText(HWND window);
HWND handleFromInt32(std::int32_t value) noexcept;

// The visible top-level windows in EnumWindows order; replaces `out`.
std::size_t enumVisibleWindows(std::vector<WindowRecord>& out);
// The first visible top-level window of the process, or null.
HWND findProcessWindow(DWORD processId);
// The processes in snapshot order; replaces `out`. The snapshot holds heap
// lists, processes, threads and modules together unless told otherwise;
// only its process entries are read.
inline constexpr DWORD kFullSnapshot = 15;  // TH32CS_SNAPHEAPLIST | _SNAPPROCESS | _SNAPTHREAD | _SNAPMODULE
std::size_t snapshotProcesses(std::vector<ProcessRecord>& out, DWORD flags = kFullSnapshot);
// The executable name of a visible top-level window's process; empty otherwise.
std::string processNameOfWindow(HWND window);

// The same answers as processNameOfWindow, from one process snapshot taken at
// the first question: a scan asks for many candidates without paying for the
// list again and again. Whether the window is a visible top-level one is
// asked of the window itself, not of an enumeration of the whole desktop.
class ScanProcessLookup {
public:
    std::string operator()(HWND window);

private:
    bool taken_ = false;
    std::vector<ProcessRecord> processes_;
};

}  // namespace corvalen
