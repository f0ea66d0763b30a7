// How reliably, and how fast, the test build's main window appears, against
// a plain Win32 window program started the same way, one after the other so
// that both meet the same load (bench/startup_reliability_bench.sh keeps both
// cores busy). The update host refuses the connection.
//   startup_reliability.exe STARTS TEST_BUILD PLAIN_WINDOW [TRACE_FOLDER] [OTHER_BUILD]
// A start whose window is not seen within 30 s is a miss; the program's
// threads' stacks then go to the log before it is ended. With TRACE_FOLDER
// ("-" for none), each start of the test build writes its trace to
// start-N.txt there. OTHER_BUILD, another build of the test build (an older
// one, say), is started in turn with the two, so that both builds meet the
// same load in one run.
//
// Beside the time, each start's memory once its window is seen: the resident
// set (VmRSS) of the Wine process on the Linux side, read through Wine's
// drive Z:, and the working set that Wine reports.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cwctype>
#include <functional>
#include <string>
#include <vector>

#include "testkit/testkit.h"
#include "toolkit/unique_handle.h"
#include "toolkit/wide_text.h"

using namespace testkit;

namespace {
constexpr auto kPatience = 30s;

struct Figures {
    std::vector<double> ms;      // of the starts whose window came
    std::vector<double> mib;     // working set when the window came, where Wine told it
    std::vector<double> rssMib;  // VmRSS on the Linux side when the window came, where found
    int misses = 0;
};

struct Memory {
    double workingSetMib = 0;
    double rssMib = 0;
};

// The whole of a small file, such as one of /proc's; empty when unreadable.
std::string readSmallFile(const std::wstring& path) {
    corvalen::KernelHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                              OPEN_EXISTING, 0, nullptr));
    if (!file) return {};
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    return text;
}

// VmRSS in MiB of the Linux process that runs `exe` (the Windows path it
// was started by) in this Wine session, the one started last; 0 when none is
// found. Wine gives such a process the program's path as its command line;
// the Windows environment stays on the Windows side, but the session's prefix
// is in the Linux one.
double linuxResidentMib(const std::string& exe) {
    wchar_t prefix[MAX_PATH] = {};
    const DWORD n = ::GetEnvironmentVariableW(L"WINEPREFIX", prefix, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return 0;
    const std::string prefixEntry = "WINEPREFIX=" + corvalen::narrow(prefix) + '\0';
    const auto lower = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    const std::string wanted = lower(exe);
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW(L"Z:\\proc\\*", &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    double mib = 0;
    unsigned long long latest = 0;
    do {
        const std::wstring name = found.cFileName;
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](wchar_t c) { return std::iswdigit(c) != 0; }))
            continue;
        const std::wstring folder = L"Z:\\proc\\" + name;
        if (lower(readSmallFile(folder + L"\\cmdline")).rfind(wanted, 0) != 0) continue;
        if (readSmallFile(folder + L"\\environ").find(prefixEntry) == std::string::npos) continue;
        // The 22nd field of stat, after the parenthesised name: when it started.
        const std::string stat = readSmallFile(folder + L"\\stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::size_t at = close + 2;
        for (int field = 3; field < 22 && at != std::string::npos; ++field) at = stat.find(' ', at) + 1;
        const unsigned long long began = std::strtoull(stat.c_str() + at, nullptr, 10);
        if (began < latest) continue;
        const std::string status = readSmallFile(folder + L"\\status");
        const std::size_t rss = status.find("VmRSS:");
        if (rss == std::string::npos) continue;
        latest = began;
        mib = std::strtod(status.c_str() + rss + 6, nullptr) / 1024.0;  // kB
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return mib;
}

// Milliseconds from the start to the visible window titled `title`; -1 when it never came.
double timeToWindow(Program& program, const Clock::time_point& started, std::wstring_view title, Memory& memory,
                    const std::string& exe) {
    const bool shown = waitUntil(
        [&] {
            for (HWND h : topWindowsOf(program.id(), true))
                if (textOf(h) == title) return true;
            return false;
        },
        kPatience, 5ms);
    if (!shown) {
        dumpThreadStacks(program.id());
        return -1;
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (::GetProcessMemoryInfo(program.handle(), &counters, sizeof counters))
        memory.workingSetMib = static_cast<double>(counters.WorkingSetSize) / (1024.0 * 1024.0);
    memory.rssMib = linuxResidentMib(exe);
    return ms;
}

void record(Figures& figures, double ms, const Memory& memory) {
    if (ms < 0) {
        ++figures.misses;
        return;
    }
    figures.ms.push_back(ms);
    // Wine does not always tell another process's working set.
    if (memory.workingSetMib > 0) figures.mib.push_back(memory.workingSetMib);
    if (memory.rssMib > 0) figures.rssMib.push_back(memory.rssMib);
}

double at(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(std::lround(fraction * static_cast<double>(values.size() - 1)));
    return values[std::min(index, values.size() - 1)];
}

void report(const char* name, const Figures& f) {
    std::printf("%-14s %6d %6d %9.0f %9.0f %9.0f %9.1f %9.1f (of %d)\n", name, static_cast<int>(f.ms.size()) + f.misses,
                f.misses, at(f.ms, 0.5), at(f.ms, 0.95), at(f.ms, 1.0), at(f.mib, 0.5), at(f.rssMib, 0.5),
                static_cast<int>(f.rssMib.size()));
}

// This build against the plain window, as the benchmark's bounds put it.
void compare(const char* name, const Figures& f, const Figures& plain) {
    const double median = at(f.ms, 0.5), plainMedian = at(plain.ms, 0.5);
    const double rss = at(f.rssMib, 0.5), plainRss = at(plain.rssMib, 0.5);
    std::printf("%-14s median %.2f times the plain window's (bound 1.5), slowest %.1f s (bound 6), "
                "misses %d (bound 0), VmRSS %.2f times (bound 1.5)\n",
                name, plainMedian > 0 ? median / plainMedian : 0.0, at(f.ms, 1.0) / 1000.0, f.misses,
                plainRss > 0 ? rss / plainRss : 0.0);
}

// Every start's time, in the order of the starts, for bench/plot.py.
void reportStarts(const char* program, const Figures& f) {
    std::printf("@ {\"bench\": \"startup_reliability\", \"program\": \"%s\", \"misses\": %d, \"ms\": [", program,
                f.misses);
    for (std::size_t i = 0; i < f.ms.size(); ++i) std::printf("%s%.1f", i ? ", " : "", f.ms[i]);
    std::printf("]}\n");
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: startup_reliability STARTS TEST_BUILD PLAIN_WINDOW [TRACE_FOLDER|-] [OTHER_BUILD]\n");
        return 2;
    }
    const int starts = std::atoi(argv[1]);
    const std::string testBuild = argv[2];
    const std::string plainWindow = argv[3];
    const std::string traceFolder = argc > 4 && std::string(argv[4]) != "-" ? argv[4] : "";
    const std::string otherBuild = argc > 5 ? argv[5] : "";

    Figures plain, corvalen, other;
    const auto startPlain = [&] {
        Memory memory;
        const auto began = Clock::now();
        Program program = Program::start(plainWindow);
        record(plain, timeToWindow(program, began, L"PlainWindow", memory, plainWindow), memory);
    };
    const auto startTestBuildOnce = [&](int i, const std::string& exe, Figures& figures, const char* tag) {
        Memory memory;
        std::vector<std::wstring> env;
        if (!traceFolder.empty())
            env.push_back(L"CORVALEN_TRACE=" + widePath(traceFolder + "/start-" + tag + std::to_string(i) + ".txt"));
        const auto began = Clock::now();
        Program program = startTestBuild({}, "", env, exe);
        record(figures, timeToWindow(program, began, L"CorvalenV1.0", memory, exe), memory);
    };
    for (int i = 0; i < starts; ++i) {
        // Each goes first in turn: a program started just after another was
        // ended meets Wine still tidying up after that one.
        std::vector<std::function<void()>> order{startPlain, [&] { startTestBuildOnce(i, testBuild, corvalen, ""); }};
        if (!otherBuild.empty()) order.push_back([&] { startTestBuildOnce(i, otherBuild, other, "other-"); });
        std::rotate(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(i) % order.size()), order.end());
        for (const auto& start : order) start();
        if ((i + 1) % 20 == 0) std::fprintf(stderr, "%d starts of each\n", i + 1);
    }
    std::printf("%-14s %6s %6s %9s %9s %9s %9s %9s\n", "start to window", "starts", "misses", "median ms", "p95 ms",
                "slowest", "WS MiB", "RSS MiB");
    report("plain window", plain);
    report("test build", corvalen);
    if (!otherBuild.empty()) report("other build", other);
    compare("test build", corvalen, plain);
    if (!otherBuild.empty()) compare("other build", other, plain);
    reportStarts("plain window", plain);
    reportStarts("test build", corvalen);
    if (!otherBuild.empty()) reportStarts("other build", other);
    return 0;
}
