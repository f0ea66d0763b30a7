/*
 * Gathers a task's events and messages from any thread into one queue, which run() empties on a
 * single thread. Received bytes bypass the queue: they add up in one atomic counter per connection
 * and are handed on by the delivering thread. ask() skips the queue too and calls the receiver
 * directly, with inCallback_ keeping the two paths apart. mutex_ guards the queue and the flags
 * but is released before a receiver is called. The closing order is finish(), the return of run(),
 * then deliverEnd().
 */
#include "download/download_event_pump.h"

#include <windows.h>

#include <chrono>
#include <cstdio>

namespace corvalen {

namespace {

std::string timeText() {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", now.wHour, now.wMinute, now.wSecond);
    return text;
}

// For the other codes the source is a task handle or a length; used as an index, a handle of 3
// would hand on connection 3's bytes.
bool isConnectionEvent(DownloadEvent code) {
    return code != DownloadEvent::LengthKnown && code != DownloadEvent::TaskEnded &&
           code != DownloadEvent::FileExists && code != DownloadEvent::FtpStartQuery;
}

}  // namespace

EventPump::EventPump(DownloadEventCallback events, DownloadMessageCallback messages, std::uint32_t task)
    : events_(std::move(events)), messages_(std::move(messages)), task_(task) {}

void EventPump::enqueue(Queued item) {
    bool wasEmpty;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Tested under the lock in which run() sets it, so an item is either delivered or dropped,
        // never left behind in the queue.
        if (closed_) return;
        wasEmpty = queue_.empty();
        queue_.push_back(std::move(item));
    }
    // run() looks at the queue before it waits, so only the step from empty to filled needs a
    // wake.
    if (wasEmpty) queued_.notify_one();
}

void EventPump::post(DownloadEvent code, std::int64_t source, std::int64_t value, std::int64_t extra) {
    if (!events_) return;
    Queued item;
    item.code = code;
    item.source = source;
    item.value = value;
    item.extra = extra;
    enqueue(std::move(item));
}

void EventPump::message(std::int64_t connection, MessageLevel level, std::string text) {
    if (!messages_) return;
    Queued item;
    item.kind = Queued::Kind::Message;
    item.source = connection;
    item.level = level;
    // Taken when queued, so a slow receiver does not shift the time shown.
    item.time = timeText();
    item.text = std::move(text);
    enqueue(std::move(item));
}

// The caller holds mutex_ through `guard` and must call leaveCallback() afterwards.
void EventPump::enterCallback(std::unique_lock<std::mutex>& guard) {
    callbackFree_.wait(guard, [this] { return !inCallback_; });
    inCallback_ = true;
}

void EventPump::leaveCallback() noexcept {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        inCallback_ = false;
    }
    callbackFree_.notify_one();
}

// Must not be called from inside a callback: it would wait for that same callback to return.
std::int32_t EventPump::ask(DownloadEvent code, std::int64_t source, std::int64_t value, const StopSignal& stop) {
    if (!events_) return 0;
    {
        std::unique_lock<std::mutex> guard(mutex_);
        callbackFree_.wait(guard, [this] { return !inCallback_; });
        // Looked at after the wait, as the task may be stopped while another callback is still
        // running.
        if (closed_ || stop.raised()) return kGiveUp;
        inCallback_ = true;
    }
    std::int32_t answer;
    try {
        answer = events_(code, source, value, 0, task_);
    } catch (...) {
        answer = kGiveUp;
    }
    leaveCallback();
    return answer;
}

void EventPump::deliver(const Queued& item) noexcept {
    {
        std::unique_lock<std::mutex> guard(mutex_);
        enterCallback(guard);
    }
    try {
        if (item.kind == Queued::Kind::Message) {
            if (messages_) messages_(item.source, item.time, item.text, static_cast<std::int32_t>(item.level), task_);
        } else if (events_) {
            events_(item.code, item.source, item.value, static_cast<std::intptr_t>(item.extra), task_);
        }
    } catch (...) {
        // The receiver's failure is its own; the task goes on.
    }
    leaveCallback();
}

void EventPump::countBytes(int connection, std::int64_t bytes) noexcept {
    if (events_ && connection >= 1 && connection <= kMostConnections)
        unreported_[static_cast<std::size_t>(connection)].fetch_add(bytes);
}

void EventPump::deliverBytes(int connection) noexcept {
    if (connection < 1 || connection > kMostConnections) return;
    // Read and reset in one step: bytes added meanwhile count for the next event and are not lost.
    std::int64_t bytes = unreported_[static_cast<std::size_t>(connection)].exchange(0);
    if (bytes == 0) return;
    Queued item;
    item.code = DownloadEvent::BytesReceived;
    item.source = connection;
    item.value = bytes;
    deliver(item);
}

void EventPump::deliverAllBytes() noexcept {
    for (int n = 1; n <= kMostConnections; ++n) deliverBytes(n);
}

void EventPump::finish() noexcept {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Set under the lock, so it cannot slip in between run()'s test and its wait.
        finishing_ = true;
    }
    queued_.notify_one();
}

void EventPump::run() noexcept {
    for (;;) {
        std::unique_lock<std::mutex> guard(mutex_);
        queued_.wait_for(guard, std::chrono::milliseconds(50), [this] { return !queue_.empty() || finishing_; });
        if (!queue_.empty()) {
            Queued item = std::move(queue_.front());
            queue_.pop_front();
            guard.unlock();
            // The connection's bytes go first, so that its reported position does not run ahead of
            // the counts.
            if (item.kind == Queued::Kind::Event && isConnectionEvent(item.code))
                deliverBytes(static_cast<int>(item.source));
            deliver(item);
            continue;
        }
        // Reached only with an empty queue, so finish() cuts nothing off.
        if (finishing_) {
            closed_ = true;
            return;
        }
        guard.unlock();
        deliverAllBytes();
    }
}

void EventPump::deliverEnd(std::int64_t value) noexcept {
    // deliver() does not look at closed_, so these still go out after run() has closed the queue.
    deliverAllBytes();
    if (!events_) return;
    Queued ended;
    ended.code = DownloadEvent::TaskEnded;
    ended.source = task_;
    ended.value = value;
    deliver(ended);
}

}  // namespace corvalen
