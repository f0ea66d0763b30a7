// Short-lived work started in a stream, beside long-lived threads that are
// created and joined, as the program does it: the short work on detached
// std::threads ("detach") or as one-off jobs on the system's thread pool
// ("pool"). Run by bench/thread_stress_bench.sh with both cores kept busy.
//   thread_stress.exe detach|pool SECONDS
// Prints one line: what was started, ids of live threads met again, joins
// that failed, and how the run ended: "ok", "stall" (no worker moved for
// 10 s) or "crash" (a fault in any thread, with its code).
#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "toolkit/one_off_job.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kStarters = 2;   // threads that start short work in a stream
constexpr int kJoiners = 4;    // threads that create and join short threads
constexpr int kWatchers = 4;   // long-lived threads that look at their own id
constexpr auto kStallLimit = 10s;

bool pooled = false;
std::atomic<bool> stopping{false};

std::atomic<long long> shortStarted{0};
std::atomic<long long> shortNotStarted{0};
std::atomic<long long> joinedThreads{0};
std::atomic<long long> idsReused{0};
std::atomic<long long> joinsFailed{0};
// Each worker adds to its own counter as it goes; the main thread calls it a
// stall when none of them moved for kStallLimit.
std::array<std::atomic<long long>, kStarters + kJoiners + kWatchers> progress{};
std::atomic<int> workersDone{0};
constexpr int kMostOutstanding = 64;
std::atomic<int> outstanding{0};

// The ids of the long-lived threads now alive: a thread created meanwhile
// that gets one of them was given a live thread's record.
std::mutex liveMutex;
std::vector<std::thread::id> liveIds;

void addLive(std::thread::id id) {
    std::lock_guard lock(liveMutex);
    liveIds.push_back(id);
}
void removeLive(std::thread::id id) {
    std::lock_guard lock(liveMutex);
    liveIds.erase(std::find(liveIds.begin(), liveIds.end(), id));
}
bool isLive(std::thread::id id) {
    std::lock_guard lock(liveMutex);
    return std::find(liveIds.begin(), liveIds.end(), id) != liveIds.end();
}

void printLine(const char* result) {
    std::printf("mode=%-6s started=%lld not_started=%lld joined=%lld ids_reused=%lld joins_failed=%lld result=%s\n",
                pooled ? "pool" : "detach", shortStarted.load(), shortNotStarted.load(), joinedThreads.load(),
                idsReused.load(), joinsFailed.load(), result);
    std::fflush(stdout);
}

LONG WINAPI onCrash(EXCEPTION_POINTERS* info) {
    char result[96];
    std::snprintf(result, sizeof result, "crash(0x%08lx at %p)",
                  static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode),
                  info->ExceptionRecord->ExceptionAddress);
    printLine(result);
    ::TerminateProcess(::GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

// Work that is over within microseconds, so that it has often ended before
// its creator lets go of it: the moment the thread library mishandles.
void startShortWork() {
    // At most this many under way, so that the pool's queue cannot grow
    // without end; the same cap holds the detached threads.
    if (outstanding.load() >= kMostOutstanding) {
        std::this_thread::yield();
        return;
    }
    ++outstanding;
    try {
        if (pooled) {
            if (!corvalen::runOneOffJob([] { --outstanding; })) {
                --outstanding;
                ++shortNotStarted;
                return;
            }
        } else {
            std::thread([] { --outstanding; }).detach();
        }
        ++shortStarted;
    } catch (const std::system_error&) {
        --outstanding;
        ++shortNotStarted;
    }
}

void starter(int slot) {
    while (!stopping) {
        startShortWork();
        ++progress[static_cast<std::size_t>(slot)];
    }
    ++workersDone;
}

// Creates and joins short threads, as the engine does with its own, and
// checks that none of them was given a live long-lived thread's id.
void joiner(int slot) {
    while (!stopping) {
        std::thread t;
        try {
            t = std::thread([] {});
        } catch (const std::system_error&) {
            ++shortNotStarted;
        }
        if (t.joinable()) {
            if (isLive(t.get_id())) ++idsReused;
            try {
                t.join();
                ++joinedThreads;
            } catch (const std::system_error&) {
                ++joinsFailed;
                t.detach();
            }
        }
        ++progress[static_cast<std::size_t>(slot)];
    }
    ++workersDone;
}

// A long-lived thread: its id must stay its own while it lives, and the
// second long-lived thread it starts must be joinable.
void watcher(int slot) {
    const std::thread::id own = std::this_thread::get_id();
    addLive(own);
    while (!stopping) {
        std::atomic<bool> partnerDone{false};
        std::thread partner;
        try {
            partner = std::thread([&partnerDone] {
                const std::thread::id partnerId = std::this_thread::get_id();
                addLive(partnerId);
                for (int i = 0; i < 20 && !stopping; ++i) std::this_thread::sleep_for(1ms);
                if (std::this_thread::get_id() != partnerId) ++idsReused;
                removeLive(partnerId);
                partnerDone = true;
            });
            if (partner.get_id() == own) ++idsReused;
            partner.join();
            ++joinedThreads;
        } catch (const std::system_error&) {
            if (partner.joinable()) {
                // The join failed: the partner is let go once it is over.
                ++joinsFailed;
                while (!partnerDone) std::this_thread::sleep_for(1ms);
                partner.detach();
            }
        }
        if (std::this_thread::get_id() != own) ++idsReused;
        ++progress[static_cast<std::size_t>(slot)];
    }
    removeLive(own);
    ++workersDone;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || (std::strcmp(argv[1], "detach") != 0 && std::strcmp(argv[1], "pool") != 0)) {
        std::fprintf(stderr, "usage: thread_stress detach|pool SECONDS\n");
        return 2;
    }
    pooled = std::strcmp(argv[1], "pool") == 0;
    const auto duration = std::chrono::seconds(std::atoi(argv[2]));
    // A fault ends the run with its line, not in a debugger's dialog.
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    ::SetUnhandledExceptionFilter(onCrash);

    std::vector<std::thread> workers;
    workers.reserve(progress.size());
    int slot = 0;
    for (int i = 0; i < kStarters; ++i) workers.emplace_back(starter, slot++);
    for (int i = 0; i < kJoiners; ++i) workers.emplace_back(joiner, slot++);
    for (int i = 0; i < kWatchers; ++i) workers.emplace_back(watcher, slot++);

    const auto end = Clock::now() + duration;
    std::array<long long, progress.size()> seen{};
    auto lastMove = Clock::now();
    while (Clock::now() < end) {
        std::this_thread::sleep_for(200ms);
        bool moved = false;
        for (std::size_t i = 0; i < progress.size(); ++i) {
            const long long now = progress[i].load();
            if (now != seen[i]) moved = true;
            seen[i] = now;
        }
        if (moved) lastMove = Clock::now();
        if (Clock::now() - lastMove > kStallLimit) {
            // The stalled threads hold the library's lock: nothing can be joined.
            printLine("stall");
            ::TerminateProcess(::GetCurrentProcess(), 4);
        }
    }
    stopping = true;
    // Each worker ends within a partner's life; one that does not is stalled.
    const auto joinBy = Clock::now() + kStallLimit;
    while (workersDone.load() < static_cast<int>(workers.size())) {
        if (Clock::now() > joinBy) {
            printLine("stall");
            ::TerminateProcess(::GetCurrentProcess(), 4);
        }
        std::this_thread::sleep_for(20ms);
    }
    for (auto& w : workers) w.join();
    printLine("ok");
    return 0;
}
