// A long run of everything that clicks, to see whether anything the program
// holds grows with use. The program's own panels (grab, hearts, clicker) run
// in this process on the program's own form table, and their handlers are
// called directly in a loop rather than at their timers' pace: each cycle is
// a start and a stop of every timer (the grab's, the hearts', the clicker's
// background and foreground ones), a grab scan with its clicks, a heart cycle
// with its scan and clicks, a posted background click and an injected
// foreground click. The stand-in voice client (another process) receives the
// clicks, so this process holds only what the program's code holds.
//
//   bench.soak_bench.exe [CYCLES]      (100000 by default)
//
// Sampled at intervals: the kernel handles of this process as the system's
// handle table lists them (Wine answers GetProcessHandleCount with 0 but fills
// the table), its windows (top-level, child and message-only), its GDI objects
// (GetGuiResources, or under Wine, which reports 0 there, the live entries of
// the process's GDI handle table) and its memory.
#include <windows.h>
#include <psapi.h>
#include <winternl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "automation/main_form.h"
#include "automation/clicker_panel.h"
#include "automation/grab_panel.h"
#include "automation/heart_panel.h"
#include "testkit/qtalk_fixture.h"
#include "toolkit/form.h"
#include "toolkit/ui_thread.h"
#include "winsvc/window_queries.h"

using namespace corvalen;
using Clock = std::chrono::steady_clock;

namespace {

// --- Kernel handles from the system's handle table ---------------------------
constexpr ULONG kSystemHandleInformation = 16;
constexpr ULONG kSystemExtendedHandleInformation = 64;
constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);

struct ExtendedHandleEntry {
    void* object;
    ULONG_PTR processId;
    ULONG_PTR handleValue;
    ULONG grantedAccess;
    USHORT creatorBackTraceIndex;
    USHORT objectTypeIndex;
    ULONG handleAttributes;
    ULONG reserved;
};
struct ExtendedHandleTable {
    ULONG_PTR count;
    ULONG_PTR reserved;
    ExtendedHandleEntry entries[1];
};
struct HandleEntry {
    ULONG processId;  // USHORT process id and USHORT back-trace index on Windows
    UCHAR objectType;
    UCHAR flags;
    USHORT handleValue;
    void* object;
    ULONG grantedAccess;
};
struct HandleTable {
    ULONG count;
    HandleEntry entries[1];
};

using QuerySystemInformation = LONG(NTAPI*)(ULONG, void*, ULONG, ULONG*);

// -1 when the table cannot be read; `values` gets this process's handles.
long kernelHandles(std::vector<ULONG_PTR>* values = nullptr) {
    static const auto query = reinterpret_cast<QuerySystemInformation>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    if (!query) return -1;
    const DWORD self = ::GetCurrentProcessId();
    for (ULONG kind : {kSystemExtendedHandleInformation, kSystemHandleInformation}) {
        std::vector<unsigned char> buffer(1 << 20);
        LONG status = 0;
        for (int tries = 0; tries < 8; ++tries) {
            ULONG needed = 0;
            status = query(kind, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
            if (status != kInfoLengthMismatch) break;
            buffer.resize(std::max<std::size_t>(buffer.size() * 2, needed + 4096));
        }
        if (status < 0) continue;
        long n = 0;
        if (kind == kSystemExtendedHandleInformation) {
            const auto* table = reinterpret_cast<const ExtendedHandleTable*>(buffer.data());
            for (ULONG_PTR i = 0; i < table->count; ++i) {
                if (table->entries[i].processId != self) continue;
                ++n;
                if (values) values->push_back(table->entries[i].handleValue);
            }
        } else {
            const auto* table = reinterpret_cast<const HandleTable*>(buffer.data());
            for (ULONG i = 0; i < table->count; ++i) {
                if ((table->entries[i].processId & 0xFFFF) != (self & 0xFFFF)) continue;
                ++n;
                if (values) values->push_back(table->entries[i].handleValue);
            }
        }
        return n;
    }
    return -1;
}

// The kind of one of our handles ("Event", "Thread"...), for naming what grew.
std::string handleKind(ULONG_PTR value) {
    using QueryObject = LONG(NTAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);
    static const auto query = reinterpret_cast<QueryObject>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
    constexpr ULONG kObjectTypeInformation = 2;
    alignas(8) unsigned char buffer[1024] = {};
    if (!query || query(reinterpret_cast<HANDLE>(value), kObjectTypeInformation, buffer, sizeof buffer, nullptr) < 0)
        return "?";
    const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer);
    std::string text;
    for (USHORT i = 0; name->Buffer && i < name->Length / 2; ++i) text += static_cast<char>(name->Buffer[i]);
    return text;
}

// --- Windows of this process --------------------------------------------------
BOOL CALLBACK countChild(HWND, LPARAM counter) noexcept {
    ++*reinterpret_cast<long*>(counter);
    return TRUE;
}

BOOL CALLBACK countTop(HWND window, LPARAM counter) noexcept {
    if (windowProcessId(window) != ::GetCurrentProcessId()) return TRUE;
    ++*reinterpret_cast<long*>(counter);
    ::EnumChildWindows(window, &countChild, counter);
    return TRUE;
}

long windowsOfProcess() {
    long n = 0;
    ::EnumWindows(&countTop, reinterpret_cast<LPARAM>(&n));
    for (HWND w = nullptr; (w = ::FindWindowExW(HWND_MESSAGE, w, nullptr, nullptr)) != nullptr;)
        if (windowProcessId(w) == ::GetCurrentProcessId()) countTop(w, reinterpret_cast<LPARAM>(&n));
    return n;
}

// --- GDI objects ---------------------------------------------------------------
// The process's GDI handle table, as the PEB points to it (64-bit layout).
struct GdiHandleEntry {
    UINT64 object;
    ULONG owner;
    USHORT unique;
    UCHAR type;
    UCHAR flags;
    UINT64 userPointer;
};
constexpr std::size_t kGdiMaxHandles = 0x10000;
constexpr std::size_t kPebGdiSharedHandleTable = 0xF8;

long gdiObjects(const char*& how) {
    if (DWORD n = ::GetGuiResources(::GetCurrentProcess(), GR_GDIOBJECTS)) {
        how = "GetGuiResources";
        return static_cast<long>(n);
    }
    // Wine keeps one table per process and clears an entry's type when its
    // object is deleted.
    using QueryProcess = LONG(NTAPI*)(HANDLE, PROCESSINFOCLASS, void*, ULONG, ULONG*);
    static const auto query = reinterpret_cast<QueryProcess>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    how = "GDI handle table";
    PROCESS_BASIC_INFORMATION basic{};
    if (!query || query(::GetCurrentProcess(), ProcessBasicInformation, &basic, sizeof basic, nullptr) < 0) return -1;
    const auto* peb = reinterpret_cast<const unsigned char*>(basic.PebBaseAddress);
    const auto* table = *reinterpret_cast<const GdiHandleEntry* const*>(peb + kPebGdiSharedHandleTable);
    if (!table) return -1;
    long n = 0;
    for (std::size_t i = 0; i < kGdiMaxHandles; ++i) n += table[i].type != 0;
    return n;
}

// --- Samples ---------------------------------------------------------------------
struct Sample {
    long cycle = 0;
    long handles = 0, windows = 0, gdi = 0;
    DWORD userObjects = 0;
    double privateMiB = 0, workingSetMiB = 0;
    std::vector<ULONG_PTR> handleValues;
    double seconds = 0;
};

const char* gdiHow = "";

Sample takeSample(long cycle, Clock::time_point start) {
    Sample s;
    s.cycle = cycle;
    s.handles = kernelHandles(&s.handleValues);
    s.windows = windowsOfProcess();
    s.gdi = gdiObjects(gdiHow);
    s.userObjects = ::GetGuiResources(::GetCurrentProcess(), GR_USEROBJECTS);
    PROCESS_MEMORY_COUNTERS_EX memory{};
    memory.cb = sizeof memory;
    if (::GetProcessMemoryInfo(::GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory),
                               sizeof memory)) {
        // Wine leaves PrivateUsage at 0 and reports the private bytes as the pagefile usage.
        s.privateMiB = static_cast<double>(std::max(memory.PrivateUsage, memory.PagefileUsage)) / (1 << 20);
        s.workingSetMiB = static_cast<double>(memory.WorkingSetSize) / (1 << 20);
    }
    s.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return s;
}

void printSample(const char* label, const Sample& s) {
    std::printf("%-7s %9ld %8ld %8ld %6ld %6lu %11.2f %11.2f %9.1f\n", label, s.cycle, s.handles, s.windows, s.gdi,
                static_cast<unsigned long>(s.userObjects), s.privateMiB, s.workingSetMiB, s.seconds);
    std::fflush(stdout);
}

// The program's events are not routed: the cycles call the handlers themselves,
// and a timer tick that slips in between is let pass.
struct Quiet : FormEvents {};

void setMode(Form& form, bool background) {
    ::SendMessageW(form.control(names::modeBox), BM_SETCHECK, background ? BST_CHECKED : BST_UNCHECKED, 0);
}

}  // namespace

int main(int argc, char** argv) {
    const long cycles = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 100000;
    if (cycles < 2) {
        std::printf("usage: soak_bench [CYCLES >= 2]\n");
        return 2;
    }
    const long interval = std::max(1L, cycles / 20);

    // Two rooms and a window that is no room, away from everything else; the
    // cursor rests on the first room for the injected clicks.
    std::vector<testkit::QTalkWindowOptions> layout(3);
    layout[0].title = "语音房间-1", layout[0].x = 300, layout[0].y = 300;
    layout[1].title = "语音房间-2", layout[1].x = 340, layout[1].y = 340;
    layout[2].title = "其他窗口", layout[2].className = "OtherWindow", layout[2].x = 380, layout[2].y = 380;
    testkit::QTalkFixture qt = testkit::QTalkFixture::start(layout);
    if (!qt.started()) {
        std::printf("the stand-in voice client did not start\n");
        return 1;
    }
    HWND room = qt.window(0);
    RECT roomRect{};
    ::GetWindowRect(room, &roomRect);

    Toolkit toolkit;
    if (!toolkit.initialise()) return 1;
    Quiet quiet;
    Form form(toolkit, mainWindowForm(), quiet);
    if (!form.load()) {
        std::printf("the main form did not load\n");
        return 1;
    }
    GrabPanel grab(form);
    HeartPanel heart(form);
    ClickerPanel clicker(form);
    clicker.setUp();
    form.setText(names::heartSeconds, "1");  // every heart tick reaches 0 and runs a click cycle
    form.setText(names::pickedHandleBox, handleText(room));
    form.setText(names::pickedXBox, "40");
    form.setText(names::pickedYBox, "30");
    testkit::placeCursor((roomRect.left + roomRect.right) / 2, (roomRect.top + roomRect.bottom) / 2);

    std::printf("%ld cycles, a sample every %ld; GDI objects counted by %s\n", cycles, interval,
                (gdiObjects(gdiHow), gdiHow));
    std::printf("%-7s %9s %8s %8s %6s %6s %11s %11s %9s\n", "sample", "cycle", "handles", "windows", "gdi", "user",
                "private MiB", "working MiB", "seconds");
    const auto start = Clock::now();
    std::vector<Sample> samples{takeSample(0, start)};
    printSample("start", samples.back());
    for (long cycle = 1; cycle <= cycles; ++cycle) {
        grab.onStartClicked();
        grab.onStopClicked();
        heart.onStartClicked();
        heart.onStopClicked();
        for (bool background : {true, false}) {
            setMode(form, background);
            clicker.onStartClicking();
            clicker.onStopClicking();
        }
        grab.onTick();
        heart.onTick();
        clicker.onBackgroundTick();
        clicker.onForegroundTick();
        processPendingEvents();
        if (cycle % interval == 0 || cycle == cycles) {
            samples.push_back(takeSample(cycle, start));
            printSample("", samples.back());
        }
    }

    // The first interval warms up (the list's rows, the system's caches), so
    // growth is counted from the sample after it.
    const Sample& first = samples.size() > 2 ? samples[1] : samples.front();
    const Sample& last = samples.back();
    const double per10k = 10000.0 / static_cast<double>(std::max(1L, last.cycle - first.cycle));
    std::printf("\nfirst (after warm-up) and last:\n");
    printSample("first", first);
    printSample("last", last);
    std::printf("growth per 10,000 cycles: handles %+.1f, windows %+.1f, GDI %+.1f, USER %+.1f, private %+.3f MiB, "
                "working set %+.3f MiB\n",
                (last.handles - first.handles) * per10k, (last.windows - first.windows) * per10k,
                (last.gdi - first.gdi) * per10k,
                (static_cast<double>(last.userObjects) - static_cast<double>(first.userObjects)) * per10k,
                (last.privateMiB - first.privateMiB) * per10k, (last.workingSetMiB - first.workingSetMiB) * per10k);
    int named = 0;
    for (ULONG_PTR value : last.handleValues) {
        if (std::find(first.handleValues.begin(), first.handleValues.end(), value) != first.handleValues.end()) continue;
        if (named++ == 0) std::printf("handles held at the end that were not there at first:");
        std::printf(" %#llx (%s)", static_cast<unsigned long long>(value), handleKind(value).c_str());
    }
    if (named) std::printf("\n");
    std::printf("%.2f ms a cycle; 100,000 cycles would take %.0f s\n", 1000.0 * last.seconds / cycles,
                100000.0 * last.seconds / cycles);
    std::printf("clicks the first room received (its record holds at most 65536 messages): %zu\n",
                qt.messages(room).size());
    return 0;
}
