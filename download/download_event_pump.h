#pragma once
// A task's events and messages, handed to their receivers one at a time on
// the task's own thread, in the order they were queued. FileExists is asked
// at once on the asking thread, but never beside another callback.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "download/download_engine.h"
#include "download/download_stop_signal.h"
#include "download/download_task_parameters.h"

namespace corvalen {

class EventPump {
public:
    EventPump(DownloadEventCallback events, DownloadMessageCallback messages, std::uint32_t task);

    // Queued for the task's thread; nothing is queued once the pump has closed.
    // BytesReceived is not queued: see countBytes.
    void post(DownloadEvent code, std::int64_t source, std::int64_t value, std::int64_t extra = 0);
    void message(std::int64_t connection, MessageLevel level, std::string text);
    // Asked at once on the calling thread; kGiveUp once the pump has closed,
    // the task is stopping or the receiver threw, 0 without a receiver.
    std::int32_t ask(DownloadEvent code, std::int64_t source, std::int64_t value, const StopSignal& stop);

    // Bytes a connection has written. At full speed an event per receive would
    // cost more than the receive, so they are handed on together, at least
    // every 50 ms and always before the connection's next event.
    void countBytes(int connection, std::int64_t bytes) noexcept;

    // On the task's thread: delivers until finish() has been called and the
    // queue is empty, then closes.
    void run() noexcept;
    // run() returns once what is queued has been delivered.
    void finish() noexcept;
    // After run(): the bytes not yet handed on, then TaskEnded with `value`.
    void deliverEnd(std::int64_t value) noexcept;

private:
    struct Queued {
        enum class Kind { Event, Message } kind = Kind::Event;
        DownloadEvent code{};
        std::int64_t source = 0, value = 0, extra = 0;
        MessageLevel level = MessageLevel::Info;
        std::string time, text;
    };
    void enqueue(Queued item);
    void deliver(const Queued& item) noexcept;
    void deliverBytes(int connection) noexcept;
    void deliverAllBytes() noexcept;
    // One callback at a time, whichever thread it runs on.
    void enterCallback(std::unique_lock<std::mutex>& guard);
    void leaveCallback() noexcept;

    const DownloadEventCallback events_;
    const DownloadMessageCallback messages_;
    const std::uint32_t task_;

    std::mutex mutex_;
    std::condition_variable queued_;        // something to deliver, or finish()
    std::condition_variable callbackFree_;  // a callback has returned
    std::deque<Queued> queue_;
    bool finishing_ = false;
    bool closed_ = false;
    bool inCallback_ = false;

    std::array<std::atomic<std::int64_t>, kMostConnections + 1> unreported_{};
};

}  // namespace corvalen
