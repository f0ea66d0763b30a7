#pragma once
// How a file's bytes are shared among a task's connections. Each part is a
// run of positions [next, end) with at most one owner; its owner writes at
// `next` and moves it on. A connection that has finished its part takes over
// an unowned part (one whose connection failed) or the upper half of the
// largest unfinished part, so one slow connection does not hold the task.
// Not thread-safe: the task keeps it behind its lock.
#include <cstdint>
#include <optional>
#include <vector>

namespace corvalen {

struct FilePart {
    std::int64_t next = 0;
    std::int64_t end = 0;   // first position after the part
    int owner = 0;          // connection number, 0 = none
    std::int64_t remaining() const noexcept { return end - next; }
};

class PartTable {
public:
    // Files shorter than this go over one connection.
    static constexpr std::int64_t kMultiConnectionLength = 20480;
    // A part is only split when both halves would be at least this long.
    static constexpr std::int64_t kSmallestSplit = std::int64_t{64} * 1024;

    // Equal parts for connections 1..count (count is cut down to 1 for a
    // file shorter than kMultiConnectionLength). Returns how many connections run.
    int plan(std::int64_t length, int count);

    // The unfinished part the connection owns, if any.
    std::optional<FilePart> partOf(int connection) const;

    // Of `count` bytes arriving for the connection's part at its `next`, how
    // many are the part's (fewer when the part has ended or was shortened);
    // `position` receives where they go. Those bytes are then the connection's
    // to write, and `next` has moved past them.
    std::int64_t reserve(int connection, std::int64_t count, std::int64_t& position);

    // A failing connection lets go of its part so that others may take it.
    void release(int connection);

    // New work for an idle connection: the largest unowned part whole, else
    // the upper half of the largest owned part when that is worth a split.
    std::optional<FilePart> handOn(int connection);

    bool complete() const noexcept;
    const std::vector<FilePart>& parts() const noexcept { return parts_; }

private:
    std::vector<FilePart> parts_;
};

// Whether a connection receives so slowly, next to the task's best
// connection, that asking again for the rest of its part is likely to be
// quicker: at most an eighth of the best rate, and more than two seconds of
// its part left at its own rate. Rates in bytes per second.
bool isCrawling(std::int64_t ownRate, std::int64_t bestRate, std::int64_t remainingInPart);

}  // namespace corvalen
