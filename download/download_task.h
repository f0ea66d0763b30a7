#pragma once
// What the threads of one task share: the parameters copied by addTask, the
// counts, the parts of the file, the local file and the queue of events that
// the task's thread hands to eventCallback one at a time.
#include <windows.h>
#include <winhttp.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "download/download_address_rule.h"
#include "download/download_engine.h"
#include "download/download_parts_rule.h"
#include "toolkit/unique_handle.h"
#include "toolkit/winhttp_handle.h"

namespace corvalen {

// What every task of one engine shares; it outlives the engine's tasks.
struct EngineCore {
    explicit EngineCore(EngineSettings s) : settings(s) {}
    const EngineSettings settings;
    std::atomic<std::int64_t> totalCount{0};
    std::atomic<std::uint32_t> lastHandle{0};
};

// The engine's receive buffer; receiveChunk is capped by it.
constexpr std::int64_t kReceiveBufferSize = 20480;
// More connections than this only add threads, not speed.
constexpr int kMostConnections = 32;

class Task : public std::enable_shared_from_this<Task> {
public:
    Task(std::shared_ptr<EngineCore> engine, std::uint32_t handle, const DownloadTask& task);
    ~Task();

    // --- parameters, fixed by addTask ---
    const std::shared_ptr<EngineCore> engine;
    const std::uint32_t handle;
    const std::string url;
    const std::string localPath;
    const int connections;
    const std::int64_t speedLimit;
    const int connectTimeout, sendTimeout, receiveTimeout, stopWait;
    const std::int64_t maxLength;  // 0: no limit
    const std::int64_t receiveChunk;
    const std::string referer;
    const DownloadEventCallback eventCallback;
    const DownloadMessageCallback messageCallback;
    // One WinHTTP session per task, so that its proxy is the task's own.
    WinHttpHandle session;

    // --- counts, added to on connection threads ---
    std::atomic<std::int64_t> done{0};
    std::atomic<std::int64_t> speedCount{0};
    std::atomic<bool> stopping{false};
    std::atomic<int> liveConnections{0};
    // Each connection's receiving rate over its last second or its last
    // request, bytes per second; kept after it ends as a mark of what the
    // server can give.
    std::array<std::atomic<std::int64_t>, kMostConnections + 1> rates{};

    std::int64_t bestRate() const noexcept;
    // Marks the task and its connections as stopping; sleeping ones wake.
    // Returns once no write is under way and no file is being created, so
    // that from then on the task leaves the disk alone.
    void stop() noexcept;

    // --- events ---
    // Queued for the task's thread; nothing is queued once TaskEnded is on its way.
    // BytesReceived is not queued: see writeAt.
    void post(DownloadEvent code, std::int64_t source, std::int64_t value, std::int64_t extra = 0);
    void message(std::int64_t connection, int level, std::string text);
    // Asked at once on the calling thread (FileExists), never beside another
    // callback; without a callback the answer is 0.
    std::int32_t ask(DownloadEvent code, std::int64_t source, std::int64_t value);

    // --- connections ---
    bool startConnection(int number);
    // Waits up to `ms` or until the task is stopping; true when it is.
    bool sleepUnlessStopping(int ms);

    // --- the file and its parts, under the task's lock ---
    struct Layout {
        std::int64_t length = -1;   // -1 while unknown
        bool created = false;
        bool writeFailed = false;
        std::string pathUsed;
        std::string currentUrl;     // after the first redirects
        int running = 0;            // connections planned
    };
    std::mutex lock;
    Layout layout;
    PartTable parts;

    // Writes bytes the connection has reserved in `parts` and counts them;
    // false when the write failed or the task is stopping.
    bool writeAt(int connection, std::int64_t position, const char* bytes, std::int64_t count) noexcept;
    enum class FileOpening { Created, Stopping, Failed };
    // Creates the task's file at its full length, unless the task is stopping.
    FileOpening createFile(const std::string& path, std::int64_t length) noexcept;

    // --- the task's own thread ---
    void run() noexcept;
    // destroyTask: stop and end without waiting for stuck connections.
    void requestEnd() noexcept;
    void attach(Download* owner) noexcept;
    void detach(Download* owner) noexcept;
    bool finished() const noexcept { return finished_.load(); }

private:
    struct Queued {
        enum class Kind { Event, Message } kind = Kind::Event;
        DownloadEvent code{};
        std::int64_t source = 0, value = 0, extra = 0;
        int level = 0;
        std::string time, text;
    };
    void connectionFinished() noexcept;
    void deliver(const Queued& item) noexcept;
    void deliverBytes(int connection) noexcept;
    void deliverAllBytes() noexcept;
    std::int64_t endValue() noexcept;
    void closeFile() noexcept;

    std::mutex queueMutex_;
    std::condition_variable wake_;
    std::deque<Queued> queue_;
    bool endRequested_ = false;
    bool closed_ = false;
    std::vector<std::thread> connectionThreads_;

    std::mutex callbackMutex_;
    std::mutex stopMutex_;
    std::condition_variable stopSignal_;

    // Bytes received per connection and not yet handed to eventCallback. At
    // full speed a queued event per receive would cost more than the receive.
    std::array<std::atomic<std::int64_t>, kMostConnections + 1> unreported_{};

    // Writers count themselves in, so that closing and stopping wait for the
    // ones under way. The file is created under fileMutex_, and stopping and
    // closing take it too: a connection whose request was stuck past the stop
    // finds the task stopping and creates nothing.
    std::mutex fileMutex_;
    KernelHandle file_;
    std::atomic<int> writers_{0};
    std::atomic<bool> fileClosed_{false};

    std::mutex ownerMutex_;
    Download* owner_ = nullptr;

    std::atomic<bool> finished_{false};
};

// One connection of a task, on its own thread (download_connection.cpp).
void runConnection(Task& task, int number) noexcept;

}  // namespace corvalen
