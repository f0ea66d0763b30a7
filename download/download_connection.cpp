// One connection of a download task: asks the server for its part of the
// file with a Range request, writes what arrives where it belongs, then takes
// on work that other connections have left, until no work is left.
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include "download/download_reply_rule.h"
#include "download/download_task.h"
#include "download/free_name_rule.h"
#include "toolkit/wide_text.h"

namespace corvalen {

namespace {

using Clock = std::chrono::steady_clock;

// A read that waited longer than this found the connection slow.
constexpr std::int64_t kSlowReadMs = 50;

enum class Outcome {
    PartDone,  // the part is written (or was handed to another connection)
    Retry,     // connect, send or receive failed: try again after the delay
    Crawl,     // far slower than the task's best connection: ask again at once
    Failed,    // the server's answer rules the connection out
    Stopped,
};

std::int64_t millisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string errorText(const char* what) { return std::string(what) + " failed, error " + std::to_string(::GetLastError()); }

std::optional<std::wstring> replyHeader(HINTERNET request, DWORD query) {
    DWORD size = 0;
    ::WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                          WINHTTP_NO_HEADER_INDEX);
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (!::WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                               WINHTTP_NO_HEADER_INDEX))
        return std::nullopt;
    value.resize(size / sizeof(wchar_t));
    return value;
}

bool pathTaken(const std::string& path) { return ::GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

std::int64_t existingLength(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

class Connection {
public:
    Connection(Task& task, int number) : task_(task), number_(number) {}
    void run();

private:
    Outcome fetch(bool probing);
    Outcome receive(HINTERNET request, std::int64_t replyStart);
    Outcome receiveFor(HINTERNET request, std::int64_t replyStart, std::int64_t& received);
    // PartDone when the file is created and planned; otherwise why not.
    Outcome learnLength(std::int64_t total, bool rangesHonoured, const std::string& url);
    std::optional<FilePart> ownPart();

    Task& task_;
    const int number_;
    std::int64_t position_ = 0;
    std::optional<FilePart> work_;
    bool receivedInFetch_ = false;
    int crawlRestarts_ = 0;
    std::unique_ptr<char[]> buffer_ = std::make_unique<char[]>(kReceiveBufferSize);
};

std::optional<FilePart> Connection::ownPart() {
    std::lock_guard<std::mutex> guard(task_.lock);
    return task_.parts.partOf(number_);
}

void Connection::run() {
    task_.post(DownloadEvent::ConnectionStarted, number_, 0);
    const EngineSettings& settings = task_.engine->settings;
    int failures = 0;
    bool failed = false;
    while (!task_.stopping) {
        bool probing;
        {
            std::lock_guard<std::mutex> guard(task_.lock);
            probing = task_.layout.length < 0;
        }
        if (!probing) {
            std::optional<FilePart> part = ownPart();
            if (!part) {
                {
                    std::lock_guard<std::mutex> guard(task_.lock);
                    part = task_.parts.handOn(number_);
                }
                if (!part) break;
                bool resumed = work_ && part->next == position_ && part->end == work_->end;
                if (!resumed) task_.post(DownloadEvent::PartSwitched, number_, part->next, part->end);
            }
            work_ = part;
        }
        receivedInFetch_ = false;
        Outcome outcome = fetch(probing);
        if (outcome == Outcome::Retry && receivedInFetch_) failures = 0;
        if (outcome == Outcome::PartDone || outcome == Outcome::Crawl) continue;
        if (outcome == Outcome::Stopped) break;
        if (outcome == Outcome::Failed || ++failures > settings.retries) {
            failed = true;
            break;
        }
        // Let others take the part while this one waits to try again.
        {
            std::lock_guard<std::mutex> guard(task_.lock);
            task_.parts.release(number_);
        }
        task_.message(number_, 0, "trying again in " + std::to_string(settings.retryDelayMs) + " ms");
        if (task_.sleepUnlessStopping(settings.retryDelayMs)) break;
    }
    if (failed) {
        std::lock_guard<std::mutex> guard(task_.lock);
        task_.parts.release(number_);
    }
    task_.post(failed ? DownloadEvent::ConnectionFailed : DownloadEvent::ConnectionEnded, number_, position_);
}

Outcome Connection::fetch(bool probing) {
    std::string url;
    {
        std::lock_guard<std::mutex> guard(task_.lock);
        url = task_.layout.currentUrl;
    }
    for (int hops = 0;;) {
        if (task_.stopping) return Outcome::Stopped;
        std::optional<DownloadAddress> address = readDownloadAddress(url);
        if (!address) return Outcome::Failed;
        if (address->scheme != DownloadScheme::Http && address->scheme != DownloadScheme::Https) {
            task_.message(number_, 3, "no connection of this engine speaks the protocol of " + url);
            return Outcome::Failed;
        }
        if (address->port == 0) {
            task_.message(number_, 3, "no port number in " + url);
            return Outcome::Failed;
        }
        if (!task_.session) return Outcome::Failed;
        bool secure = address->scheme == DownloadScheme::Https;

        WinHttpHandle connection(::WinHttpConnect(task_.session.get(), widen(address->host).c_str(), address->port, 0));
        if (!connection) {
            task_.message(number_, 3, errorText("WinHttpConnect"));
            return Outcome::Retry;
        }
        std::wstring target = widen(requestTarget(address->path));
        WinHttpHandle request(::WinHttpOpenRequest(connection.get(), L"GET", target.c_str(), nullptr,
                                                   WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                   secure ? WINHTTP_FLAG_SECURE : 0));
        if (!request) {
            task_.message(number_, 3, errorText("WinHttpOpenRequest"));
            return Outcome::Retry;
        }
        ::WinHttpSetTimeouts(request.get(), task_.connectTimeout, task_.connectTimeout, task_.sendTimeout,
                             task_.receiveTimeout);
        // Redirects are followed here, so that their number is ours to bound
        // and only 301 and 302 are followed.
        DWORD disable = WINHTTP_DISABLE_REDIRECTS;
        ::WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable);

        std::string range = "bytes=" + std::to_string(probing ? 0 : work_->next) + "-" +
                            (probing ? std::string() : std::to_string(work_->end - 1));
        std::string headers = "Range: " + range + "\r\n";
        // Escaped like a request line, so a GBK address goes out as its bytes.
        if (!task_.referer.empty()) headers += "Referer: " + requestTarget(task_.referer) + "\r\n";
        task_.message(number_, 1, "GET " + url + " (" + range + ")");
        std::wstring wideHeaders = widen(headers);
        if (!::WinHttpSendRequest(request.get(), wideHeaders.c_str(), static_cast<DWORD>(wideHeaders.size()),
                                  WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
            task_.message(number_, 3, errorText("sending the request"));
            return Outcome::Retry;
        }
        if (!::WinHttpReceiveResponse(request.get(), nullptr)) {
            task_.message(number_, 3, errorText("receiving the reply"));
            return Outcome::Retry;
        }
        DWORD status = 0;
        DWORD size = sizeof status;
        ::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                              WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
        task_.message(number_, 2, "status " + std::to_string(status));

        if (status == 301 || status == 302) {
            std::optional<std::wstring> location = replyHeader(request.get(), WINHTTP_QUERY_LOCATION);
            std::optional<std::string> next = location ? redirectTarget(url, narrow(*location)) : std::nullopt;
            if (!next || ++hops > task_.engine->settings.maxRedirects) {
                task_.message(number_, 3, "redirect not followed");
                return Outcome::Failed;
            }
            url = *next;
            continue;
        }
        if (status != 200 && status != 206) return Outcome::Failed;

        // Where this reply's bytes begin and how long the whole file is.
        std::int64_t replyStart = 0;
        std::int64_t total = -1;
        if (status == 206) {
            std::optional<std::wstring> text = replyHeader(request.get(), WINHTTP_QUERY_CONTENT_RANGE);
            std::optional<ContentRange> reply = text ? readContentRange(narrow(*text)) : std::nullopt;
            if (reply) {
                replyStart = reply->first;
                total = reply->total;
            }
        } else {
            std::optional<std::wstring> text = replyHeader(request.get(), WINHTTP_QUERY_CONTENT_LENGTH);
            if (std::optional<std::int64_t> length = text ? readContentLength(narrow(*text)) : std::nullopt)
                total = *length;
        }
        if (total < 0) {
            task_.message(number_, 3, "the reply states no length");
            return Outcome::Failed;
        }
        if (probing) {
            if (Outcome learned = learnLength(total, status == 206, url); learned != Outcome::PartDone) return learned;
            work_ = ownPart();
            if (!work_) return Outcome::PartDone;
        } else {
            std::lock_guard<std::mutex> guard(task_.lock);
            if (total != task_.layout.length) {
                task_.message(number_, 3, "the file's length changed on the server");
                return Outcome::Failed;
            }
        }
        if (replyStart > work_->next) return Outcome::Failed;
        task_.post(DownloadEvent::PartStarted, number_, work_->next, work_->end);
        return receive(request.get(), replyStart);
    }
}

Outcome Connection::learnLength(std::int64_t total, bool rangesHonoured, const std::string& url) {
    // Before anything touches the disk: a length above the cap is refused
    // without creating, or asking about, any file.
    if (task_.maxLength > 0 && total > task_.maxLength) {
        task_.message(number_, 3, "the file's length " + std::to_string(total) + " is above the limit of " +
                                      std::to_string(task_.maxLength));
        return Outcome::Failed;
    }
    std::string path = task_.localPath;
    if (pathTaken(path)) {
        std::int32_t answer = task_.ask(DownloadEvent::FileExists, existingLength(path), total);
        if (answer == kStoreUnderFreeName) {
            std::optional<std::string> free = freeLocalPath(path, pathTaken);
            if (!free) {
                task_.message(number_, 3, "no free file name beside " + path);
                return Outcome::Failed;
            }
            path = *free;
        } else if (answer != kOverwrite) {
            return Outcome::Failed;
        }
    }
    switch (task_.createFile(path, total)) {
    case Task::FileOpening::Created:
        break;
    case Task::FileOpening::Stopping:
        return Outcome::Stopped;
    case Task::FileOpening::Failed:
        task_.message(number_, 3, errorText("creating the file"));
        return Outcome::Failed;
    }
    int running;
    const char* pathUsed;
    {
        std::lock_guard<std::mutex> guard(task_.lock);
        task_.layout.length = total;
        task_.layout.created = true;
        task_.layout.pathUsed = path;
        task_.layout.currentUrl = url;
        // A server that ignores Range sends the whole file to everyone.
        running = task_.parts.plan(total, rangesHonoured ? task_.connections : 1);
        task_.layout.running = running;
        pathUsed = task_.layout.pathUsed.c_str();
    }
    task_.post(DownloadEvent::LengthKnown, task_.handle, total, reinterpret_cast<std::intptr_t>(pathUsed));
    for (int n = 2; n <= running; ++n) task_.startConnection(n);
    return Outcome::PartDone;
}

Outcome Connection::receive(HINTERNET request, std::int64_t replyStart) {
    const Clock::time_point started = Clock::now();
    std::int64_t received = 0;
    Outcome outcome = receiveFor(request, replyStart, received);
    // A request of a fifth of a second or more says how fast this connection went.
    std::int64_t ms = millisecondsSince(started);
    if (ms >= 200 && task_.speedLimit == 0) task_.rates[static_cast<std::size_t>(number_)] = received * 1000 / ms;
    return outcome;
}

Outcome Connection::receiveFor(HINTERNET request, std::int64_t replyStart, std::int64_t& received) {
    std::int64_t skip = work_->next - replyStart;
    position_ = work_->next;
    std::int64_t limit = 0;
    if (task_.speedLimit > 0) {
        std::lock_guard<std::mutex> guard(task_.lock);
        limit = std::max<std::int64_t>(1, task_.speedLimit / std::max(1, task_.layout.running));
    }
    const Clock::time_point started = Clock::now();
    Clock::time_point windowStart = started;
    std::int64_t windowBytes = 0;
    std::int64_t limitedBytes = 0;
    auto& rate = task_.rates[static_cast<std::size_t>(number_)];
    // Careful until the connection has shown that a chunk comes within kSlowReadMs.
    bool careful = true;
    Clock::time_point paceStart = started;
    std::int64_t paceBytes = 0;

    for (;;) {
        if (task_.stopping) return Outcome::Stopped;
        std::int64_t want = task_.receiveChunk;
        // Small reads under a limit keep the pace even.
        if (limit > 0) want = std::min<std::int64_t>(want, std::max<std::int64_t>(1, limit / 10));
        // While data flows fast, a read of a whole chunk returns at once. On a
        // slow connection it would wait for the chunk to fill, so there the
        // read only takes what has arrived; asking first costs a call, so
        // fast connections do not.
        if (careful) {
            DWORD available = 0;
            if (!::WinHttpQueryDataAvailable(request, &available)) {
                task_.message(number_, 3, errorText("receiving"));
                return Outcome::Retry;
            }
            want = std::min<std::int64_t>(want, available);
        }
        DWORD got = 0;
        if (want > 0) {
            Clock::time_point asked = Clock::now();
            if (!::WinHttpReadData(request, buffer_.get(), static_cast<DWORD>(want), &got)) {
                task_.message(number_, 3, errorText("receiving"));
                return Outcome::Retry;
            }
            if (millisecondsSince(asked) > kSlowReadMs) careful = true;
        }
        paceBytes += got;
        if (std::int64_t ms = millisecondsSince(paceStart); ms >= 100) {
            careful = paceBytes * kSlowReadMs < task_.receiveChunk * ms;
            paceStart = Clock::now();
            paceBytes = 0;
        }
        if (got == 0) {
            // The reply has ended; short of the part's end, the server closed early.
            if (!ownPart()) return Outcome::PartDone;
            task_.message(number_, 3, "the reply ended early");
            return Outcome::Retry;
        }
        const char* data = buffer_.get();
        std::int64_t count = got;
        if (skip > 0) {
            std::int64_t dropped = std::min(skip, count);
            skip -= dropped;
            data += dropped;
            count -= dropped;
        }
        if (count > 0) {
            std::int64_t at = 0;
            std::int64_t mine;
            bool partLeft;
            {
                std::lock_guard<std::mutex> guard(task_.lock);
                mine = task_.parts.reserve(number_, count, at);
                partLeft = task_.parts.partOf(number_).has_value();
            }
            if (mine > 0) {
                if (!task_.writeAt(number_, at, data, mine)) {
                    if (task_.stopping) return Outcome::Stopped;
                    task_.message(number_, 3, errorText("writing the file"));
                    return Outcome::Failed;
                }
                position_ = at + mine;
                receivedInFetch_ = true;
            }
            if (!partLeft) return Outcome::PartDone;
        }

        received += got;
        windowBytes += got;
        std::int64_t windowMs = millisecondsSince(windowStart);
        if (limit > 0) {
            limitedBytes += got;
            std::int64_t due = limitedBytes * 1000 / limit - millisecondsSince(started);
            if (due > 0 && task_.sleepUnlessStopping(static_cast<int>(due))) return Outcome::Stopped;
        } else if (windowMs >= 1000) {
            std::int64_t ownRate = windowBytes * 1000 / windowMs;
            rate = ownRate;
            windowStart = Clock::now();
            windowBytes = 0;
            // A connection the server holds to a crawl asks again, since a new
            // request usually gets a new pace; a few times at most.
            std::optional<FilePart> part = ownPart();
            if (part && crawlRestarts_ < 3 && isCrawling(ownRate, task_.bestRate(), part->remaining())) {
                ++crawlRestarts_;
                task_.message(number_, 3, "receiving at a crawl; asking again");
                return Outcome::Crawl;
            }
        }
    }
}

}  // namespace

void runConnection(Task& task, int number) noexcept {
    try {
        Connection(task, number).run();
    } catch (...) {
        // Out of memory or threads: this connection ends, the task goes on.
        try {
            task.post(DownloadEvent::ConnectionFailed, number, 0);
        } catch (...) {
        }
    }
}

}  // namespace corvalen
