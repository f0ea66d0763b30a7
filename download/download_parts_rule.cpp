/*
 * Keeps the parts as a flat list that is searched from the start on every call. plan() lays them
 * out, reserve() moves `next` forward, and handOn() gives out what is left, splitting a part if
 * none is free. Finished parts stay in the list and are skipped because nothing remains in them.
 */
#include "download/download_parts_rule.h"

#include <algorithm>

namespace corvalen {

int PartTable::plan(std::int64_t length, int count) {
    parts_.clear();
    // Raising a count below 1 also keeps the division below from dividing by zero.
    if (length < kMultiConnectionLength || count < 1) count = 1;
    // Never more parts than bytes.
    if (length > 0 && count > length) count = static_cast<int>(length);
    std::int64_t size = length / count;
    for (int i = 0; i < count; ++i) {
        std::int64_t begin = size * i;
        // The last part takes the remainder: 100000 bytes over 3 connections give [0,33333),
        // [33333,66666) and [66666,100000).
        std::int64_t end = i + 1 == count ? length : begin + size;
        parts_.push_back({begin, end, i + 1});
    }
    return count;
}

std::optional<FilePart> PartTable::partOf(int connection) const {
    for (const auto& p : parts_)
        if (p.owner == connection && p.remaining() > 0) return p;
    return std::nullopt;
}

std::int64_t PartTable::reserve(int connection, std::int64_t count, std::int64_t& position) {
    for (auto& p : parts_) {
        if (p.owner != connection || p.remaining() <= 0) continue;
        std::int64_t take = std::min(count, p.remaining());
        position = p.next;
        p.next += take;
        return take;
    }
    // `position` is left untouched here, so callers go by the count.
    return 0;
}

void PartTable::release(int connection) {
    for (auto& p : parts_)
        if (p.owner == connection) p.owner = 0;
}

std::optional<FilePart> PartTable::handOn(int connection) {
    // Whatever this connection still held (a part shortened to nothing) goes.
    release(connection);
    FilePart* unowned = nullptr;
    FilePart* largest = nullptr;
    for (auto& p : parts_) {
        if (p.remaining() <= 0) continue;
        if (p.owner == 0 && (!unowned || p.remaining() > unowned->remaining())) unowned = &p;
        if (p.owner != 0 && (!largest || p.remaining() > largest->remaining())) largest = &p;
    }
    if (unowned) {
        unowned->owner = connection;
        return *unowned;
    }
    // Splitting starts at 131072 bytes left, which gives two halves of 65536.
    if (!largest || largest->remaining() < 2 * kSmallestSplit) return std::nullopt;
    std::int64_t middle = largest->next + largest->remaining() / 2;
    FilePart upper{middle, largest->end, connection};
    // The old owner is not told: its next reserve() simply stops at the new end. This comes before
    // push_back, which may move the parts and leave `largest` dangling.
    largest->end = middle;
    parts_.push_back(upper);
    return upper;
}

bool PartTable::complete() const noexcept {
    return std::all_of(parts_.begin(), parts_.end(), [](const FilePart& p) { return p.remaining() <= 0; });
}

// With a best rate of 800, a rate of 100 is slow enough and 101 is not; at 100, more than 200
// bytes must remain. A rate of 0 counts as crawling as soon as anything remains.
bool isCrawling(std::int64_t ownRate, std::int64_t bestRate, std::int64_t remainingInPart) {
    if (bestRate <= 0 || ownRate * 8 > bestRate) return false;
    return remainingInPart > 2 * ownRate;
}

}  // namespace corvalen
