#include "download/download_task.h"

#include <algorithm>
#include <cstdio>

#include "toolkit/wide_text.h"

namespace corvalen {

namespace {

int clampConnections(int n) { return std::clamp(n, 1, kMostConnections); }

std::int64_t clampChunk(std::int64_t n) { return n <= 0 || n > kReceiveBufferSize ? kReceiveBufferSize : n; }

std::string refererFor(const DownloadTask& task) {
    if (task.referer) return *task.referer;
    return std::string(defaultReferer(task.url));
}

// "host" or "host:port"; WinHTTP wants the port spelled out.
std::wstring proxyName(const std::string& proxy) {
    std::string name = proxy;
    std::size_t bracket = name.rfind(']');
    std::size_t colon = name.rfind(':');
    if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket)) name += ":80";
    return widen(name);
}

WinHttpHandle openSession(const DownloadTask& task) {
    if (task.httpProxy && !task.httpProxy->empty()) {
        std::wstring proxy = proxyName(*task.httpProxy);
        return WinHttpHandle(::WinHttpOpen(L"Corvalen", WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.c_str(),
                                           WINHTTP_NO_PROXY_BYPASS, 0));
    }
    return WinHttpHandle(
        ::WinHttpOpen(L"Corvalen", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
}

std::string timeText() {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", now.wHour, now.wMinute, now.wSecond);
    return text;
}

}  // namespace

Task::Task(std::shared_ptr<EngineCore> engineCore, std::uint32_t taskHandle, const DownloadTask& task)
    : engine(std::move(engineCore)),
      handle(taskHandle),
      url(task.url),
      localPath(task.localPath),
      connections(clampConnections(task.connections)),
      speedLimit(std::max<std::int64_t>(task.speedLimit, 0)),
      connectTimeout(task.connectTimeout),
      sendTimeout(task.sendTimeout),
      receiveTimeout(task.receiveTimeout),
      stopWait(std::max(task.stopWait, 0)),
      maxLength(std::max<std::int64_t>(task.maxLength, 0)),
      receiveChunk(clampChunk(task.receiveChunk)),
      referer(refererFor(task)),
      eventCallback(task.eventCallback),
      messageCallback(task.messageCallback),
      session(openSession(task)) {
    layout.currentUrl = url;
}

Task::~Task() {
    // Only reached once the task's thread has joined its connections, or
    // when the task never started.
    for (auto& t : connectionThreads_)
        if (t.joinable()) t.detach();
}

std::int64_t Task::bestRate() const noexcept {
    std::int64_t best = 0;
    for (const auto& r : rates) best = std::max(best, r.load(std::memory_order_relaxed));
    return best;
}

void Task::stop() noexcept {
    {
        std::lock_guard<std::mutex> files(fileMutex_);
        std::lock_guard<std::mutex> guard(stopMutex_);
        stopping = true;
    }
    stopSignal_.notify_all();
    // A writer that counted itself in before `stopping` was set may still be
    // in WriteFile; one that counts itself in later sees `stopping` and writes nothing.
    while (writers_ > 0) std::this_thread::yield();
}

bool Task::sleepUnlessStopping(int ms) {
    std::unique_lock<std::mutex> guard(stopMutex_);
    stopSignal_.wait_for(guard, std::chrono::milliseconds(std::max(ms, 0)), [this] { return stopping.load(); });
    return stopping;
}

void Task::post(DownloadEvent code, std::int64_t source, std::int64_t value, std::int64_t extra) {
    if (!eventCallback) return;
    bool wasEmpty;
    {
        std::lock_guard<std::mutex> guard(queueMutex_);
        if (closed_) return;
        wasEmpty = queue_.empty();
        Queued item;
        item.code = code;
        item.source = source;
        item.value = value;
        item.extra = extra;
        queue_.push_back(std::move(item));
    }
    if (wasEmpty) wake_.notify_one();
}

void Task::message(std::int64_t connection, int level, std::string text) {
    if (!messageCallback) return;
    bool wasEmpty;
    {
        std::lock_guard<std::mutex> guard(queueMutex_);
        if (closed_) return;
        wasEmpty = queue_.empty();
        Queued item;
        item.kind = Queued::Kind::Message;
        item.source = connection;
        item.level = level;
        item.time = timeText();
        item.text = std::move(text);
        queue_.push_back(std::move(item));
    }
    if (wasEmpty) wake_.notify_one();
}

std::int32_t Task::ask(DownloadEvent code, std::int64_t source, std::int64_t value) {
    if (!eventCallback) return 0;
    std::lock_guard<std::mutex> one(callbackMutex_);
    {
        std::lock_guard<std::mutex> guard(queueMutex_);
        if (closed_ || stopping) return kGiveUp;
    }
    try {
        return eventCallback(code, source, value, 0, handle);
    } catch (...) {
        return kGiveUp;
    }
}

bool Task::startConnection(int number) {
    std::lock_guard<std::mutex> guard(queueMutex_);
    if (closed_ || endRequested_) return false;
    try {
        connectionThreads_.emplace_back([self = shared_from_this(), number] {
            runConnection(*self, number);
            self->connectionFinished();
        });
    } catch (...) {
        return false;
    }
    ++liveConnections;
    return true;
}

void Task::connectionFinished() noexcept {
    {
        std::lock_guard<std::mutex> guard(queueMutex_);
        --liveConnections;
    }
    wake_.notify_one();
}

Task::FileOpening Task::createFile(const std::string& path, std::int64_t length) noexcept {
    std::lock_guard<std::mutex> guard(fileMutex_);
    if (stopping || fileClosed_) return FileOpening::Stopping;
    // Shared for deleting: whoever asked for the file may remove it while a
    // stopped task's connections are still being let go.
    KernelHandle file(::CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return FileOpening::Failed;
    // The file gets its whole length at once: each part is then written where
    // it belongs, whatever order the parts arrive in.
    LARGE_INTEGER end;
    end.QuadPart = length;
    if (!::SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN) || !::SetEndOfFile(file.get()))
        return FileOpening::Failed;
    file_ = std::move(file);
    return FileOpening::Created;
}

bool Task::writeAt(int connection, std::int64_t position, const char* bytes, std::int64_t count) noexcept {
    ++writers_;
    if (stopping) {
        --writers_;
        return false;
    }
    bool ok = !fileClosed_ && file_;
    while (ok && count > 0) {
        // A position in the OVERLAPPED makes each write land where it belongs,
        // so the connections share one handle without a shared file pointer.
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(position & 0xFFFFFFFF);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        DWORD written = 0;
        DWORD size = static_cast<DWORD>(std::min<std::int64_t>(count, 1 << 30));
        ok = ::WriteFile(file_.get(), bytes, size, &written, &at) && written > 0;
        position += written;
        bytes += written;
        count -= written;
        if (written > 0) {
            done.fetch_add(written, std::memory_order_relaxed);
            speedCount.fetch_add(written, std::memory_order_relaxed);
            engine->totalCount.fetch_add(written, std::memory_order_relaxed);
            if (eventCallback) unreported_[static_cast<std::size_t>(connection)].fetch_add(written);
        }
    }
    --writers_;
    if (!ok) {
        std::lock_guard<std::mutex> layoutGuard(lock);
        layout.writeFailed = true;
    }
    return ok;
}

void Task::closeFile() noexcept {
    {
        std::lock_guard<std::mutex> guard(fileMutex_);
        fileClosed_ = true;
    }
    while (writers_ > 0) std::this_thread::yield();
    file_.reset();
}

void Task::attach(Download* owner) noexcept {
    std::lock_guard<std::mutex> guard(ownerMutex_);
    owner_ = owner;
}

void Task::detach(Download* owner) noexcept {
    std::lock_guard<std::mutex> guard(ownerMutex_);
    if (owner_ == owner) owner_ = nullptr;
}

void Task::requestEnd() noexcept {
    stop();
    {
        std::lock_guard<std::mutex> guard(queueMutex_);
        endRequested_ = true;
    }
    wake_.notify_one();
}

void Task::deliver(const Queued& item) noexcept {
    std::lock_guard<std::mutex> one(callbackMutex_);
    try {
        if (item.kind == Queued::Kind::Message) {
            if (messageCallback) messageCallback(item.source, item.time, item.text, item.level, handle);
        } else if (eventCallback) {
            eventCallback(item.code, item.source, item.value, static_cast<std::intptr_t>(item.extra), handle);
        }
    } catch (...) {
        // The receiver's failure is its own; the task goes on.
    }
}

std::int64_t Task::endValue() noexcept {
    std::lock_guard<std::mutex> guard(lock);
    if (!layout.created) return 0;
    std::int64_t received = done.load();
    bool complete = parts.complete() && !layout.writeFailed && received == layout.length;
    return complete ? layout.length : std::min(received, layout.length - 1);
}

void Task::deliverBytes(int connection) noexcept {
    if (connection < 1 || connection > kMostConnections) return;
    std::int64_t bytes = unreported_[static_cast<std::size_t>(connection)].exchange(0);
    if (bytes == 0) return;
    Queued item;
    item.code = DownloadEvent::BytesReceived;
    item.source = connection;
    item.value = bytes;
    deliver(item);
}

void Task::deliverAllBytes() noexcept {
    for (int n = 1; n <= kMostConnections; ++n) deliverBytes(n);
}

namespace {
bool isConnectionEvent(DownloadEvent code) {
    return code != DownloadEvent::LengthKnown && code != DownloadEvent::TaskEnded &&
           code != DownloadEvent::FileExists && code != DownloadEvent::FtpStartQuery;
}
}  // namespace

void Task::run() noexcept {
    startConnection(1);
    for (;;) {
        std::unique_lock<std::mutex> guard(queueMutex_);
        // Received bytes are handed on at least every 50 ms, and always before
        // the next event of their connection.
        wake_.wait_for(guard, std::chrono::milliseconds(50),
                       [this] { return !queue_.empty() || liveConnections == 0 || endRequested_; });
        if (!queue_.empty()) {
            Queued item = std::move(queue_.front());
            queue_.pop_front();
            guard.unlock();
            if (item.kind == Queued::Kind::Event && isConnectionEvent(item.code))
                deliverBytes(static_cast<int>(item.source));
            deliver(item);
            continue;
        }
        if (liveConnections == 0 || endRequested_) {
            closed_ = true;
            break;
        }
        guard.unlock();
        deliverAllBytes();
    }
    // The file is closed before TaskEnded: its receiver may check and start
    // the program, which Windows refuses while we still hold it open for writing.
    closeFile();
    deliverAllBytes();
    std::int64_t value = endValue();
    if (eventCallback) {
        Queued ended;
        ended.code = DownloadEvent::TaskEnded;
        ended.source = handle;
        ended.value = value;
        deliver(ended);
    }
    {
        std::lock_guard<std::mutex> guard(ownerMutex_);
        if (owner_) {
            std::lock_guard<std::mutex> ownerGuard(owner_->mutex_);
            if (owner_->task_.get() == this) {
                owner_->task_.reset();
                owner_->handle_ = 0;
            }
            owner_ = nullptr;
        }
    }
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> guard(queueMutex_);
        threads.swap(connectionThreads_);
    }
    for (auto& t : threads) t.join();
    finished_ = true;
}

}  // namespace corvalen
