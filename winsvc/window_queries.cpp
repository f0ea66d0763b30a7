#include "winsvc/window_queries.h"

#include <tlhelp32.h>

#include <algorithm>

#include "toolkit/unique_handle.h"

// Process entries are read in the narrow layout, whose executable name is in
// the system code page like the rest of our texts. In a UNICODE build the
// plain names are macros for the wide functions; the narrow ones carry the
// plain names in kernel32.
#undef Process32First
#undef Process32Next

namespace corvalen {

namespace {

// The text up to its terminating zero; a failed call left the buffer empty.
std::string bufferText(const char* buffer, int size) {
    int length = 0;
    while (length < size && buffer[length] != '\0') ++length;
    return std::string(buffer, static_cast<std::size_t>(length));
}

// The records live only while EnumWindows runs: the callback fills the list
// it is handed through lParam.
BOOL CALLBACK collectVisibleWindow(HWND window, LPARAM context) noexcept {
    auto& records = *reinterpret_cast<std::vector<WindowRecord>*>(context);
    if (!::IsWindowVisible(window)) return TRUE;
    // Only memory could fail here, and running out of it ends the program.
    WindowRecord record;
    record.handle = window;
    record.threadId = ::GetWindowThreadProcessId(window, &record.processId);
    record.title = windowTitle(window);
    record.className = windowClassName(window);
    records.push_back(std::move(record));
    return TRUE;
}

}  // namespace

Point cursorPosition() noexcept {
    POINT p{};
    if (!::GetCursorPos(&p)) return {};
    return {p.x, p.y};
}

Point clientOrigin(HWND window) noexcept {
    POINT p{0, 0};
    if (!::ClientToScreen(window, &p)) return {};
    return {p.x, p.y};
}

// Windows 10 1607 and later; looked up, not imported, so that the program
// still starts where they are missing (plain ScreenToClient is right there).
struct DpiCalls {
    using GetWindowContext = DPI_AWARENESS_CONTEXT(WINAPI*)(HWND);
    using SetThreadContext = DPI_AWARENESS_CONTEXT(WINAPI*)(DPI_AWARENESS_CONTEXT);
    using PhysicalToLogical = BOOL(WINAPI*)(HWND, LPPOINT);
    GetWindowContext windowContext = nullptr;
    SetThreadContext setThreadContext = nullptr;
    PhysicalToLogical physicalToLogical = nullptr;

    DpiCalls() noexcept {
        HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
        if (!user32) return;
        windowContext = reinterpret_cast<GetWindowContext>(
            reinterpret_cast<void*>(::GetProcAddress(user32, "GetWindowDpiAwarenessContext")));
        setThreadContext = reinterpret_cast<SetThreadContext>(
            reinterpret_cast<void*>(::GetProcAddress(user32, "SetThreadDpiAwarenessContext")));
        physicalToLogical = reinterpret_cast<PhysicalToLogical>(
            reinterpret_cast<void*>(::GetProcAddress(user32, "PhysicalToLogicalPointForPerMonitorDPI")));
    }
};

Point clientPointOf(HWND window, Point screen) noexcept {
    static const DpiCalls calls;
    POINT p{screen.x, screen.y};
    // First into the window's own screen coordinates: for a window the system
    // scales (DPI-unaware, or system-aware on another monitor) they are its
    // logical pixels. The system converts only points within the window; one
    // outside it (a click posted where the cursor happens to be) is carried
    // over by the same linear scaling, taken from the window's corners.
    if (calls.physicalToLogical && !calls.physicalToLogical(window, &p)) {
        p = {screen.x, screen.y};
        // The last pixel inside, not the rectangle's exclusive edge.
        RECT r{};
        if (::GetWindowRect(window, &r) && r.right - r.left > 1 && r.bottom - r.top > 1) {
            POINT topLeft{r.left, r.top}, bottomRight{r.right - 1, r.bottom - 1};
            if (calls.physicalToLogical(window, &topLeft) && calls.physicalToLogical(window, &bottomRight)) {
                p.x = topLeft.x + ::MulDiv(screen.x - r.left, bottomRight.x - topLeft.x, r.right - 1 - r.left);
                p.y = topLeft.y + ::MulDiv(screen.y - r.top, bottomRight.y - topLeft.y, r.bottom - 1 - r.top);
            }
        }
    }
    // Then relative to its client origin as the window itself sees it: for
    // that moment this thread takes the window's awareness, in which the
    // screen is measured in the window's pixels.
    DPI_AWARENESS_CONTEXT windowContext = calls.windowContext ? calls.windowContext(window) : nullptr;
    DPI_AWARENESS_CONTEXT ownContext =
        windowContext && calls.setThreadContext ? calls.setThreadContext(windowContext) : nullptr;
    const BOOL converted = ::ScreenToClient(window, &p);
    if (ownContext) calls.setThreadContext(ownContext);
    return converted ? Point{p.x, p.y} : screen;  // no window: the screen is the client
}

Point cursorInClient(HWND window) noexcept {
    const Point cursor = cursorPosition();
    return window ? clientPointOf(window, cursor) : cursor;
}

WindowBounds windowBounds(HWND window) noexcept {
    RECT r{};
    if (!::GetWindowRect(window, &r)) return {};
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

std::string windowTitle(HWND window, int bufferBytes) {
    std::string buffer(static_cast<std::size_t>(std::max(bufferBytes, 1)), '\0');
    ::GetWindowTextA(window, buffer.data(), static_cast<int>(buffer.size()));
    return bufferText(buffer.data(), static_cast<int>(buffer.size()));
}

std::string windowClassName(HWND window, int bufferBytes) {
    std::string buffer(static_cast<std::size_t>(std::max(bufferBytes, 1)), '\0');
    ::GetClassNameA(window, buffer.data(), static_cast<int>(buffer.size()));
    return bufferText(buffer.data(), static_cast<int>(buffer.size()));
}

HWND windowUnderCursor() noexcept {
    const Point p = cursorPosition();
    return ::WindowFromPoint(POINT{p.x, p.y});
}

DWORD ownProcessId() noexcept { return ::GetCurrentProcessId(); }

DWORD windowProcessId(HWND window) noexcept {
    DWORD processId = 0;
    ::GetWindowThreadProcessId(window, &processId);
    return processId;
}

DWORD windowThreadId(HWND window) noexcept { return ::GetWindowThreadProcessId(window, nullptr); }

std::size_t enumVisibleWindows(std::vector<WindowRecord>& out) {
    std::vector<WindowRecord> collected;
    ::EnumWindows(collectVisibleWindow, reinterpret_cast<LPARAM>(&collected));
    out = std::move(collected);
    return out.size();
}

HWND findProcessWindow(DWORD processId) {
    std::vector<WindowRecord> windows;
    enumVisibleWindows(windows);
    for (const WindowRecord& w : windows)
        if (w.processId == processId) return w.handle;
    return nullptr;
}

std::size_t snapshotProcesses(std::vector<ProcessRecord>& out, DWORD flags) {
    out.clear();
    KernelHandle snapshot(::CreateToolhelp32Snapshot(flags, 0));
    if (!snapshot) return 0;
    tagPROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32First(snapshot.get(), &entry); more; more = ::Process32Next(snapshot.get(), &entry))
        out.push_back({bufferText(entry.szExeFile, static_cast<int>(sizeof entry.szExeFile)), entry.th32ProcessID});
    return out.size();
}

std::string processNameOfWindow(HWND window) {
    // Both lists are always taken, also when the window will not be found:
    // every call costs the same.
    std::vector<WindowRecord> windows;
    std::vector<ProcessRecord> processes;
    enumVisibleWindows(windows);
    snapshotProcesses(processes);
    for (const WindowRecord& w : windows) {
        if (w.handle != window) continue;
        // The window's process as it is now, not as it was at the enumeration.
        const DWORD processId = windowProcessId(window);
        for (const ProcessRecord& p : processes)
            if (p.processId == processId) return p.exeName;
        return {};
    }
    return {};
}

std::string ScanProcessLookup::operator()(HWND window) {
    // What the enumeration in processNameOfWindow would tell, asked of this
    // window alone: reading the title and class of every window on the desktop
    // costs a round trip each under Wine, for an answer about one of them.
    if (!::IsWindowVisible(window) || ::GetAncestor(window, GA_PARENT) != ::GetDesktopWindow()) return {};
    if (!taken_) {
        taken_ = true;
        // The processes alone: the threads, modules and heaps that the full
        // snapshot also gathers are never read, and cost twice the processes.
        snapshotProcesses(processes_, TH32CS_SNAPPROCESS);
    }
    const DWORD processId = windowProcessId(window);
    for (const ProcessRecord& p : processes_)
        if (p.processId == processId) return p.exeName;
    return {};
}

std::string handleText(HWND window) {
    return std::to_string(static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(window)));
}

HWND handleFromInt32(std::int32_t value) noexcept { return reinterpret_cast<HWND>(static_cast<std::intptr_t>(value)); }

}  // namespace corvalen
