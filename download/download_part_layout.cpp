/*
 * Puts one lock around a PartTable, which has none, and around the file's length, path and
 * address. settle() fills them all in one step; until then the length is -1 and no connection has
 * a part. Afterwards connections claim bytes with reserve() and fetch new work with handOn().
 */
#include "download/download_part_layout.h"

#include <algorithm>

namespace corvalen {

std::int64_t PartLayout::length() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return length_;
}

std::string PartLayout::currentUrl() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return currentUrl_;
}

int PartLayout::running() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return running_;
}

PartLayout::Settled PartLayout::settle(std::int64_t length, std::string pathUsed, std::string url, int connections,
                                       bool rangesHonoured) {
    std::lock_guard<std::mutex> guard(mutex_);
    length_ = length;
    pathUsed_ = std::move(pathUsed);
    currentUrl_ = std::move(url);
    running_ = parts_.plan(length, rangesHonoured ? connections : 1);
    // The pointer looks into pathUsed_, so a second settle() would invalidate it.
    return {running_, pathUsed_.c_str()};
}

// A copy: another connection's handOn() may shorten the part as soon as the lock is released.
std::optional<FilePart> PartLayout::partOf(int connection) const {
    std::lock_guard<std::mutex> guard(mutex_);
    return parts_.partOf(connection);
}

std::optional<FilePart> PartLayout::handOn(int connection) {
    std::lock_guard<std::mutex> guard(mutex_);
    return parts_.handOn(connection);
}

void PartLayout::release(int connection) {
    std::lock_guard<std::mutex> guard(mutex_);
    parts_.release(connection);
}

PartLayout::Reserved PartLayout::reserve(int connection, std::int64_t count) {
    std::lock_guard<std::mutex> guard(mutex_);
    Reserved reserved;
    reserved.count = parts_.reserve(connection, count, reserved.position);
    // Read under the same lock as the count, so both describe one state of the part.
    reserved.partLeft = parts_.partOf(connection).has_value();
    return reserved;
}

std::int64_t PartLayout::endValue(std::int64_t received, bool writeFailed) const {
    std::lock_guard<std::mutex> guard(mutex_);
    if (length_ < 0) return 0;
    // reserve() moves a part on before its bytes are written, so a complete table alone does not
    // prove a complete file. With 1000 bytes received and a failed write the value is 999.
    bool complete = parts_.complete() && !writeFailed && received == length_;
    return complete ? length_ : std::min(received, length_ - 1);
}

}  // namespace corvalen
