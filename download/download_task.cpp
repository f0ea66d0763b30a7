#include "download/download_task.h"

#include <algorithm>

#include "download/download_connection.h"
#include "toolkit/wide_text.h"

namespace corvalen {

namespace {

// "host" or "host:port"; WinHTTP wants the port spelled out.
std::wstring proxyName(const std::string& proxy) {
    std::string name = proxy;
    std::size_t bracket = name.rfind(']');
    std::size_t colon = name.rfind(':');
    if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket)) name += ":80";
    return widen(name);
}

WinHttpHandle openSession(const TaskParameters& parameters) {
    if (parameters.httpProxy && !parameters.httpProxy->empty()) {
        std::wstring proxy = proxyName(*parameters.httpProxy);
        return WinHttpHandle(::WinHttpOpen(L"Corvalen", WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.c_str(),
                                           WINHTTP_NO_PROXY_BYPASS, 0));
    }
    return WinHttpHandle(
        ::WinHttpOpen(L"Corvalen", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
}

// Set at the entry of a task's thread and of each of its connections'.
thread_local const Task* taskOfThisThread = nullptr;

}  // namespace

const Task* Task::ofThisThread() noexcept { return taskOfThisThread; }

Task::Task(std::shared_ptr<EngineCore> engineCore, std::uint32_t taskHandle, const DownloadTask& task,
           std::weak_ptr<TaskSlot> slot)
    : engine(std::move(engineCore)),
      handle(taskHandle),
      parameters(task),
      session(openSession(parameters)),
      slot_(std::move(slot)),
      layout_(parameters.url),
      events_(task.eventCallback, task.messageCallback, taskHandle) {}

void Task::setRate(int connection, std::int64_t rate) noexcept {
    rates_[static_cast<std::size_t>(connection)].store(rate, std::memory_order_relaxed);
}

std::int64_t Task::bestRate() const noexcept {
    std::int64_t best = 0;
    for (const auto& r : rates_) best = std::max(best, r.load(std::memory_order_relaxed));
    return best;
}

TaskFile::Opening Task::createFile(const std::string& path, std::int64_t length) noexcept {
    return file_.create(path, length);
}

bool Task::writeAt(int connection, std::int64_t position, const char* bytes, std::int64_t count) noexcept {
    std::int64_t written = 0;
    bool ok = file_.writeAt(position, bytes, count, written);
    if (written > 0) {
        done_.fetch_add(written, std::memory_order_relaxed);
        speedCount_.fetch_add(written, std::memory_order_relaxed);
        engine->totalCount.fetch_add(written, std::memory_order_relaxed);
        events_.countBytes(connection, written);
    }
    return ok;
}

std::int32_t Task::askFileExists(std::int64_t existingLength, std::int64_t total) {
    return events_.ask(DownloadEvent::FileExists, existingLength, total, stop_);
}

bool Task::startConnection(int number) {
    return threads_.start(
        [self = shared_from_this(), number] {
            taskOfThisThread = self.get();
            runConnection(*self, number);
        },
                          [self = shared_from_this()](bool last) {
                              if (last) self->events_.finish();
                          });
}

void Task::stop() noexcept {
    stop_.raise();
    // A writer that got in before the stop may still be in WriteFile; shutting
    // waits for it, and one that comes later writes nothing.
    file_.shut();
}

void Task::requestEnd() noexcept {
    stop();
    threads_.close();
    events_.finish();
}

void Task::run() noexcept {
    taskOfThisThread = this;
    if (!startConnection(1)) events_.finish();
    events_.run();
    threads_.close();
    // The file is closed before TaskEnded: its receiver may check and start
    // the program, which Windows refuses while we still hold it open for writing.
    file_.close();
    events_.deliverEnd(layout_.endValue(done_.load(), file_.writeFailed()));
    if (std::shared_ptr<TaskSlot> slot = slot_.lock()) slot->emptyIf(this);
    threads_.joinAll();
    finished_ = true;
}

}  // namespace corvalen
