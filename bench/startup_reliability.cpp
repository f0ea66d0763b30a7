// How reliably, and how fast, the test build's main window appears, against
// a plain Win32 window program started the same way, one after the other so
// that both meet the same load (bench/startup_reliability_bench.sh keeps both
// cores busy). The update host refuses the connection.
//   startup_reliability.exe STARTS TEST_BUILD PLAIN_WINDOW [TRACE_FOLDER]
// A start whose window is not seen within 30 s is a miss; the program's
// threads' stacks then go to the log before it is ended. With TRACE_FOLDER,
// each start of the test build writes its trace to start-N.txt there.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "testkit/testkit.h"

using namespace testkit;

namespace {
constexpr auto kPatience = 30s;

struct Figures {
    std::vector<double> ms;      // of the starts whose window came
    std::vector<double> mib;     // working set when the window came, where Wine told it
    int misses = 0;
};

// Milliseconds from the start to the visible window titled `title`; -1 when it never came.
double timeToWindow(Program& program, const Clock::time_point& started, std::wstring_view title, double& mib) {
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
        mib = static_cast<double>(counters.WorkingSetSize) / (1024.0 * 1024.0);
    return ms;
}

void record(Figures& figures, double ms, double mib) {
    if (ms < 0) {
        ++figures.misses;
        return;
    }
    figures.ms.push_back(ms);
    // Wine does not always tell another process's working set.
    if (mib > 0) figures.mib.push_back(mib);
}

double at(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(std::lround(fraction * static_cast<double>(values.size() - 1)));
    return values[std::min(index, values.size() - 1)];
}

void report(const char* name, const Figures& f) {
    std::printf("%-14s %6d %6d %9.0f %9.0f %9.0f %9.1f (of %d)\n", name, static_cast<int>(f.ms.size()) + f.misses,
                f.misses, at(f.ms, 0.5), at(f.ms, 0.95), at(f.ms, 1.0), at(f.mib, 0.5), static_cast<int>(f.mib.size()));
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
        std::fprintf(stderr, "usage: startup_reliability STARTS TEST_BUILD PLAIN_WINDOW [TRACE_FOLDER]\n");
        return 2;
    }
    const int starts = std::atoi(argv[1]);
    const std::string testBuild = argv[2];
    const std::string plainWindow = argv[3];
    const std::string traceFolder = argc > 4 ? argv[4] : "";

    Figures plain, corvalen;
    const auto startPlain = [&] {
        double mib = 0;
        const auto started = Clock::now();
        Program program = Program::start(plainWindow);
        record(plain, timeToWindow(program, started, L"PlainWindow", mib), mib);
    };
    const auto startTestBuildOnce = [&](int i) {
        double mib = 0;
        std::vector<std::wstring> env;
        if (!traceFolder.empty())
            env.push_back(L"CORVALEN_TRACE=" + widePath(traceFolder + "/start-" + std::to_string(i) + ".txt"));
        const auto started = Clock::now();
        Program program = startTestBuild({}, "", env, testBuild);
        record(corvalen, timeToWindow(program, started, L"CorvalenV1.0", mib), mib);
    };
    for (int i = 0; i < starts; ++i) {
        // Each goes first every other time: a program started just after
        // another was ended meets Wine still tidying up after that one.
        if (i % 2 == 0) {
            startPlain();
            startTestBuildOnce(i);
        } else {
            startTestBuildOnce(i);
            startPlain();
        }
        if ((i + 1) % 20 == 0) std::fprintf(stderr, "%d starts of each\n", i + 1);
    }
    std::printf("%-14s %6s %6s %9s %9s %9s %9s\n", "start to window", "starts", "misses", "median ms", "p95 ms",
                "slowest", "WS MiB");
    report("plain window", plain);
    report("test build", corvalen);
    reportStarts("plain window", plain);
    reportStarts("test build", corvalen);
    return 0;
}
