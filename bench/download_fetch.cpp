// One timed download for bench/download_bench.sh, under Wine:
//   download_fetch engine URL LOCAL_PATH CONNECTIONS   our engine
//   download_fetch bare   URL LOCAL_PATH CONNECTIONS   plain WinHTTP range requests,
//                                                      one thread each: the platform's ceiling
// Prints one line: seconds, MB/s, CPU seconds of this process, peak working set.
// With FETCH_TRACE set, the engine's events go to stderr with their times.
#include <windows.h>
#include <psapi.h>
#include <winhttp.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "download/download_address_rule.h"
#include "download/download_engine.h"
#include "toolkit/wide_text.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace corvalen;

// What either engine reports back. The defaults double as the failure answer: an early `return {}`
// gives zero time, zero length and not complete.
struct Result {
    double seconds = 0;
    std::int64_t length = 0;
    bool complete = false;
};

// Turns the engine's event-driven download into a blocking call: the callback records what it is
// told, and the promise wakes this function when the task ends.
Result runEngine(const std::string& url, const std::string& path, int connections) {
    DownloadEngine engine;
    Download download;
    std::promise<void> ended;
    // Stays -1 until the length is announced, so a download whose length never came cannot count
    // as complete.
    std::int64_t length = -1;
    std::int64_t endValue = 0;
    DownloadTask task;
    task.url = url;
    task.localPath = path;
    task.connections = connections;
    static bool trace = std::getenv("FETCH_TRACE") != nullptr;
    auto t0 = Clock::now();
    task.eventCallback = [&](DownloadEvent code, std::int64_t source, std::int64_t value, std::intptr_t extra,
                             std::uint32_t) -> std::int32_t {
        if (trace && code != DownloadEvent::BytesReceived)
            std::fprintf(stderr, "%8.3f code=%d src=%lld value=%lld extra=%lld\n",
                         std::chrono::duration<double>(Clock::now() - t0).count(), static_cast<int>(code),
                         static_cast<long long>(source), static_cast<long long>(value), static_cast<long long>(extra));
        // A file left at the path by an earlier run is replaced, so repeated runs can use the same
        // path.
        if (code == DownloadEvent::FileExists) return kOverwrite;
        if (code == DownloadEvent::LengthKnown) length = value;
        // The end value is stored before the promise is set, since the waiting thread reads it
        // right after waking. A promise takes one value only: a second TaskEnded would make
        // set_value throw.
        if (code == DownloadEvent::TaskEnded) {
            endValue = value;
            ended.set_value();
        }
        return 0;
    };
    auto started = Clock::now();
    if (!engine.addTask(download, task)) return {};
    ended.get_future().wait();
    Result r;
    r.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    r.length = endValue;
    r.complete = length > 0 && endValue == length;
    return r;
}

// The least a multi-connection download over WinHTTP does: learn the length,
// then one thread per range reading into a 20480-byte buffer and writing at
// the range's position.
Result runBare(const std::string& url, const std::string& path, int connections) {
    auto address = readDownloadAddress(url);
    if (!address) return {};
    std::wstring host = widen(address->host);
    std::wstring target = widen(requestTarget(address->path));
    auto started = Clock::now();
    HINTERNET session = ::WinHttpOpen(L"bench", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
    // Shared by the length probe and the range threads. Both handles go back to the caller, who
    // closes them once the body is read.
    auto get = [&](const std::wstring& range, HINTERNET& connect, HINTERNET& request) {
        connect = ::WinHttpConnect(session, host.c_str(), address->port, 0);
        request = ::WinHttpOpenRequest(connect, L"GET", target.c_str(), nullptr, nullptr, nullptr, 0);
        std::wstring header = L"Range: bytes=" + range + L"\r\n";
        return ::WinHttpSendRequest(request, header.c_str(), static_cast<DWORD>(header.size()), nullptr, 0, 0, 0) &&
               ::WinHttpReceiveResponse(request, nullptr);
    };
    HINTERNET connect = nullptr, request = nullptr;
    // Asks for a single byte just to get the Content-Range header: from "bytes 0-0/1000" the
    // number after the slash, 1000, is the whole length. A missing header or a total of "*" gives
    // 0 and ends the run.
    if (!get(L"0-0", connect, request)) return {};
    wchar_t text[128] = {};
    DWORD size = sizeof text;
    ::WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_RANGE, nullptr, text, &size, nullptr);
    ::WinHttpCloseHandle(request);
    ::WinHttpCloseHandle(connect);
    const wchar_t* slash = wcschr(text, L'/');
    std::int64_t length = slash ? _wcstoi64(slash + 1, nullptr, 10) : 0;
    if (length <= 0) return {};

    HANDLE file = ::CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    LARGE_INTEGER end;
    // The file gets its full size first, so every thread writes inside it, whichever range moves
    // ahead.
    end.QuadPart = length;
    ::SetFilePointerEx(file, end, nullptr, FILE_BEGIN);
    ::SetEndOfFile(file);
    std::atomic<std::int64_t> total{0};
    std::vector<std::thread> threads;
    std::int64_t part = length / connections;
    for (int i = 0; i < connections; ++i) {
        std::int64_t first = part * i;
        // Range ends are inclusive, and the last range takes the division's remainder: 10 bytes
        // over 3 connections give 0-2, 3-5 and 6-9.
        std::int64_t last = i + 1 == connections ? length - 1 : first + part - 1;
        // The bounds are copied because they change with each pass of the loop; the rest is shared
        // by reference and must outlive the threads, which the join below ensures.
        threads.emplace_back([&, first, last] {
            HINTERNET c = nullptr, r = nullptr;
            // A refused range adds nothing to the total, so the run ends as incomplete.
            if (!get(std::to_wstring(first) + L"-" + std::to_wstring(last), c, r)) return;
            std::vector<char> buffer(20480);
            std::int64_t at = first;
            DWORD got = 0;
            while (::WinHttpReadData(r, buffer.data(), static_cast<DWORD>(buffer.size()), &got) && got > 0) {
                // Each write carries its own position, so the threads don't depend on the shared
                // file pointer. The offset is split into 32-bit halves: 5368709120 becomes high 1,
                // low 1073741824.
                OVERLAPPED where{};
                where.Offset = static_cast<DWORD>(at);
                where.OffsetHigh = static_cast<DWORD>(at >> 32);
                DWORD written = 0;
                ::WriteFile(file, buffer.data(), got, &written, &where);
                at += got;
                total += got;
            }
            ::WinHttpCloseHandle(r);
            ::WinHttpCloseHandle(c);
        });
    }
    // Joined before the file and session they use are closed and before the total is read.
    for (auto& t : threads) t.join();
    ::CloseHandle(file);
    ::WinHttpCloseHandle(session);
    Result r;
    r.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    r.length = total;
    r.complete = total == length;
    return r;
}

// Kernel plus user time of all threads since the process started, so it can exceed the elapsed
// seconds. FILETIME counts 100 ns units: 25,000,000 of them are 2.5 s.
double cpuSeconds() {
    FILETIME created, exited, kernel, user;
    ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto seconds = [](FILETIME t) {
        return static_cast<double>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
    };
    return seconds(kernel) + seconds(user);
}

// The peak covers the process's whole life, which is why one process times one download.
double peakMiB() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    ::K32GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters);
    return static_cast<double>(counters.PeakWorkingSetSize) / 1048576.0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: download_fetch engine|bare URL LOCAL_PATH CONNECTIONS\n");
        return 2;
    }
    std::string mode = argv[1];
    int connections = std::atoi(argv[4]);
    // Any mode other than "bare" runs the engine.
    Result r = mode == "bare" ? runBare(argv[2], argv[3], connections) : runEngine(argv[2], argv[3], connections);
    // The rate uses decimal megabytes, 50,000,000 bytes in 2 s being 25.0, while the peak is in
    // MiB. The test for zero seconds covers runs that gave up early.
    std::printf("seconds=%.3f mbps=%.1f cpu=%.2f peak_mib=%.1f complete=%d\n", r.seconds,
                r.seconds > 0 ? static_cast<double>(r.length) / r.seconds / 1e6 : 0.0, cpuSeconds(), peakMiB(), r.complete ? 1 : 0);
    return r.complete ? 0 : 1;
}
