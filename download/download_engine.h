#pragma once
// The download engine: fetches one address over several parallel connections
// into one local file, on threads of its own, and reports through an event
// callback. Built on WinHTTP; one thread per task and one per connection.
//
// Besides http it takes https (with the system's certificate checks). Addresses
// of ftp, mms and rtsp pass addTask's check, but no connection speaks them: their
// connections fail and the task ends with TaskEnded 0.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace corvalen {

// Codes of the first argument of eventCallback. "Connection" arguments are
// the connection's number within its task, from 1.
enum class DownloadEvent : std::int32_t {
    FtpStartQuery = 2,      // never sent: there are no uploads
    LengthKnown = 3,        // source: task; value: total length; extra: the local path used (const char*, GBK)
    TaskEnded = 4,          // source: task; value: see below
    ConnectionStarted = 5,  // source: connection
    PartStarted = 6,        // source: connection; value: position of its next byte; extra: end of its part
    PartSwitched = 7,       // as PartStarted, when the connection takes on other work
    ConnectionEnded = 8,    // source: connection; value: position reached
    ConnectionFailed = 9,   // as ConnectionEnded, after an error
    BytesReceived = 16,     // source: connection; value: byte count
    BytesSent = 17,         // never sent: there are no uploads
    FileExists = 18,        // source: length of the existing file; value: total length; asked synchronously
};
// TaskEnded's value: the total length when every byte arrived; the bytes
// received when the task was stopped or failed part-way (so a task that did
// not complete never reports the full length); 0 when the length never
// became known or the file was never created (an announced length above
// maxLength creates no file).
// End positions (PartStarted's extra) are the first position after the part.

// Answers to FileExists.
enum : std::int32_t { kStoreUnderFreeName = 0, kGiveUp = 1, kOverwrite = 2 };

// code, source (connection, task or a length), value, extra, task handle.
// Lengths and positions are 64-bit so that files over 2 GiB are counted right.
using DownloadEventCallback =
    std::function<std::int32_t(DownloadEvent, std::int64_t, std::int64_t, std::intptr_t, std::uint32_t)>;
// What a text of messageCallback is about.
enum class MessageLevel : std::int32_t { Info = 0, Request = 1, Reply = 2, Error = 3 };
// connection or 0, time text, message text, level (a MessageLevel), task.
using DownloadMessageCallback =
    std::function<void(std::int64_t, const std::string&, const std::string&, std::int32_t, std::uint32_t)>;

// The parameters of one download. addTask copies them, so later changes to
// the record do not reach a running task.
struct DownloadTask {
    std::string url;
    std::string localPath;
    std::int32_t connections = 1;
    std::int32_t speedLimit = 0;        // bytes per second for the whole task; 0 = none
    std::int32_t connectTimeout = 20000;
    std::int32_t sendTimeout = 20000;
    std::int32_t receiveTimeout = 20000;
    std::int32_t stopWait = 1000;
    std::int64_t maxLength = 0;  // bytes; an announced length above it fails the task; 0: no limit
    std::int32_t receiveChunk = 20480;
    DownloadMessageCallback messageCallback;
    DownloadEventCallback eventCallback;
    std::optional<std::string> httpProxy;
    std::optional<std::string> referer;
};

class TaskSlot;

// Holds the handle of at most one task (0 = none). The engine empties it after
// the task's TaskEnded has been handled, or at once in destroyTask.
class Download {
public:
    Download();
    Download(const Download&) = delete;
    Download& operator=(const Download&) = delete;
    // Lets go of a running task without stopping it; the engine still ends it.
    ~Download();
    std::uint32_t handle() const noexcept;
    // The engine's side of this object; opaque outside the engine.
    const std::shared_ptr<TaskSlot>& slot() const noexcept { return slot_; }

private:
    const std::shared_ptr<TaskSlot> slot_;
};

// Engine-wide settings; tests may shorten them.
struct EngineSettings {
    int retries = 999;          // tries again after a failed connect, send or receive
    int retryDelayMs = 5000;
    int maxRedirects = 10;      // 301/302 hops one request follows
};

class DownloadEngine {
public:
    explicit DownloadEngine(EngineSettings settings = {});
    DownloadEngine(const DownloadEngine&) = delete;
    DownloadEngine& operator=(const DownloadEngine&) = delete;
    // Stops every running task and waits for its threads.
    ~DownloadEngine();

    // False when the download already has a task, the address is refused or
    // no thread could be made: then no event ever follows.
    bool addTask(Download& download, const DownloadTask& task);
    std::int64_t doneLength(const Download& download) const noexcept;
    std::int64_t taskSpeed(Download& download) noexcept;
    std::int64_t totalSpeed() noexcept;
    void destroyTask(Download& download) noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace corvalen
