// One connection of a download task: asks the server for its part of the
// file with a Range request, writes what arrives where it belongs, then takes
// on work that other connections have left, until no work is left.
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "download/download_connection.h"

#include "download/download_address_rule.h"
#include "download/download_reply_rule.h"
#include "download/download_task.h"
#include "download/free_name_rule.h"
#include "toolkit/web_address_rule.h"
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

// One request and the handles it lives on.
struct Exchange {
    WinHttpHandle connection;
    WinHttpHandle request;
};

class Connection {
public:
    Connection(Task& task, int number) : task_(task), number_(number) {}
    void run();

private:
    // The next work: a part of its own, or one handed on; nothing when none is left.
    std::optional<FilePart> nextWork();
    // One exchange with the server for the work: ask, check the reply, read the body.
    Outcome fetch(bool probing);
    // Sends the GET with its Range; nothing once the reply's headers are in.
    std::optional<Outcome> ask(const std::string& url, const AskedRange& range, Exchange& exchange);
    ReplyReading checkReply(HINTERNET request, const AskedRange& range);
    // PartDone when the file is created and planned; otherwise why not.
    Outcome learnLength(std::int64_t total, bool rangesHonoured, const std::string& url);
    Outcome readBody(HINTERNET request, std::int64_t replyStart);
    Outcome readChunks(HINTERNET request, std::int64_t replyStart, std::int64_t& received);
    // Reads at most `want` bytes into the buffer; nothing while the reply goes on.
    std::optional<Outcome> readChunk(HINTERNET request, std::int64_t want, bool& careful, DWORD& got);
    // Writes the bytes of the connection's part; nothing while the part goes on.
    std::optional<Outcome> storeChunk(const char* data, std::int64_t count);
    std::optional<FilePart> ownPart() const { return task_.layout().partOf(number_); }
    void message(MessageLevel level, std::string text) { task_.events().message(number_, level, std::move(text)); }
    void post(DownloadEvent code, std::int64_t value, std::int64_t extra = 0) {
        task_.events().post(code, number_, value, extra);
    }

    Task& task_;
    const int number_;
    std::int64_t position_ = 0;
    std::optional<FilePart> work_;
    bool receivedInFetch_ = false;
    int crawlRestarts_ = 0;
    std::unique_ptr<char[]> buffer_ = std::make_unique<char[]>(kReceiveBufferSize);
};

std::optional<FilePart> Connection::nextWork() {
    if (std::optional<FilePart> part = ownPart()) return part;
    std::optional<FilePart> part = task_.layout().handOn(number_);
    if (!part) return std::nullopt;
    bool resumed = work_ && part->next == position_ && part->end == work_->end;
    if (!resumed) post(DownloadEvent::PartSwitched, part->next, part->end);
    return part;
}

void Connection::run() {
    post(DownloadEvent::ConnectionStarted, 0);
    const EngineSettings& settings = task_.engine->settings;
    int failures = 0;
    bool failed = false;
    while (!task_.stopping()) {
        bool probing = task_.layout().length() < 0;
        if (!probing) {
            work_ = nextWork();
            if (!work_) break;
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
        task_.layout().release(number_);
        message(MessageLevel::Info, "trying again in " + std::to_string(settings.retryDelayMs) + " ms");
        if (task_.sleepUnlessStopping(settings.retryDelayMs)) break;
    }
    if (failed) task_.layout().release(number_);
    post(failed ? DownloadEvent::ConnectionFailed : DownloadEvent::ConnectionEnded, position_);
}

Outcome Connection::fetch(bool probing) {
    std::string url = task_.layout().currentUrl();
    const AskedRange range = probing ? AskedRange{0, std::nullopt} : AskedRange{work_->next, work_->end - 1};
    for (int hops = 0;;) {
        if (task_.stopping()) return Outcome::Stopped;
        Exchange exchange;
        if (std::optional<Outcome> failed = ask(url, range, exchange)) return *failed;
        const ReplyReading reply = checkReply(exchange.request.get(), range);
        switch (reply.verdict) {
        case ReplyVerdict::Redirect: {
            std::optional<std::wstring> location = replyHeader(exchange.request.get(), WINHTTP_QUERY_LOCATION);
            std::optional<std::string> next = location ? redirectTarget(url, narrow(*location)) : std::nullopt;
            if (!next || ++hops > task_.engine->settings.maxRedirects) {
                message(MessageLevel::Error, "redirect not followed");
                return Outcome::Failed;
            }
            url = *next;
            continue;
        }
        case ReplyVerdict::Refused:
            return Outcome::Failed;
        case ReplyVerdict::NoLength:
            message(MessageLevel::Error, "the reply states no length");
            return Outcome::Failed;
        case ReplyVerdict::WrongRange:
            message(MessageLevel::Error, "the reply carries other bytes than the range asked for");
            return Outcome::Failed;
        case ReplyVerdict::Body:
            break;
        }
        if (probing) {
            if (Outcome learned = learnLength(reply.total, reply.ranged, url); learned != Outcome::PartDone)
                return learned;
            work_ = ownPart();
            if (!work_) return Outcome::PartDone;
        } else if (reply.total != task_.layout().length()) {
            message(MessageLevel::Error, "the file's length changed on the server");
            return Outcome::Failed;
        }
        post(DownloadEvent::PartStarted, work_->next, work_->end);
        return readBody(exchange.request.get(), reply.start);
    }
}

std::optional<Outcome> Connection::ask(const std::string& url, const AskedRange& range, Exchange& exchange) {
    // addTask takes every scheme of the engine's contract; a connection
    // fetches only what the program's one address rule allows.
    std::optional<WebAddress> address = readWebAddress(url);
    if (!address) {
        message(MessageLevel::Error, "no connection of this engine can fetch " + url +
                                         " (http or https, a host, a port from 1 to 65535)");
        return Outcome::Failed;
    }
    if (!task_.session) return Outcome::Failed;
    const bool secure = address->secure;
    const TaskParameters& parameters = task_.parameters;

    exchange.connection.reset(::WinHttpConnect(task_.session.get(), widen(address->host).c_str(), address->port, 0));
    if (!exchange.connection) {
        message(MessageLevel::Error, errorText("WinHttpConnect"));
        return Outcome::Retry;
    }
    std::wstring target = widen(requestTarget(address->path));
    exchange.request.reset(::WinHttpOpenRequest(exchange.connection.get(), L"GET", target.c_str(), nullptr,
                                                WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                secure ? WINHTTP_FLAG_SECURE : 0));
    if (!exchange.request) {
        message(MessageLevel::Error, errorText("WinHttpOpenRequest"));
        return Outcome::Retry;
    }
    HINTERNET request = exchange.request.get();
    ::WinHttpSetTimeouts(request, parameters.connectTimeout, parameters.connectTimeout, parameters.sendTimeout,
                         parameters.receiveTimeout);
    // Redirects are followed here, so that their number is ours to bound
    // and only 301 and 302 are followed.
    DWORD disable = WINHTTP_DISABLE_REDIRECTS;
    ::WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable);

    std::string asked = "bytes=" + std::to_string(range.first) + "-" +
                        (range.last ? std::to_string(*range.last) : std::string());
    std::string headers = "Range: " + asked + "\r\n";
    // Escaped like a request line, so a GBK address goes out as its bytes.
    if (!parameters.referer.empty()) headers += "Referer: " + requestTarget(parameters.referer) + "\r\n";
    message(MessageLevel::Request, "GET " + url + " (" + asked + ")");
    std::wstring wideHeaders = widen(headers);
    if (!::WinHttpSendRequest(request, wideHeaders.c_str(), static_cast<DWORD>(wideHeaders.size()),
                              WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
        message(MessageLevel::Error, errorText("sending the request"));
        return Outcome::Retry;
    }
    if (!::WinHttpReceiveResponse(request, nullptr)) {
        message(MessageLevel::Error, errorText("receiving the reply"));
        return Outcome::Retry;
    }
    return std::nullopt;
}

ReplyReading Connection::checkReply(HINTERNET request, const AskedRange& range) {
    DWORD status = 0;
    DWORD size = sizeof status;
    ::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    message(MessageLevel::Reply, "status " + std::to_string(status));
    std::optional<std::string> length, contentRange;
    if (std::optional<std::wstring> text = replyHeader(request, WINHTTP_QUERY_CONTENT_LENGTH)) length = narrow(*text);
    if (std::optional<std::wstring> text = replyHeader(request, WINHTTP_QUERY_CONTENT_RANGE))
        contentRange = narrow(*text);
    return readReply(static_cast<int>(status), length, contentRange, range);
}

Outcome Connection::learnLength(std::int64_t total, bool rangesHonoured, const std::string& url) {
    // Before anything touches the disk: a length above the cap is refused
    // without creating, or asking about, any file.
    const TaskParameters& parameters = task_.parameters;
    if (parameters.maxLength > 0 && total > parameters.maxLength) {
        message(MessageLevel::Error, "the file's length " + std::to_string(total) + " is above the limit of " +
                                         std::to_string(parameters.maxLength));
        return Outcome::Failed;
    }
    std::string path = parameters.localPath;
    if (pathTaken(path)) {
        std::int32_t answer = task_.askFileExists(existingLength(path), total);
        if (answer == kStoreUnderFreeName) {
            std::optional<std::string> free = freeLocalPath(path, pathTaken);
            if (!free) {
                message(MessageLevel::Error, "no free file name beside " + path);
                return Outcome::Failed;
            }
            path = *free;
        } else if (answer != kOverwrite) {
            return Outcome::Failed;
        }
    }
    switch (task_.createFile(path, total)) {
    case TaskFile::Opening::Created:
        break;
    case TaskFile::Opening::Shut:
        return Outcome::Stopped;
    case TaskFile::Opening::Failed:
        message(MessageLevel::Error, errorText("creating the file"));
        return Outcome::Failed;
    }
    PartLayout::Settled settled = task_.layout().settle(total, path, url, parameters.connections, rangesHonoured);
    task_.events().post(DownloadEvent::LengthKnown, task_.handle, total,
                        reinterpret_cast<std::intptr_t>(settled.pathUsed));
    for (int n = 2; n <= settled.running; ++n) task_.startConnection(n);
    return Outcome::PartDone;
}

Outcome Connection::readBody(HINTERNET request, std::int64_t replyStart) {
    const Clock::time_point started = Clock::now();
    std::int64_t received = 0;
    Outcome outcome = readChunks(request, replyStart, received);
    // A request of a fifth of a second or more says how fast this connection went.
    std::int64_t ms = millisecondsSince(started);
    if (ms >= 200 && task_.parameters.speedLimit == 0) task_.setRate(number_, received * 1000 / ms);
    return outcome;
}

std::optional<Outcome> Connection::readChunk(HINTERNET request, std::int64_t want, bool& careful, DWORD& got) {
    // While data flows fast, a read of a whole chunk returns at once. On a
    // slow connection it would wait for the chunk to fill, so there the
    // read only takes what has arrived; asking first costs a call, so
    // fast connections do not.
    if (careful) {
        DWORD available = 0;
        if (!::WinHttpQueryDataAvailable(request, &available)) {
            message(MessageLevel::Error, errorText("receiving"));
            return Outcome::Retry;
        }
        want = std::min<std::int64_t>(want, available);
    }
    got = 0;
    if (want > 0) {
        Clock::time_point asked = Clock::now();
        if (!::WinHttpReadData(request, buffer_.get(), static_cast<DWORD>(want), &got)) {
            message(MessageLevel::Error, errorText("receiving"));
            return Outcome::Retry;
        }
        if (millisecondsSince(asked) > kSlowReadMs) careful = true;
    }
    return std::nullopt;
}

std::optional<Outcome> Connection::storeChunk(const char* data, std::int64_t count) {
    const PartLayout::Reserved mine = task_.layout().reserve(number_, count);
    if (mine.count > 0) {
        if (!task_.writeAt(number_, mine.position, data, mine.count)) {
            if (task_.stopping()) return Outcome::Stopped;
            message(MessageLevel::Error, errorText("writing the file"));
            return Outcome::Failed;
        }
        position_ = mine.position + mine.count;
        receivedInFetch_ = true;
    }
    if (!mine.partLeft) return Outcome::PartDone;
    return std::nullopt;
}

Outcome Connection::readChunks(HINTERNET request, std::int64_t replyStart, std::int64_t& received) {
    const TaskParameters& parameters = task_.parameters;
    std::int64_t skip = work_->next - replyStart;
    position_ = work_->next;
    std::int64_t limit = 0;
    if (parameters.speedLimit > 0)
        limit = std::max<std::int64_t>(1, parameters.speedLimit / std::max(1, task_.layout().running()));
    const Clock::time_point started = Clock::now();
    Clock::time_point windowStart = started;
    std::int64_t windowBytes = 0;
    std::int64_t limitedBytes = 0;
    // Careful until the connection has shown that a chunk comes within kSlowReadMs.
    bool careful = true;
    Clock::time_point paceStart = started;
    std::int64_t paceBytes = 0;

    for (;;) {
        if (task_.stopping()) return Outcome::Stopped;
        std::int64_t want = parameters.receiveChunk;
        // Small reads under a limit keep the pace even.
        if (limit > 0) want = std::min<std::int64_t>(want, std::max<std::int64_t>(1, limit / 10));
        DWORD got = 0;
        if (std::optional<Outcome> ended = readChunk(request, want, careful, got)) return *ended;
        paceBytes += got;
        if (std::int64_t ms = millisecondsSince(paceStart); ms >= 100) {
            careful = paceBytes * kSlowReadMs < parameters.receiveChunk * ms;
            paceStart = Clock::now();
            paceBytes = 0;
        }
        if (got == 0) {
            // The reply has ended; short of the part's end, the server closed early.
            if (!ownPart()) return Outcome::PartDone;
            message(MessageLevel::Error, "the reply ended early");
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
            if (std::optional<Outcome> ended = storeChunk(data, count)) return *ended;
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
            task_.setRate(number_, ownRate);
            windowStart = Clock::now();
            windowBytes = 0;
            // A connection the server holds to a crawl asks again, since a new
            // request usually gets a new pace; a few times at most.
            std::optional<FilePart> part = ownPart();
            if (part && crawlRestarts_ < 3 && isCrawling(ownRate, task_.bestRate(), part->remaining())) {
                ++crawlRestarts_;
                message(MessageLevel::Error, "receiving at a crawl; asking again");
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
        // The connection's entry: whatever failed (no thread for a helper,
        // a lock the system refused) ends this connection; the task goes on.
        task.events().post(DownloadEvent::ConnectionFailed, number, 0);
    }
}

}  // namespace corvalen
