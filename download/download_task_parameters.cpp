/*
 * Copies a DownloadTask into a task's own settings, replacing out-of-range numbers rather than
 * failing; the three timeouts pass unchanged.
 */
#include "download/download_task_parameters.h"

#include <algorithm>

#include "download/download_address_rule.h"

namespace corvalen {

namespace {

// Zero, negative and oversized values all mean the full buffer: 0 and 30000 give 20480, while 4096
// stays.
std::int64_t clampChunk(std::int64_t n) { return n <= 0 || n > kReceiveBufferSize ? kReceiveBufferSize : n; }

std::string refererFor(const DownloadTask& task) {
    // A referer that is present but empty is kept; only an absent one gets the default.
    if (task.referer) return *task.referer;
    return std::string(defaultReferer(task.url));
}

}  // namespace

TaskParameters::TaskParameters(const DownloadTask& task)
    : url(task.url),
      localPath(task.localPath),
      connections(std::clamp(task.connections, 1, kMostConnections)),
      speedLimit(std::max<std::int64_t>(task.speedLimit, 0)),
      connectTimeout(task.connectTimeout),
      sendTimeout(task.sendTimeout),
      receiveTimeout(task.receiveTimeout),
      stopWait(std::max(task.stopWait, 0)),
      maxLength(std::max<std::int64_t>(task.maxLength, 0)),
      receiveChunk(clampChunk(task.receiveChunk)),
      referer(refererFor(task)),
      httpProxy(task.httpProxy) {}

}  // namespace corvalen
