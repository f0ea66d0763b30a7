#pragma once
// What addTask copies from a DownloadTask, brought into range once, so that
// later changes to the record do not reach the running task.
#include <cstdint>
#include <optional>
#include <string>

#include "download/download_engine.h"

namespace corvalen {

// The engine's receive buffer; receiveChunk is capped by it.
constexpr std::int64_t kReceiveBufferSize = 20480;
// More connections than this only add threads, not speed.
constexpr int kMostConnections = 32;

struct TaskParameters {
    explicit TaskParameters(const DownloadTask& task);

    std::string url;
    std::string localPath;
    int connections;
    std::int64_t speedLimit;  // 0: no limit
    int connectTimeout, sendTimeout, receiveTimeout, stopWait;
    std::int64_t maxLength;   // 0: no limit
    std::int64_t receiveChunk;
    std::string referer;
    std::optional<std::string> httpProxy;
};

}  // namespace corvalen
