#pragma once
// Where a task's file is and how its bytes are shared among the connections:
// its length once known, the path and address it settled on, and the part
// table. Connections ask it under its own lock; they never lock the task.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "download/download_parts_rule.h"

namespace corvalen {

class PartLayout {
public:
    explicit PartLayout(std::string url) : currentUrl_(std::move(url)) {}

    // -1 until the file is created.
    std::int64_t length() const;
    // The task's address, after the first connection's redirects once it has settled.
    std::string currentUrl() const;
    // Connections planned, for sharing a speed limit.
    int running() const;

    struct Settled {
        int running;           // connections to run, the first one included
        const char* pathUsed;  // stays valid as long as the layout
    };
    // The file exists at `length` bytes: plans its parts. A server that does
    // not honour Range sends the whole file to everyone, so it gets one connection.
    Settled settle(std::int64_t length, std::string pathUsed, std::string url, int connections, bool rangesHonoured);

    std::optional<FilePart> partOf(int connection) const;
    std::optional<FilePart> handOn(int connection);
    void release(int connection);
    struct Reserved {
        std::int64_t position = 0;  // where the connection's bytes go
        std::int64_t count = 0;     // how many of them are its part's
        bool partLeft = false;      // whether its part goes on after them
    };
    // See PartTable::reserve.
    Reserved reserve(int connection, std::int64_t count);

    // TaskEnded's value: the length when every byte arrived, else the bytes
    // received (short of the length), 0 when no file was made.
    std::int64_t endValue(std::int64_t received, bool writeFailed) const;

private:
    mutable std::mutex mutex_;
    std::int64_t length_ = -1;
    std::string pathUsed_;
    std::string currentUrl_;
    int running_ = 0;
    PartTable parts_;
};

}  // namespace corvalen
