#pragma once
// One download task: its parameters, its file, the layout of its parts, its
// events and the threads of its connections, each a part of its own with its
// own lock; the task ties them together and runs on a thread of its own.
#include <windows.h>
#include <winhttp.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "download/download_connection_threads.h"
#include "download/download_engine.h"
#include "download/download_event_pump.h"
#include "download/download_part_layout.h"
#include "download/download_stop_signal.h"
#include "download/download_task_file.h"
#include "download/download_task_parameters.h"
#include "download/download_task_slot.h"
#include "toolkit/winhttp_handle.h"

namespace corvalen {

// What every task of one engine shares; it outlives the engine's tasks.
struct EngineCore {
    explicit EngineCore(EngineSettings s) : settings(s) {}
    const EngineSettings settings;
    std::atomic<std::int64_t> totalCount{0};
    std::atomic<std::uint32_t> lastHandle{0};
};

class Task : public std::enable_shared_from_this<Task> {
public:
    Task(std::shared_ptr<EngineCore> engine, std::uint32_t handle, const DownloadTask& task,
         std::weak_ptr<TaskSlot> slot);

    const std::shared_ptr<EngineCore> engine;
    const std::uint32_t handle;
    const TaskParameters parameters;
    // One WinHTTP session per task, so that its proxy is the task's own.
    const WinHttpHandle session;

    PartLayout& layout() noexcept { return layout_; }
    EventPump& events() noexcept { return events_; }

    // --- counts, added to on connection threads ---
    std::int64_t doneLength() const noexcept { return done_.load(); }
    // Bytes since the previous call.
    std::int64_t takeSpeedCount() noexcept { return speedCount_.exchange(0); }
    // Each connection's receiving rate over its last second or its last
    // request, bytes per second; kept after it ends as a mark of what the
    // server can give.
    void setRate(int connection, std::int64_t rate) noexcept;
    std::int64_t bestRate() const noexcept;
    int liveConnections() const noexcept { return threads_.running(); }

    // --- the file ---
    TaskFile::Opening createFile(const std::string& path, std::int64_t length) noexcept;
    // Writes bytes the connection has reserved in the layout and counts
    // them; false when the write failed or the task is stopping.
    bool writeAt(int connection, std::int64_t position, const char* bytes, std::int64_t count) noexcept;

    // --- connections ---
    bool startConnection(int number);
    bool stopping() const noexcept { return stop_.raised(); }
    // Waits up to `ms` or until the task is stopping; true when it is.
    bool sleepUnlessStopping(int ms) { return stop_.sleepUnlessRaised(ms); }
    // FileExists, asked on the calling thread.
    std::int32_t askFileExists(std::int64_t existingLength, std::int64_t total);

    // Marks the task and its connections as stopping; sleeping ones wake.
    // Returns once no write is under way and no file is being created, so
    // that from then on the task leaves the disk alone.
    void stop() noexcept;
    // destroyTask: stop, and end without waiting for stuck connections.
    void requestEnd() noexcept;

    // --- the task's own thread ---
    void run() noexcept;
    // The task whose thread (its own or one of its connections') this is;
    // null on any other thread.
    static const Task* ofThisThread() noexcept;
    bool finished() const noexcept { return finished_.load(); }

private:
    const std::weak_ptr<TaskSlot> slot_;
    StopSignal stop_;
    TaskFile file_;
    PartLayout layout_;
    EventPump events_;
    ConnectionThreads threads_;

    std::atomic<std::int64_t> done_{0};
    std::atomic<std::int64_t> speedCount_{0};
    std::array<std::atomic<std::int64_t>, kMostConnections + 1> rates_{};
    std::atomic<bool> finished_{false};
};

}  // namespace corvalen
